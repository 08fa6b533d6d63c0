#include "accesses.hpp"

#include <clang/AST/Attr.h>
#include <clang/AST/Decl.h>
#include <clang/AST/DeclCXX.h>
#include <clang/AST/Expr.h>
#include <clang/AST/ExprCXX.h>
#include <clang/AST/ExprConcepts.h>
#include <clang/AST/Stmt.h>
#include <clang/AST/StmtCXX.h>

#include <map>
#include <optional>
#include <set>

namespace hostcu {
namespace {

using namespace clang;

// Nodes that change nothing of the lvalue they hold: its use is their parent's.
bool transparent(const Stmt* s) {
  if (isa<ParenExpr>(s) || isa<FullExpr>(s)) return true;
  const auto* cast = dyn_cast<ImplicitCastExpr>(s);
  return cast != nullptr && cast->getCastKind() == CK_NoOp;
}

const Expr* stripped(const Expr* e) {
  for (;;) {
    if (const auto* p = dyn_cast<ParenExpr>(e)) {
      e = p->getSubExpr();
    } else if (const auto* f = dyn_cast<FullExpr>(e)) {
      e = f->getSubExpr();
    } else if (const auto* c = dyn_cast<ImplicitCastExpr>(e); c != nullptr && c->getCastKind() == CK_NoOp) {
      e = c->getSubExpr();
    } else {
      return e;
    }
  }
}

// The subscripted operand. Dependent operands are taken in the order written, which Clang's own
// test (an integer index) cannot decide.
const Expr* base_of(const ArraySubscriptExpr* a) { return a->isTypeDependent() ? a->getLHS() : a->getBase(); }

// The array an expression names, under its decay to a pointer; null for anything else.
const Expr* array_named(const Expr* e) {
  e = stripped(e);
  if (const auto* cast = dyn_cast<ImplicitCastExpr>(e);
      cast != nullptr && cast->getCastKind() == CK_ArrayToPointerDecay)
    e = stripped(cast->getSubExpr());
  return e->getType()->isArrayType() ? e : nullptr;
}

bool namespace_shared(const VarDecl* v) {
  return v->hasAttr<CUDASharedAttr>() && !v->getLexicalDeclContext()->isFunctionOrMethod() && !v->hasExternalStorage();
}

// A subscript of an array of the thread's own (a local array, an array member of a local struct),
// which lives on its stack and which a GPU's checker does not bound either; or of a static
// __shared__ array at namespace scope, the CPU thread's thread-local storage that the runtime does
// not know.
bool unbounded(const ArraySubscriptExpr* a) {
  const Expr* e = array_named(base_of(a));
  while (e != nullptr) {
    if (const auto* inner = dyn_cast<ArraySubscriptExpr>(e)) {
      e = array_named(base_of(inner));
    } else if (const auto* member = dyn_cast<MemberExpr>(e)) {
      if (member->isArrow()) return false;
      e = stripped(member->getBase());
    } else if (const auto* ref = dyn_cast<DeclRefExpr>(e)) {
      const auto* v = dyn_cast<VarDecl>(ref->getDecl());
      return v != nullptr && ((v->hasLocalStorage() && !v->getType()->isReferenceType()) || namespace_shared(v));
    } else {
      return false;
    }
  }
  return false;
}

// An object that a reference can be bound to: not a bit-field, not a function (what a template
// does not resolve yet is taken to be one).
bool bindable(const Expr* e) {
  if (e->isTypeDependent()) return true;
  return e->getType()->isObjectType() && !e->refersToBitField();
}

bool memory(const Expr* e) {
  // An array is never loaded or stored whole, only named for its elements, even where a template
  // converts nothing yet.
  if (!e->getType().isNull() && e->getType()->isArrayType()) return false;
  if (const auto* a = dyn_cast<ArraySubscriptExpr>(e)) {
    // An element of a vector type is no object of its own either.
    const Expr* base = base_of(a);
    if (!base->isTypeDependent() && base->IgnoreParenImpCasts()->getType()->isVectorType()) return false;
    return !unbounded(a) && bindable(e);
  }
  if (const auto* u = dyn_cast<UnaryOperator>(e)) return u->getOpcode() == UO_Deref && bindable(e);
  if (const auto* m = dyn_cast<MemberExpr>(e)) {
    const auto* field = dyn_cast<FieldDecl>(m->getMemberDecl());
    if (field == nullptr || field->isBitField() || !bindable(e)) return false;
    return m->isArrow() || memory(stripped(m->getBase()));
  }
  if (const auto* ref = dyn_cast<DeclRefExpr>(e)) {
    const auto* v = dyn_cast<VarDecl>(ref->getDecl());
    if (v == nullptr) return false;
    const QualType type = v->getType();
    if (type->isReferenceType()) return !type.getNonReferenceType()->isFunctionType();
    return v->hasAttr<CUDASharedAttr>() && v->getLexicalDeclContext()->isFunctionOrMethod() && bindable(e);
  }
  return false;
}

bool compound_operator(OverloadedOperatorKind op) {
  switch (op) {
    case OO_PlusEqual:
    case OO_MinusEqual:
    case OO_StarEqual:
    case OO_SlashEqual:
    case OO_PercentEqual:
    case OO_CaretEqual:
    case OO_AmpEqual:
    case OO_PipeEqual:
    case OO_LessLessEqual:
    case OO_GreaterGreaterEqual:
      return true;
    default:
      return false;
  }
}

using use = std::optional<access_use>;

// A use of an overloaded operator's operand the template does not resolve yet, by its syntax.
use dependent_operator(const CXXOperatorCallExpr* call, unsigned index) {
  const OverloadedOperatorKind op = call->getOperator();
  if (op == OO_Equal) return index == 0 ? access_use::write : access_use::read;
  if (compound_operator(op)) return index == 0 ? access_use::update : access_use::read;
  if (op == OO_PlusPlus || op == OO_MinusMinus) return access_use::update;
  if ((op == OO_Amp && call->getNumArgs() == 1) || op == OO_Arrow || op == OO_ArrowStar || op == OO_Comma)
    return std::nullopt;
  if (op == OO_Subscript) return index == 0 ? use() : access_use::read;
  if (op == OO_Call) return index == 0 ? use() : access_use::touch;
  return access_use::read;
}

// A call Clang could not make, kept as its parts: in device code, a call of a host function
// (printf), which the host backend allows. An argument is read when every function of the name
// takes it by value, and touched otherwise.
use unmade_call(const RecoveryExpr* call, const Expr* e) {
  const auto parts = call->subExpressions();
  if (parts.empty()) return std::nullopt;
  const auto* callee = dyn_cast<UnresolvedLookupExpr>(parts[0]->IgnoreParenImpCasts());
  unsigned index = 0;
  while (index + 1 < parts.size() && parts[index + 1] != e) ++index;
  if (callee == nullptr || index + 1 == parts.size()) return access_use::touch;
  for (const NamedDecl* d : callee->decls()) {
    const auto* f = dyn_cast<FunctionDecl>(d->getUnderlyingDecl());
    if (f == nullptr) return access_use::touch;
    if (index < f->getNumParams() ? f->getParamDecl(index)->getType()->isReferenceType() : !f->isVariadic())
      return access_use::touch;
  }
  return access_use::read;
}

bool trivial_copy(const CXXMethodDecl* m) {
  if (m == nullptr || !m->isTrivial()) return false;
  if (const auto* c = dyn_cast<CXXConstructorDecl>(m)) return c->isCopyOrMoveConstructor();
  return m->isCopyAssignmentOperator() || m->isMoveAssignmentOperator();
}

// decltype(auto) takes the type of an expression as written: a member or a variable wrapped in
// a call would turn its copy into a reference.
bool decltype_auto(QualType type) {
  const AutoType* deduced = type.isNull() ? nullptr : type->getContainedAutoType();
  return deduced != nullptr && deduced->isDecltypeAuto();
}

struct walker {
  std::vector<access>* found = nullptr;
  std::vector<const FunctionDecl*> functions;  // the function whose body is walked; lambdas inside
  const Expr* as_written = nullptr;            // the expression a decltype(auto) is deduced from
  // The uses of the lvalue conditionals and comma expressions met: their branches, and the
  // right of a comma, are used as they are.
  std::map<const Expr*, use> passed;

  std::set<const Expr*> called;  // the callees of the calls met

  use passed_on(const Expr* e) const {
    const auto at = passed.find(e);
    return at == passed.end() ? use() : at->second;
  }

  // What parent, the nearest node above e that is not transparent, does with e; declared is the
  // variable whose initialiser e is when parent is its declaration.
  use use_of(const Expr* e, const Stmt* parent, const VarDecl* declared) const {
    const auto* above = dyn_cast_or_null<Expr>(parent);
    const bool dependent = e->isTypeDependent() || (above != nullptr && above->isTypeDependent());
    const use otherwise = dependent ? use(access_use::read) : use();
    if (parent == nullptr) return otherwise;
    if (const auto* c = dyn_cast<ImplicitCastExpr>(parent))
      return c->getCastKind() == CK_LValueToRValue ? use(access_use::read) : use();
    if (const auto* b = dyn_cast<BinaryOperator>(parent)) {
      const bool left = stripped(b->getLHS()) == e;
      if (b->isAssignmentOp())
        return left ? use(b->getOpcode() == BO_Assign ? access_use::write : access_use::update) : otherwise;
      if (b->getOpcode() == BO_Comma) return left ? use() : passed_on(b);
      if (b->isPtrMemOp()) return std::nullopt;
      return otherwise;
    }
    if (const auto* u = dyn_cast<UnaryOperator>(parent)) {
      if (u->isIncrementDecrementOp()) return access_use::update;
      return u->getOpcode() == UO_AddrOf ? use() : otherwise;
    }
    if (const auto* c = dyn_cast<ConditionalOperator>(parent)) {
      if (stripped(c->getCond()) == e) return otherwise;
      return passed_on(c);
    }
    if (isa<BinaryConditionalOperator>(parent)) return otherwise;
    if (const auto* call = dyn_cast<CallExpr>(parent)) {
      if (stripped(call->getCallee()) == e) return std::nullopt;
      unsigned index = 0;
      while (index < call->getNumArgs() && stripped(call->getArg(index)) != e) ++index;
      if (const auto* op = dyn_cast<CXXOperatorCallExpr>(call)) {
        if (trivial_copy(dyn_cast_or_null<CXXMethodDecl>(op->getDirectCallee())))
          return index == 0 ? access_use::write : access_use::read;
        return op->isTypeDependent() ? dependent_operator(op, index) : use();
      }
      const Expr* callee = call->getCallee()->IgnoreParenImpCasts();
      if (call->isTypeDependent() || callee->isTypeDependent() ||
          isa<UnresolvedLookupExpr, UnresolvedMemberExpr, CXXDependentScopeMemberExpr>(callee))
        return access_use::touch;
      return std::nullopt;
    }
    if (const auto* construct = dyn_cast<CXXConstructExpr>(parent))
      return trivial_copy(construct->getConstructor()) ? use(access_use::read) : use();
    if (isa<CXXUnresolvedConstructExpr>(parent)) return access_use::touch;
    if (const auto* r = dyn_cast<RecoveryExpr>(parent)) return unmade_call(r, e);
    // A member that a template does not resolve yet may be a bit-field, which no reference binds:
    // its object is touched instead, unless the member is a function called.
    if (const auto* m = dyn_cast<CXXDependentScopeMemberExpr>(parent))
      return m->isArrow() || called.count(m) != 0 ? use() : use(access_use::touch);
    if (isa<MemberExpr, UnresolvedMemberExpr, CXXForRangeStmt>(parent)) return std::nullopt;
    if (const auto* a = dyn_cast<ArraySubscriptExpr>(parent)) return stripped(base_of(a)) == e ? use() : otherwise;
    // An initialiser or a returned value of a dependent type is not converted until instantiation.
    if (isa<DeclStmt>(parent) && declared != nullptr) {
      const QualType type = declared->getType();
      return type->isReferenceType() ? use() : type->isDependentType() ? use(access_use::read) : otherwise;
    }
    if (isa<ReturnStmt>(parent)) {
      const QualType type = functions.back()->getDeclaredReturnType();
      return type->isReferenceType() ? use() : type->isDependentType() ? use(access_use::read) : otherwise;
    }
    return otherwise;
  }

  void walk(const Stmt* s, const Stmt* parent, const VarDecl* declared) {
    if (s == nullptr) return;
    // Unevaluated operands, and the text of others than this body (default arguments and member
    // initialisers, written with their declarations).
    if (isa<UnaryExprOrTypeTraitExpr, CXXNoexceptExpr, CXXTypeidExpr, RequiresExpr, ConceptSpecializationExpr,
            GenericSelectionExpr, OffsetOfExpr, CXXDefaultArgExpr, CXXDefaultInitExpr>(s))
      return;
    if (const auto* lambda = dyn_cast<LambdaExpr>(s)) {
      // Captures are names in a list, not accesses; an init-capture's initialiser is one.
      for (const LambdaCapture& c : lambda->explicit_captures())
        if (c.capturesVariable())
          if (const auto* v = dyn_cast<VarDecl>(c.getCapturedVar()); v != nullptr && v->isInitCapture())
            walk(v->getInit(), nullptr, v);
      functions.push_back(lambda->getCallOperator());
      walk(lambda->getBody(), nullptr, nullptr);
      functions.pop_back();
      return;
    }
    if (const auto* statement = dyn_cast<DeclStmt>(s)) {
      // Local classes and functions are walked as functions of their own, when device code.
      for (const Decl* d : statement->decls())
        if (const auto* v = dyn_cast<VarDecl>(d); v != nullptr && v->hasInit()) {
          if (decltype_auto(v->getType())) as_written = v->getInit()->IgnoreParenImpCasts();
          walk(v->getInit(), s, v);
        }
      return;
    }
    if (const auto* r = dyn_cast<ReturnStmt>(s);
        r != nullptr && r->getRetValue() != nullptr && decltype_auto(functions.back()->getDeclaredReturnType()))
      as_written = r->getRetValue()->IgnoreParenImpCasts();
    // A condition that declares a variable tests it by a use written nowhere but in its name.
    const Expr* implicit_condition = nullptr;
    if (const auto* i = dyn_cast<IfStmt>(s); i != nullptr && i->getConditionVariable() != nullptr)
      implicit_condition = i->getCond();
    if (const auto* w = dyn_cast<WhileStmt>(s); w != nullptr && w->getConditionVariable() != nullptr)
      implicit_condition = w->getCond();
    if (const auto* f = dyn_cast<ForStmt>(s); f != nullptr && f->getConditionVariable() != nullptr)
      implicit_condition = f->getCond();
    if (const auto* c = dyn_cast<SwitchStmt>(s); c != nullptr && c->getConditionVariable() != nullptr)
      implicit_condition = c->getCond();
    if (const auto* loop = dyn_cast<CXXForRangeStmt>(s)) {
      // The loop variable's initialiser is the loop's own code, written nowhere.
      walk(loop->getInit(), s, nullptr);
      walk(loop->getRangeInit(), s, nullptr);
      walk(loop->getBody(), s, nullptr);
      return;
    }
    if (const auto* call = dyn_cast<CallExpr>(s)) called.insert(stripped(call->getCallee()));
    if (const auto* e = dyn_cast<Expr>(s); e != nullptr && e != as_written && memory(e))
      if (const use u = use_of(e, parent, declared)) found->push_back({e, *u});
    if (const auto* e = dyn_cast<Expr>(s);
        e != nullptr &&
        (isa<ConditionalOperator>(e) || (isa<BinaryOperator>(e) && cast<BinaryOperator>(e)->getOpcode() == BO_Comma)) &&
        (e->isGLValue() || e->isTypeDependent()))
      passed[e] = use_of(e, parent, declared);
    const bool through = transparent(s);
    for (const Stmt* child : s->children())
      if (child != implicit_condition) walk(child, through ? parent : s, through ? declared : nullptr);
  }
};

}  // namespace

std::vector<access> accesses_of(const FunctionDecl& f) {
  std::vector<access> found;
  walker w;
  w.found = &found;
  w.functions.push_back(&f);
  w.walk(f.getBody(), nullptr, nullptr);
  return found;
}

const char* kind_spelling(access_use use) {
  switch (use) {
    case access_use::read:
      return "::hostgpu::detail::access_kind::read";
    case access_use::write:
      return "::hostgpu::detail::access_kind::write";
    case access_use::update:
      return "::hostgpu::detail::access_kind::update";
    case access_use::touch:
      break;
  }
  return "::hostgpu::detail::access_kind::touch";
}

}  // namespace hostcu
