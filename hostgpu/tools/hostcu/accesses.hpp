// Which expressions of a device function's body are loads and stores that guarded mode checks,
// and what each does with its memory: the rule by which hostcu wraps them in
// hostgpu::checked_access. Where they are written is parse.cpp's business.
//
// Memory: a builtin subscript p[i] (but not of an array of the thread's own locals, nor of a
// __shared__ variable at namespace scope, which the runtime does not bound), *p, p->m, e.m of
// such an e (the outermost member only), a use of a __shared__ variable declared in a function,
// and a use of a reference variable or parameter. Bit-fields and functions are left out.
//
// Its use: loaded (read), the left of = (write), of a compound assignment or under ++/-- (update);
// a trivially copied object is read, or written by a trivial assignment; a branch of an lvalue
// conditional and the right of a comma are used as the whole is. Taking its address, an
// unevaluated operand, the base of a member or subscript, binding a reference, naming an array,
// the expression a decltype(auto) is deduced from: no access. In a template's dependent
// expressions, which carry no conversions, the syntax decides, and an argument of a call still to
// be resolved is a touch (its place checked, not its use), as is the object of a member it does
// not resolve (p[i].x: the member may be a bit-field). Code written nowhere in the body (a
// range-for's own reads, a condition's test of the variable it declares) is left out.
#pragma once

#include <vector>

namespace clang {
class Expr;
class FunctionDecl;
}  // namespace clang

namespace hostcu {

// As hostgpu::detail::access_kind.
enum class access_use : unsigned char { read, write, update, touch };

struct access {
  const clang::Expr* expr = nullptr;
  access_use use = access_use::read;
};

// The accesses of f's body, the lambdas in it included; an access inside another comes after it.
std::vector<access> accesses_of(const clang::FunctionDecl& f);

// The kind argument of checked_access for use, as hostcu writes it.
const char* kind_spelling(access_use use);

}  // namespace hostcu
