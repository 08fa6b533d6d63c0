#include "regions.hpp"

#include <clang/AST/ASTContext.h>
#include <clang/AST/DeclTemplate.h>
#include <clang/AST/ExprCXX.h>
#include <clang/AST/ParentMapContext.h>
#include <clang/AST/QualTypeNames.h>
#include <clang/AST/RecursiveASTVisitor.h>
#include <clang/AST/StmtCXX.h>
#include <clang/Basic/SourceManager.h>
#include <clang/Lex/Lexer.h>
#include <llvm/Support/FileSystem.h>
#include <llvm/Support/Path.h>

#include <algorithm>
#include <map>
#include <set>

namespace hostcu {
namespace {

using namespace clang;

// Calls through which a thread waits for others: the runtime's barriers, warp operations and
// group syncs, and the reads that a spinning thread makes (volatile ones, atomicCAS, atomicExch).
bool runtime_wait(const FunctionDecl& f) {
  if (f.getIdentifier() == nullptr) return false;
  static const std::set<std::string> waits{"block_barrier",   "block_barrier_count", "warp_collective",
                                           "coalesced_lanes", "wide_tile_sync",      "volatile_access",
                                           "give_way"};
  if (waits.count(f.getName().str()) == 0) return false;
  const auto* ns = dyn_cast<NamespaceDecl>(f.getDeclContext());
  return ns != nullptr && ns->getName() == "detail";
}

// The warp operations a compiled block runs as an exchange between two thread loops, by the
// runtime's operation number (hostgpu/detail/device.hpp's warp_op): -1 for __syncwarp, a split
// like a barrier's.
int warp_operation(const FunctionDecl* f) {
  if (f == nullptr || f->getIdentifier() == nullptr || !f->getDeclContext()->isTranslationUnit()) return -2;
  static const std::map<std::string, int> ops{{"__syncwarp", -1},      {"__shfl_sync", 1},     {"__shfl_up_sync", 2},
                                              {"__shfl_down_sync", 3}, {"__shfl_xor_sync", 4}, {"__ballot_sync", 5},
                                              {"__any_sync", 6},       {"__all_sync", 7}};
  const auto at = ops.find(f->getName().str());
  return at == ops.end() ? -2 : at->second;
}
// The same for a call, whose callee a template leaves unresolved until instantiation.
int warp_operation(const CallExpr* call) {
  if (const FunctionDecl* f = call->getDirectCallee()) return warp_operation(f);
  const auto* lookup = dyn_cast<UnresolvedLookupExpr>(call->getCallee()->IgnoreParenImpCasts());
  if (lookup == nullptr || lookup->getQualifier() != nullptr || lookup->hasExplicitTemplateArgs()) return -2;
  for (const NamedDecl* d : lookup->decls()) {
    const auto* f = dyn_cast<FunctionDecl>(d->getUnderlyingDecl());
    if (f == nullptr)
      if (const auto* t = dyn_cast<FunctionTemplateDecl>(d->getUnderlyingDecl())) f = t->getTemplatedDecl();
    if (f != nullptr && warp_operation(f) >= -1) return warp_operation(f);
  }
  return -2;
}

const char* const warp_op_names[] = {"",
                                     "::hostgpu::detail::warp_shfl",
                                     "::hostgpu::detail::warp_shfl_up",
                                     "::hostgpu::detail::warp_shfl_down",
                                     "::hostgpu::detail::warp_shfl_xor",
                                     "::hostgpu::detail::warp_ballot",
                                     "::hostgpu::detail::warp_any",
                                     "::hostgpu::detail::warp_all"};

bool is_barrier_call(const Expr* e) {
  const auto* call = dyn_cast<CallExpr>(e->IgnoreParenImpCasts());
  if (call == nullptr || call->getNumArgs() != 0) return false;
  const FunctionDecl* f = call->getDirectCallee();
  return f != nullptr && f->getIdentifier() != nullptr && f->getName() == "__syncthreads" &&
         f->getDeclContext()->isTranslationUnit();
}

const FunctionDecl* callee_of(const Stmt* s) {
  if (const auto* call = dyn_cast<CallExpr>(s)) return call->getDirectCallee();
  if (const auto* construct = dyn_cast<CXXConstructExpr>(s)) return construct->getConstructor();
  return nullptr;
}

// A loop under nvcc's hints (#pragma unroll): the loop itself.
const Stmt* unwrap(const Stmt* s) {
  while (const auto* a = dyn_cast_or_null<AttributedStmt>(s)) s = a->getSubStmt();
  return s;
}

template <class F>
void for_each_descendant(const Stmt* s, F&& f) {
  if (s == nullptr) return;
  for (const Stmt* child : s->children()) {
    if (child == nullptr) continue;
    if (!f(child)) continue;  // false: do not look inside
    for_each_descendant(child, f);
  }
}

// A function without a body that waits for no thread: the C library's, the runtime's.
bool known_elsewhere(const FunctionDecl& f, const SourceManager& sm, const std::string& runtime_dir) {
  if (sm.isInSystemHeader(f.getLocation()) || f.isConstexpr()) return true;
  const OptionalFileEntryRef file = sm.getFileEntryRefForID(sm.getFileID(sm.getExpansionLoc(f.getLocation())));
  if (file && !runtime_dir.empty()) {
    llvm::SmallString<256> path(file->getName());
    llvm::sys::fs::make_absolute(path);
    llvm::sys::path::remove_dots(path, true);
    if (llvm::StringRef(path).starts_with(runtime_dir)) return true;
  }
  for (const DeclContext* c = f.getDeclContext(); c != nullptr; c = c->getParent())
    if (const auto* ns = dyn_cast<NamespaceDecl>(c); ns != nullptr && ns->getName() == "hostgpu") return true;
  return false;
}

// What a function reaches through its calls, memoised: a wait, a read of the thread's index.
struct reach_table {
  std::string runtime_dir;
  std::map<const FunctionDecl*, int> waits_, index_;  // 0 no, 1 yes, 2 being looked at

  // The wait a call of f may make, or "" for none.
  bool waits(const FunctionDecl* f, const SourceManager& sm) {
    if (f == nullptr) return false;
    f = f->getDefinition() != nullptr ? f->getDefinition() : f;
    if (runtime_wait(*f)) return true;
    if (f->getBody() == nullptr) return !known_elsewhere(*f, sm, runtime_dir);
    auto [at, fresh] = waits_.emplace(f, 2);
    if (!fresh) return at->second == 1;  // recursion: what the outer look finds
    bool found = false;
    for_each_descendant(f->getBody(), [&](const Stmt* s) {
      if (found) return false;
      if (const FunctionDecl* g = callee_of(s)) found = waits(g, sm);
      return !found;
    });
    waits_[f] = found ? 1 : 0;
    return found;
  }

  // Whether a call of f may read threadIdx: directly, or through a call of a function hostcu
  // cannot see into (the C library's and the runtime's functions read none, but for the assertion
  // and the trap, which name the thread).
  bool reads_index(const FunctionDecl* f, const SourceManager& sm) {
    if (f == nullptr) return true;
    const FunctionDecl* def = f->getDefinition();
    if (def == nullptr || def->getBody() == nullptr) {
      const std::string name = f->getIdentifier() != nullptr ? f->getName().str() : "";
      if (name == "__assert_fail" || name == "trap_thread" || name == "end_kernel_thread") return true;
      if (sm.isInSystemHeader(f->getLocation())) return false;
      for (const DeclContext* c = f->getDeclContext(); c != nullptr; c = c->getParent())
        if (const auto* ns = dyn_cast<NamespaceDecl>(c); ns != nullptr && ns->getName() == "hostgpu") return false;
      return !f->isConstexpr();
    }
    auto [at, fresh] = index_.emplace(def, 2);
    if (!fresh) return at->second == 1;
    bool found = false;
    for_each_descendant(def->getBody(), [&](const Stmt* s) {
      if (found) return false;
      if (const auto* ref = dyn_cast<DeclRefExpr>(s)) {
        const auto* v = dyn_cast<VarDecl>(ref->getDecl());
        if (v != nullptr && v->hasGlobalStorage() && v->getName() == "threadIdx") found = true;
      } else if (isa<CallExpr>(s) || isa<CXXConstructExpr>(s)) {
        const FunctionDecl* g = callee_of(s);
        found = (g != nullptr || isa<CallExpr>(s)) && reads_index(g, sm);
      }
      return !found;
    });
    index_[def] = found ? 1 : 0;
    return found;
  }
};

// The trips of a grid-stride loop one thread loop runs where all are in range.
constexpr int kTripsAtOnce = 8;

// One piece of the block's work, in order.
struct item {
  enum kind_t { run, sync, loop, branch, nested, block_statement, lockstep, exchange } kind = run;
  // run: its statements and the text they take, [begin, end)
  std::vector<const Stmt*> stmts;
  size_t begin = 0, end = 0;
  const Stmt* stmt = nullptr;  // the others
  std::vector<item> body, other;
  int lambda = -1;       // run, lockstep: the thread loop's number
  int init_lambda = -1;  // lockstep: the loop that sets each thread's loop variable
  // lockstep, a grid-stride loop (for (T i = U + threadIdx.x; i < N; i += S)): its trips run as a
  // loop of the block's over U, U + S, ..., each a thread loop, the last ones masked.
  int stride_lambda = -1;
  // exchange: the warp operation of the statement after it, whose operands each thread gives here
  const CallExpr* warp = nullptr;
  int exchange_number = -1;
  bool masked = false;  // branch: a condition of each thread's, kept in vv_hostcu_if_<mask_number>
  int mask_number = -1;
  bool arrival_checked = false;  // exchange in a masked branch: lanes that do not reach it noted
  const Expr *first = nullptr, *bound = nullptr, *step = nullptr;  // U (null: 0), N, S (null: 1)
  const VarDecl* index = nullptr;
};

struct compiler {
  const FunctionDecl& kernel;
  ASTContext& context;
  const kernel_source& source;
  const SourceManager& sm;
  const std::string& text;
  reach_table reach;
  std::string reason;

  // Variables: where each local is declared (its thread loop), which are kept per thread, which
  // the block holds (uniform), which are written and where.
  std::map<const VarDecl*, int> declared_in;
  std::set<const VarDecl*> block_vars, per_thread;
  std::map<const VarDecl*, std::vector<const Expr*>> writes;
  std::set<const DeclStmt*> hoisted;              // uniform declarations the block makes before the loop
  std::set<const DeclStmt*> run_declarations;     // declarations at a thread loop's top level
  std::vector<const DeclStmt*> statics;           // __shared__ and static locals: made once, first
  std::set<const Expr*> block_statements;         // statements the block runs once
  std::set<const Stmt*> splitting;                // compounds and statements that hold a barrier
  std::vector<std::set<const VarDecl*>> used_in;  // by thread loop: the per-thread variables it uses
  std::vector<bool> calls_reading_index;
  std::set<const ParmVarDecl*> written_params;
  int lambdas = 0;
  int exchanges = 0;
  int masks = 0;                        // branches of each thread's condition around warp operations
  int masked_depth = 0;                 // while their bodies are split
  std::vector<std::string> mask_stack;  // while written: the tests that skip a thread in them

  compiler(const FunctionDecl& k, ASTContext& c, const kernel_source& s)
      : kernel(k), context(c), source(s), sm(c.getSourceManager()), text(*s.text) {
    reach.runtime_dir = s.runtime_dir;
  }

  bool fail(const std::string& why) {
    if (reason.empty()) reason = why;
    return false;
  }

  // Where a location lies in the file, a macro's expansion taken whole: a statement that starts
  // with __shared__ or ends in a macro's call is copied as written.
  bool offset(SourceLocation loc, size_t* at) {
    return loc.isValid() && source.place(source.self, sm.getExpansionLoc(loc), at);
  }
  // One past the last character of the token at loc.
  bool token_end(SourceLocation loc, size_t* at) {
    if (!loc.isValid()) return false;
    const SourceLocation last = sm.getExpansionRange(loc).getEnd();
    if (!source.place(source.self, last, at)) return false;
    *at += Lexer::MeasureTokenLength(last, sm, context.getLangOpts());
    return true;
  }
  // A statement hostcu takes apart (a loop or branch with a barrier, a loop it runs in lockstep)
  // must be written in the file, not made by a macro.
  static bool written_out(const Stmt* s) { return !s->getBeginLoc().isMacroID() && !s->getEndLoc().isMacroID(); }
  bool range_of(const Stmt* s, size_t* begin, size_t* end) {
    return offset(s->getBeginLoc(), begin) && token_end(s->getEndLoc(), end);
  }
  // A statement's text, with the ';' that ends an expression statement.
  bool statement_range(const Stmt* s, size_t* begin, size_t* end) {
    if (!range_of(s, begin, end)) return false;
    if (!isa<CompoundStmt>(s)) {
      size_t at = *end;
      while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
      if (at < text.size() && text[at] == ';') *end = at + 1;
    }
    return true;
  }

  // --- what the body holds --------------------------------------------------------------------

  bool splits(const Stmt* s) { return splitting.count(s) != 0; }

  // Statements the block can split at a warp operation: __syncwarp(), or one call of a shuffle or a
  // vote in a statement of its own (x = op(...), x += op(...), T x = op(...), op(...)) whose
  // operands and the rest of which change nothing. By statement, its call.
  std::map<const Stmt*, const CallExpr*> warp_statements;
  std::set<unsigned> split_warp_calls;  // where they are written: a template's instantiations too

  bool side_effect_free(const Expr* e, const CallExpr* except) {
    bool ok = true;
    auto look = [&](const Stmt* c) {
      if (c == except) return false;
      if (const auto* x = dyn_cast<Expr>(c); x != nullptr && !x->isTypeDependent() && !isa<CallExpr>(x) &&
                                             (isa<BinaryOperator>(x) && cast<BinaryOperator>(x)->isAssignmentOp()))
        ok = false;
      if (const auto* u = dyn_cast<UnaryOperator>(c); u != nullptr && u->isIncrementDecrementOp()) ok = false;
      if (const auto* call = dyn_cast<CallExpr>(c)) {
        const FunctionDecl* f = call->getDirectCallee();
        // The C library's and the runtime's functions (max, sqrtf, __fmul_rn) change nothing.
        if (f == nullptr || !known_elsewhere(*f, sm, source.runtime_dir) || runtime_wait(*f)) ok = false;
      }
      return ok;
    };
    if (look(e)) for_each_descendant(e, look);
    return ok;
  }

  const CallExpr* warp_call_of(const Stmt* s) {
    const Expr* value = nullptr;
    if (const auto* d = dyn_cast<DeclStmt>(s)) {
      const auto* v = d->isSingleDecl() ? dyn_cast<VarDecl>(d->getSingleDecl()) : nullptr;
      if (v == nullptr || v->getInit() == nullptr || v->getInitStyle() != VarDecl::CInit) return nullptr;
      value = v->getInit();
    } else if (const auto* b = dyn_cast<BinaryOperator>(s); b != nullptr && b->isAssignmentOp()) {
      if (!side_effect_free(b->getLHS(), nullptr)) return nullptr;
      value = b->getRHS();
    } else if (const auto* e = dyn_cast<Expr>(s)) {
      value = e;
    } else {
      return nullptr;
    }
    std::vector<const CallExpr*> calls;
    for_each_descendant(value, [&](const Stmt* c) {
      if (const auto* call = dyn_cast<CallExpr>(c); call != nullptr && warp_operation(call) >= -1)
        calls.push_back(call);
      return true;
    });
    if (const auto* call = dyn_cast<CallExpr>(value->IgnoreParenImpCasts());
        call != nullptr && warp_operation(call) >= -1)
      calls.push_back(call);
    std::sort(calls.begin(), calls.end());
    calls.erase(std::unique(calls.begin(), calls.end()), calls.end());
    if (calls.size() != 1 || !side_effect_free(value, calls[0])) return nullptr;
    const CallExpr* call = calls[0];
    const int op = warp_operation(call);
    if (op == -1 && call != value->IgnoreParenImpCasts()) return nullptr;
    for (const Expr* a : call->arguments())
      if (a->HasSideEffects(context) || (!isa<CXXDefaultArgExpr>(a) && a->getBeginLoc().isMacroID())) return nullptr;
    if (call->getCallee()->getBeginLoc().isMacroID() || call->getRParenLoc().isMacroID()) return nullptr;
    // Explicit template arguments would give the value a type of their own.
    if (const auto* r = dyn_cast<DeclRefExpr>(call->getCallee()->IgnoreImplicit());
        r != nullptr && r->hasExplicitTemplateArgs())
      return nullptr;
    return call;
  }

  void find_warp_statements(const Stmt* s) {
    if (s == nullptr || isa<LambdaExpr>(s)) return;
    auto consider = [&](const Stmt* c) {
      if (c == nullptr) return;
      c = unwrap(c);
      if (const CallExpr* call = warp_call_of(c)) {
        warp_statements[c] = call;
        split_warp_calls.insert(call->getBeginLoc().getRawEncoding());
      }
    };
    if (const auto* compound = dyn_cast<CompoundStmt>(s))
      for (const Stmt* c : compound->body()) consider(c);
    if (const Stmt* body = loop_body(s); body != nullptr && !isa<CompoundStmt>(body)) consider(body);
    if (const auto* i = dyn_cast<IfStmt>(s)) {
      if (!isa<CompoundStmt>(i->getThen())) consider(i->getThen());
      if (i->getElse() != nullptr && !isa<CompoundStmt>(i->getElse())) consider(i->getElse());
    }
    for (const Stmt* c : s->children()) find_warp_statements(c);
  }

  void find_barriers(const Stmt* s, std::vector<const Stmt*>& path) {
    if (s == nullptr) return;
    if (warp_statements.count(s) != 0) {
      splitting.insert(path.begin(), path.end());
      splitting.insert(s);
      return;
    }
    if (const auto* e = dyn_cast<Expr>(s); e != nullptr && is_barrier_call(e)) {
      splitting.insert(path.begin(), path.end());
      splitting.insert(s);
      return;
    }
    if (isa<LambdaExpr>(s)) return;
    path.push_back(s);
    for (const Stmt* c : s->children()) find_barriers(c, path);
    path.pop_back();
  }

  // What no thread loop can hold: calls that wait, spinning reads, jumps, launches. Also notes
  // every write of a variable.
  bool screen(const Stmt* body, bool pattern) {
    bool ok = true;
    for_each_descendant(body, [&](const Stmt* s) {
      if (!ok) return false;
      if (isa<GotoStmt>(s) || isa<IndirectGotoStmt>(s) || isa<LabelStmt>(s))
        ok = fail("it jumps with goto");
      else if (isa<CUDAKernelCallExpr>(s))
        ok = fail("it launches a grid");
      else if (isa<CXXTryStmt>(s) || isa<CXXThrowExpr>(s))
        ok = fail("it throws or catches");
      else if (const auto* e = dyn_cast<Expr>(s);
               e != nullptr && !e->isTypeDependent() && e->isGLValue() && e->getType().isVolatileQualified())
        ok = fail("it reads or writes volatile memory, through which a thread may wait for another");
      if (!ok) return false;
      if (const auto* e = dyn_cast<Expr>(s); e != nullptr && is_barrier_call(e)) return false;
      if (const auto* call = dyn_cast<CallExpr>(s); call != nullptr &&
                                                    split_warp_calls.count(call->getBeginLoc().getRawEncoding()) != 0 &&
                                                    warp_operation(call) >= -1)
        return false;
      if (const auto* call = dyn_cast<CallExpr>(s); call != nullptr && !call->isTypeDependent() &&
                                                    call->getDirectCallee() == nullptr &&
                                                    !isa<CXXPseudoDestructorExpr>(call->getCallee()->IgnoreParens())) {
        ok = fail("it makes an indirect call, which may reach a barrier");
        return false;
      }
      if (const FunctionDecl* f = callee_of(s); f != nullptr && reach.waits(f, sm)) {
        const auto* method = dyn_cast<CXXMethodDecl>(f);
        const std::string name = f->getIdentifier() != nullptr                          ? f->getName().str()
                                 : method != nullptr && method->getParent()->isLambda() ? "a lambda"
                                                                                        : "a function";
        if (name.rfind("__syncthreads_", 0) == 0)
          ok = fail("it calls " + name + ", a barrier with a value");
        else if (name == "atomicCAS" || name == "atomicExch" || name.rfind("atomicCAS_", 0) == 0 ||
                 name.rfind("atomicExch_", 0) == 0)
          ok = fail("it calls " + name + ", with which a thread may wait for another");
        else if (f->getDefinition() == nullptr && !runtime_wait(*f))
          ok = fail("it calls " + name + ", defined elsewhere, which may wait at a barrier");
        else
          ok = fail("it calls " + name + ", which waits for other threads (a barrier or a warp operation)");
        return false;
      }
      if (pattern) note_write(s);
      return true;
    });
    return ok;
  }

  static const VarDecl* variable_of(const Expr* e) {
    e = e->IgnoreParenImpCasts();
    if (const auto* ref = dyn_cast<DeclRefExpr>(e)) return dyn_cast<VarDecl>(ref->getDecl());
    return nullptr;
  }

  void note_write(const Stmt* s) {
    auto note = [&](const Expr* target) {
      if (const VarDecl* v = variable_of(target)) writes[v].push_back(dyn_cast<Expr>(s));
    };
    if (const auto* b = dyn_cast<BinaryOperator>(s); b != nullptr && b->isAssignmentOp()) note(b->getLHS());
    if (const auto* u = dyn_cast<UnaryOperator>(s);
        u != nullptr && (u->isIncrementDecrementOp() || u->getOpcode() == UO_AddrOf))
      note(u->getSubExpr());
    if (const auto* op = dyn_cast<CXXOperatorCallExpr>(s); op != nullptr && op->getNumArgs() > 0) note(op->getArg(0));
    if (const auto* call = dyn_cast<CallExpr>(s)) {
      // An argument bound to a reference may be written through it.
      const FunctionDecl* f = call->getDirectCallee();
      for (unsigned i = 0; i < call->getNumArgs(); ++i) {
        const bool by_reference = f == nullptr || i >= f->getNumParams() ||
                                  (f->getParamDecl(i)->getType()->isReferenceType() &&
                                   !f->getParamDecl(i)->getType().getNonReferenceType().isConstQualified());
        if (by_reference && variable_of(call->getArg(i)) != nullptr && !call->getArg(i)->isPRValue())
          note(call->getArg(i));
      }
    }
    if (const auto* m = dyn_cast<CXXMemberCallExpr>(s)) note(m->getImplicitObjectArgument());
    if (const auto* d = dyn_cast<DeclStmt>(s))
      for (const Decl* decl : d->decls())
        if (const auto* v = dyn_cast<VarDecl>(decl); v != nullptr && v->getType()->isReferenceType() && v->getInit())
          note(v->getInit());
  }

  bool written(const VarDecl* v) const {
    const auto at = writes.find(v);
    return at != writes.end() && !at->second.empty();
  }
  const std::vector<const Expr*>& writes_of(const VarDecl* v) const {
    static const std::vector<const Expr*> none;
    const auto at = writes.find(v);
    return at == writes.end() ? none : at->second;
  }

  // --- uniformity ---------------------------------------------------------------------------

  // Whether every thread of the block computes e alike: built of constants, the block's and the
  // grid's indices and shapes, parameters never written, and the block's own variables.
  bool uniform(const Expr* e) { return pure(e, false); }

  // The same, or (by_thread) computed by each thread from threadIdx and such values alone: no
  // memory read, no side effect, so that any region may compute it again.
  bool pure(const Expr* e, bool by_thread) {
    if (e == nullptr) return true;
    e = e->IgnoreParens();
    if (isa<IntegerLiteral>(e) || isa<FloatingLiteral>(e) || isa<CharacterLiteral>(e) || isa<CXXBoolLiteralExpr>(e) ||
        isa<CXXNullPtrLiteralExpr>(e) || isa<UnaryExprOrTypeTraitExpr>(e) || isa<SizeOfPackExpr>(e) ||
        isa<DependentScopeDeclRefExpr>(e) || isa<SubstNonTypeTemplateParmExpr>(e))
      return true;
    if (const auto* c = dyn_cast<CastExpr>(e)) return pure(c->getSubExpr(), by_thread);
    if (const auto* c = dyn_cast<CXXFunctionalCastExpr>(e)) return pure(c->getSubExpr(), by_thread);
    if (const auto* u = dyn_cast<UnaryOperator>(e))
      return !u->isIncrementDecrementOp() && u->getOpcode() != UO_Deref && u->getOpcode() != UO_AddrOf &&
             pure(u->getSubExpr(), by_thread);
    if (const auto* b = dyn_cast<BinaryOperator>(e))
      return !b->isAssignmentOp() && pure(b->getLHS(), by_thread) && pure(b->getRHS(), by_thread);
    if (const auto* c = dyn_cast<ConditionalOperator>(e))
      return pure(c->getCond(), by_thread) && pure(c->getTrueExpr(), by_thread) && pure(c->getFalseExpr(), by_thread);
    if (const auto* m = dyn_cast<MemberExpr>(e)) {
      if (m->isArrow()) return false;
      if (const auto* ref = dyn_cast<DeclRefExpr>(m->getBase()->IgnoreParenImpCasts())) {
        const auto* v = dyn_cast<VarDecl>(ref->getDecl());
        if (v != nullptr && v->hasGlobalStorage()) {
          const std::string name = v->getName().str();
          if (name == "blockIdx" || name == "blockDim" || name == "gridDim") return true;
          if (name == "threadIdx") return by_thread;
        }
      }
      return pure(m->getBase(), by_thread);
    }
    if (const auto* ref = dyn_cast<DeclRefExpr>(e)) {
      const ValueDecl* d = ref->getDecl();
      if (isa<EnumConstantDecl>(d) || isa<NonTypeTemplateParmDecl>(d)) return true;
      const auto* v = dyn_cast<VarDecl>(d);
      if (v == nullptr) return false;
      if (const auto* p = dyn_cast<ParmVarDecl>(v)) return !written(p) && !p->getType()->isReferenceType();
      if (block_vars.count(v) != 0) return true;
      if (v->getName() == "warpSize") return true;
      // A shared array's address (the array decays): the block's own, the same in every thread.
      if (v->hasAttr<CUDASharedAttr>() && v->getType()->isArrayType()) return true;
      if (v->hasGlobalStorage() && v->getType().isConstQualified() && v->hasInit()) return true;
      if (v->isLocalVarDecl() && !v->isStaticLocal()) return hoist(v) || (by_thread && recomputable(v));
      return false;
    }
    if (const auto* call = dyn_cast<CallExpr>(e)) {
      const FunctionDecl* f = call->getDirectCallee();
      if (f == nullptr ||
          !(f->isConstexpr() || (f->getIdentifier() != nullptr && (f->getName() == "min" || f->getName() == "max") &&
                                 sm.isInSystemHeader(f->getLocation()) == false)))
        return false;
      for (const Expr* a : call->arguments())
        if (!pure(a, by_thread)) return false;
      return true;
    }
    return false;
  }

  // A local each thread can compute again wherever it is used: declared at a thread loop's top
  // level, a scalar never written, its value pure.
  std::map<const VarDecl*, bool> recompute_tried;
  bool recomputable(const VarDecl* v) {
    auto tried = recompute_tried.find(v);
    if (tried != recompute_tried.end()) return tried->second;
    recompute_tried[v] = false;
    const auto d = declaration_of.find(v);
    const bool ok = d != declaration_of.end() && run_declarations.count(d->second) != 0 && v->hasInit() &&
                    v->getInitStyle() == VarDecl::CInit && !written(v) && !v->getType()->isReferenceType() &&
                    (v->getType()->isScalarType() || v->getType()->isDependentType()) && !v->getType()->isArrayType() &&
                    type_text(v).find("auto") == std::string::npos && pure(v->getInit(), true);
    recompute_tried[v] = ok;
    return ok;
  }

  // A local the block can compute once, before the thread loop of the declaration: declared alone,
  // a scalar, with a uniform initialiser, never written but by statements the block runs once.
  std::map<const VarDecl*, const DeclStmt*> declaration_of;
  std::map<const VarDecl*, bool> hoist_tried;
  bool late = false;  // the block's statements are placed: a variable hoisted now must never be written
  bool hoist(const VarDecl* v) {
    if (block_vars.count(v) != 0) return true;
    if (late && written(v)) return false;
    auto tried = hoist_tried.find(v);
    if (tried != hoist_tried.end()) return tried->second;
    hoist_tried[v] = false;  // a cycle is not uniform
    const auto d = declaration_of.find(v);
    if (d == declaration_of.end() || !d->second->isSingleDecl() || !v->hasInit() ||
        !(v->getType()->isScalarType() || v->getType()->isDependentType()) || v->getType()->isReferenceType())
      return false;
    for (const Expr* w : writes_of(v))
      if (!uniform_statement_write(w)) return false;
    if (!uniform(v->getInit())) return false;
    hoist_tried[v] = true;
    block_vars.insert(v);
    hoisted.insert(d->second);
    return true;
  }

  // A write of the block's variable the block itself makes: a statement of its own, directly in
  // a compound that holds a barrier, with a uniform value.
  std::map<const Expr*, const CompoundStmt*> statement_of;  // statements of a compound, and which
  bool uniform_statement_write(const Expr* w) {
    const auto s = statement_of.find(w);
    if (s == statement_of.end() || (s->second != kernel.getBody() && !splits(s->second))) return false;
    if (const auto* b = dyn_cast<BinaryOperator>(w)) return uniform(b->getRHS());
    if (const auto* u = dyn_cast<UnaryOperator>(w)) return u->isIncrementDecrementOp();
    return false;
  }

  void index_declarations(const Stmt* s) {
    for_each_descendant(s, [&](const Stmt* c) {
      if (const auto* d = dyn_cast<DeclStmt>(c))
        for (const Decl* decl : d->decls())
          if (const auto* v = dyn_cast<VarDecl>(decl)) declaration_of[v] = d;
      if (const auto* compound = dyn_cast<CompoundStmt>(c))
        for (const Stmt* child : compound->body())
          if (const auto* e = dyn_cast<Expr>(child)) statement_of[e->IgnoreParens()] = compound;
      return !isa<LambdaExpr>(c);
    });
    if (const auto* compound = dyn_cast<CompoundStmt>(s))
      for (const Stmt* child : compound->body())
        if (const auto* e = dyn_cast<Expr>(child)) statement_of[e->IgnoreParens()] = compound;
  }

  // --- structure ------------------------------------------------------------------------------

  static const Stmt* loop_body(const Stmt* s) {
    if (const auto* f = dyn_cast<ForStmt>(s)) return f->getBody();
    if (const auto* w = dyn_cast<WhileStmt>(s)) return w->getBody();
    if (const auto* d = dyn_cast<DoStmt>(s)) return d->getBody();
    return nullptr;
  }

  // Whether s holds a return, or a break or continue that leaves or steps a statement around it.
  static bool escapes(const Stmt* s, bool loop_inside, bool switch_inside) {
    if (s == nullptr || isa<LambdaExpr>(s)) return false;
    if (isa<ReturnStmt>(s)) return true;
    if (isa<BreakStmt>(s)) return !loop_inside && !switch_inside;
    if (isa<ContinueStmt>(s)) return !loop_inside;
    const bool loop = loop_inside || isa<ForStmt>(s) || isa<WhileStmt>(s) || isa<DoStmt>(s) || isa<CXXForRangeStmt>(s);
    const bool in_switch = switch_inside || isa<SwitchStmt>(s);
    for (const Stmt* c : s->children())
      if (escapes(c, loop, in_switch)) return true;
    return false;
  }
  // The body of a loop leaves it early, or the kernel.
  static bool leaves(const Stmt* body) { return escapes(body, false, false); }

  static bool holds_return(const Stmt* s) {
    if (s == nullptr) return false;
    if (isa<ReturnStmt>(s)) return true;
    if (isa<LambdaExpr>(s)) return false;
    for (const Stmt* c : s->children())
      if (holds_return(c)) return true;
    return false;
  }

  // A barrier-free for loop whose trips every thread shares: its variables the block's, declared
  // in its header, written only by its step.
  bool uniform_loop(const ForStmt* f) {
    if (f->getConditionVariable() != nullptr || leaves(f->getBody())) return false;
    std::vector<const VarDecl*> own;
    if (const Stmt* init = f->getInit()) {
      const auto* d = dyn_cast<DeclStmt>(init);
      if (d == nullptr) return false;
      for (const Decl* decl : d->decls()) {
        const auto* v = dyn_cast<VarDecl>(decl);
        if (v == nullptr || !v->getType()->isScalarType() || !uniform(v->getInit())) return false;
        own.push_back(v);
      }
    }
    for (const VarDecl* v : own) block_vars.insert(v);
    bool ok = uniform(f->getCond()) && f->getInc() != nullptr && steps_only(f->getInc(), own);
    for (const VarDecl* v : own)
      for (const Expr* w : writes_of(v))
        if (!within(w, f->getInc())) ok = false;
    if (!ok)
      for (const VarDecl* v : own) block_vars.erase(v);
    return ok;
  }

  // A loop of a few trips known to the compiler (for (int k = 0; k < 16; ++k)).
  bool short_constant_loop(const ForStmt* f) {
    const auto* d = dyn_cast_or_null<DeclStmt>(f->getInit());
    const auto* v = d != nullptr && d->isSingleDecl() ? dyn_cast<VarDecl>(d->getSingleDecl()) : nullptr;
    const auto* cond =
        dyn_cast_or_null<BinaryOperator>(f->getCond() != nullptr ? f->getCond()->IgnoreParens() : nullptr);
    const auto* inc = dyn_cast_or_null<UnaryOperator>(f->getInc() != nullptr ? f->getInc()->IgnoreParens() : nullptr);
    if (v == nullptr || v->getInit() == nullptr || cond == nullptr || inc == nullptr || !inc->isIncrementOp() ||
        variable_of(inc->getSubExpr()) != v || variable_of(cond->getLHS()) != v || cond->getOpcode() != BO_LT ||
        v->getInit()->isValueDependent() || cond->getRHS()->isValueDependent() || leaves(f->getBody()))
      return false;
    Expr::EvalResult from, to;
    if (!v->getInit()->EvaluateAsInt(from, context) || !cond->getRHS()->EvaluateAsInt(to, context)) return false;
    const int64_t trips = to.Val.getInt().getExtValue() - from.Val.getInt().getExtValue();
    return trips >= 0 && trips <= 32;
  }

  // The step of a loop: writes of its own variables by uniform values, and nothing else.
  bool steps_only(const Expr* inc, const std::vector<const VarDecl*>& own) {
    inc = inc->IgnoreParens();
    if (const auto* comma = dyn_cast<BinaryOperator>(inc); comma != nullptr && comma->getOpcode() == BO_Comma)
      return steps_only(comma->getLHS(), own) && steps_only(comma->getRHS(), own);
    const VarDecl* target = nullptr;
    const Expr* value = nullptr;
    if (const auto* u = dyn_cast<UnaryOperator>(inc); u != nullptr && u->isIncrementDecrementOp())
      target = variable_of(u->getSubExpr());
    else if (const auto* b = dyn_cast<BinaryOperator>(inc); b != nullptr && b->isAssignmentOp())
      target = variable_of(b->getLHS()), value = b->getRHS();
    return target != nullptr && std::find(own.begin(), own.end(), target) != own.end() && uniform(value);
  }

  bool within(const Stmt* inner, const Stmt* outer) {
    size_t a = 0, b = 0, c = 0, d = 0;
    return inner != nullptr && outer != nullptr && range_of(inner, &a, &b) && range_of(outer, &c, &d) && a >= c &&
           b <= d;
  }

  // Whether e is threadIdx.x, through conversions and the locals that hold it.
  bool thread_x(const Expr* e) {
    e = e->IgnoreParenCasts();
    if (const auto* c = dyn_cast<CXXFunctionalCastExpr>(e)) return thread_x(c->getSubExpr());
    if (const auto* m = dyn_cast<MemberExpr>(e)) {
      const auto* ref = dyn_cast<DeclRefExpr>(m->getBase()->IgnoreParenImpCasts());
      const auto* v = ref != nullptr ? dyn_cast<VarDecl>(ref->getDecl()) : nullptr;
      return v != nullptr && v->hasGlobalStorage() && v->getName() == "threadIdx" &&
             m->getMemberDecl()->getName() == "x";
    }
    if (const auto* ref = dyn_cast<DeclRefExpr>(e)) {
      const auto* v = dyn_cast<VarDecl>(ref->getDecl());
      return v != nullptr && v->isLocalVarDecl() && !written(v) && v->hasInit() && v->getType()->isIntegerType() &&
             context.getTypeSize(v->getType()) >= 32 && recomputable(v) && thread_x(v->getInit());
    }
    return false;
  }

  // A grid-stride loop: for (T i = U + threadIdx.x; i < N; i += S) with U, N, S the block's own
  // values and i written by the step alone. Notes its parts in *it.
  void grid_stride(const ForStmt* f, item* it) {
    const auto* d = dyn_cast_or_null<DeclStmt>(f->getInit());
    const auto* i = d != nullptr && d->isSingleDecl() ? dyn_cast<VarDecl>(d->getSingleDecl()) : nullptr;
    // A signed index: an unsigned one may wrap back into range, which the masked trips would not
    // see as the thread's end. (A step that is not positive never ends a trip in either form.)
    if (i == nullptr || !i->getType()->isSignedIntegerType() || i->getInit() == nullptr) return;
    // The value before its conversion to T must be as wide as T: the sums then wrap alike.
    const Expr* init = i->getInit()->IgnoreParens();
    const uint64_t width = context.getTypeSize(i->getType());
    for (const auto* c = dyn_cast<CastExpr>(init); c != nullptr && c->getSubExpr()->getType()->isIntegerType() &&
                                                   context.getTypeSize(c->getSubExpr()->getType()) == width;
         c = dyn_cast<CastExpr>(init))
      init = c->getSubExpr()->IgnoreParens();
    if (!init->getType()->isIntegerType() || context.getTypeSize(init->getType()) != width) return;
    const Expr* first = nullptr;
    if (!thread_x(init)) {
      const auto* sum = dyn_cast<BinaryOperator>(init);
      if (sum == nullptr || sum->getOpcode() != BO_Add) return;
      if (thread_x(sum->getRHS()) && uniform(sum->getLHS()))
        first = sum->getLHS();
      else if (thread_x(sum->getLHS()) && uniform(sum->getRHS()))
        first = sum->getRHS();
      else
        return;
    }
    const auto* cond =
        dyn_cast_or_null<BinaryOperator>(f->getCond() != nullptr ? f->getCond()->IgnoreParens() : nullptr);
    if (cond == nullptr || cond->getOpcode() != BO_LT || variable_of(cond->getLHS()) != i || !uniform(cond->getRHS()))
      return;
    const Expr* step = nullptr;
    const Expr* inc = f->getInc() != nullptr ? f->getInc()->IgnoreParens() : nullptr;
    if (const auto* u = dyn_cast_or_null<UnaryOperator>(inc); u != nullptr && u->isIncrementOp()) {
      if (variable_of(u->getSubExpr()) != i) return;
    } else if (const auto* a = dyn_cast_or_null<CompoundAssignOperator>(inc);
               a != nullptr && a->getOpcode() == BO_AddAssign && variable_of(a->getLHS()) == i &&
               uniform(a->getRHS())) {
      step = a->getRHS();
    } else {
      return;
    }
    for (const Expr* w : writes_of(i))
      if (!within(w, f->getInc())) return;
    it->index = i;
    it->first = first;
    it->bound = cond->getRHS();
    it->step = step;
  }

  // A loop the thread loop may run in lockstep: a for or while whose body neither leaves it nor
  // the kernel.
  static bool lockstep_loop(const Stmt* s) {
    if (const auto* f = dyn_cast<ForStmt>(s)) {
      if (f->getConditionVariable() != nullptr || leaves(f->getBody()) || f->getCond() == nullptr) return false;
      if (const auto* d = dyn_cast_or_null<DeclStmt>(f->getInit())) {
        for (const Decl* decl : d->decls()) {
          const auto* v = dyn_cast<VarDecl>(decl);
          if (v == nullptr || !v->getType()->isScalarType() || v->getInit() == nullptr ||
              v->getInitStyle() != VarDecl::CInit)
            return false;
        }
      }
      return true;
    }
    if (const auto* w = dyn_cast<WhileStmt>(s)) return w->getConditionVariable() == nullptr && !leaves(w->getBody());
    return false;
  }

  // The statements of a compound the block runs: runs of thread code between the barriers and
  // the statements that hold barriers, which the block runs itself with their conditions.
  bool sequence(const std::vector<const Stmt*>& stmts, size_t end_of_last, bool barrier_level, std::vector<item>* out) {
    item current;
    auto flush = [&](size_t end) {
      if (current.stmts.empty()) return;
      current.end = end;
      current.kind = item::run;
      out->push_back(std::move(current));
      current = item{};
    };
    for (size_t i = 0; i < stmts.size(); ++i) {
      const Stmt* s = unwrap(stmts[i]);
      size_t begin = 0, end = 0;
      if (!range_of(s, &begin, &end)) return fail("a statement of it is written in a macro");
      if (const auto* d = dyn_cast<DeclStmt>(s); d != nullptr && static_declaration(d)) {
        // Made once, first; in a run's text it is left out.
        statics.push_back(d);
        if (!current.stmts.empty()) current.stmts.push_back(s);
        continue;
      }
      const auto* e = dyn_cast<Expr>(s);
      const auto warp = warp_statements.find(s);
      if ((e != nullptr && is_barrier_call(e)) ||
          (warp != warp_statements.end() && warp_operation(warp->second) == -1)) {
        flush(begin);
        item b;
        b.kind = item::sync;
        b.stmt = s;
        out->push_back(b);
        continue;
      }
      if (warp != warp_statements.end()) {
        // The lanes' operands first, each thread's; then the statement, with each thread's result.
        flush(begin);
        item x;
        x.kind = item::exchange;
        x.stmt = s;
        x.warp = warp->second;
        x.exchange_number = exchanges++;
        out->push_back(x);
        current.begin = begin;
        current.stmts.push_back(s);
        if (const auto* d = dyn_cast<DeclStmt>(s)) run_declarations.insert(d);
        continue;
      }
      if (barrier_level && e != nullptr && statement_of.count(e->IgnoreParens()) != 0) {
        if (const VarDecl* v = written_variable(e); v != nullptr && block_vars.count(v) != 0) {
          if (!uniform_statement_write(e->IgnoreParens()))
            return fail("the block's variable " + v->getName().str() + " is given a value that depends on the thread");
          flush(begin);
          block_statements.insert(e->IgnoreParens());
          item u;
          u.kind = item::block_statement;
          u.stmt = s;
          out->push_back(u);
          continue;
        }
      }
      if (splits(s)) {
        flush(begin);
        item structured;
        if (!structure(s, &structured)) return false;
        out->push_back(std::move(structured));
        continue;
      }
      if (current.stmts.empty()) current.begin = begin;
      current.stmts.push_back(s);
      if (const auto* d = dyn_cast<DeclStmt>(s)) run_declarations.insert(d);
    }
    flush(end_of_last);
    return true;
  }

  static const VarDecl* written_variable(const Expr* e) {
    e = e->IgnoreParens();
    if (const auto* b = dyn_cast<BinaryOperator>(e); b != nullptr && b->isAssignmentOp())
      return variable_of(b->getLHS());
    if (const auto* u = dyn_cast<UnaryOperator>(e); u != nullptr && u->isIncrementDecrementOp())
      return variable_of(u->getSubExpr());
    return nullptr;
  }

  static bool static_declaration(const DeclStmt* d) {
    for (const Decl* decl : d->decls())
      if (const auto* v = dyn_cast<VarDecl>(decl);
          v != nullptr && (v->isStaticLocal() || v->hasExternalStorage() || v->hasAttr<CUDASharedAttr>()))
        return true;
    return false;
  }

  // A run's loops that can leave the thread loop: the barrier-free ones whose trips all threads
  // share, and (in lockstep) those of each thread's own trips. Not in a run that returns: a thread
  // that returned must run nothing after.
  bool promote(std::vector<item>* items) {
    std::vector<item> out;
    for (item& it : *items) {
      if (it.kind != item::run) {
        if (!promote(&it.body) || !promote(&it.other)) return false;
        out.push_back(std::move(it));
        continue;
      }
      bool returns = false;
      for (const Stmt* s : it.stmts) returns = returns || holds_return(s);
      if (returns) {
        out.push_back(std::move(it));
        continue;
      }
      item current;
      auto flush = [&](size_t end) {
        if (current.stmts.empty()) return;
        current.end = end;
        out.push_back(std::move(current));
        current = item{};
      };
      for (size_t i = 0; i < it.stmts.size(); ++i) {
        const Stmt* s = unwrap(it.stmts[i]);
        size_t begin = 0, end = 0;
        range_of(s, &begin, &end);
        const auto* f = dyn_cast<ForStmt>(s);
        if (f != nullptr && written_out(f) && short_constant_loop(f)) {
          // Unrolled whole inside the thread loop: the thread loop around it vectorises, and each
          // thread's values stay in registers through it.
          size_t at = 0;
          if (offset(f->getBeginLoc(), &at)) rewrites.push_back({at, at, "_Pragma(\"GCC unroll 32\") "});
          if (current.stmts.empty()) current.begin = begin;
          current.stmts.push_back(it.stmts[i]);
          continue;
        }
        if (f != nullptr && written_out(f) && uniform_loop(f)) {
          flush(begin);
          item loop;
          loop.kind = item::loop;
          loop.stmt = s;
          if (!body_items(f->getBody(), false, &loop.body) || !promote(&loop.body)) return false;
          out.push_back(std::move(loop));
          continue;
        }
        if (lockstep_loop(s) && written_out(s)) {
          flush(begin);
          item loop;
          loop.kind = item::lockstep;
          loop.stmt = s;
          if (const auto* f = dyn_cast<ForStmt>(s)) grid_stride(f, &loop);
          out.push_back(std::move(loop));
          continue;
        }
        if (current.stmts.empty()) current.begin = begin;
        current.stmts.push_back(it.stmts[i]);
      }
      flush(it.end);
    }
    *items = std::move(out);
    return true;
  }

  // The items of a loop's or branch's body.
  bool body_items(const Stmt* body, bool barrier_level, std::vector<item>* out) {
    if (const auto* c = dyn_cast<CompoundStmt>(body)) {
      size_t end = 0;
      if (!offset(c->getRBracLoc(), &end)) return fail("a statement of it is written in a macro");
      std::vector<const Stmt*> stmts(c->body_begin(), c->body_end());
      return sequence(stmts, end, barrier_level, out);
    }
    size_t begin = 0, end = 0;
    if (!statement_range(body, &begin, &end)) return fail("a statement of it is written in a macro");
    return sequence({unwrap(body)}, end, barrier_level, out);
  }

  // A statement that holds a barrier, run by the block: a loop or branch whose condition every
  // thread evaluates alike, or a nested compound.
  bool structure(const Stmt* s, item* out) {
    out->stmt = s;
    if (!written_out(s)) return fail("a statement with a barrier is written in a macro");
    if (const auto* c = dyn_cast<CompoundStmt>(s)) {
      out->kind = item::nested;
      return body_items(c, true, &out->body);
    }
    if (const auto* f = dyn_cast<ForStmt>(s)) {
      out->kind = item::loop;
      if (f->getConditionVariable() != nullptr)
        return fail("a loop with a barrier declares a variable in its condition");
      std::vector<const VarDecl*> own;
      if (const Stmt* init = f->getInit()) {
        const auto* d = dyn_cast<DeclStmt>(init);
        if (d == nullptr) {
          if (const auto* e = dyn_cast<Expr>(init); e == nullptr || !init_is_uniform(e))
            return fail("a loop with a barrier starts from a value that depends on the thread");
        } else {
          for (const Decl* decl : d->decls()) {
            const auto* v = dyn_cast<VarDecl>(decl);
            if (v == nullptr || !uniform(v->getInit()))
              return fail("a loop with a barrier starts from a value that depends on the thread");
            own.push_back(v);
          }
        }
      }
      for (const VarDecl* v : own) block_vars.insert(v);
      for (const VarDecl* v : own)
        for (const Expr* w : writes_of(v))
          if (!within(w, f->getInc()))
            return fail("the variable " + v->getName().str() + " of a loop with a barrier changes in its body");
      if (!uniform(f->getCond()) ||
          (f->getInc() != nullptr && !steps_only(f->getInc(), own) && !inc_is_uniform(f->getInc())))
        return fail("a barrier in a loop whose trips depend on the thread");
      if (leaves(f->getBody())) return fail("a loop with a barrier is left early (break, continue or return)");
      return body_items(f->getBody(), true, &out->body);
    }
    if (const auto* w = dyn_cast<WhileStmt>(s)) {
      out->kind = item::loop;
      if (w->getConditionVariable() != nullptr || !uniform(w->getCond()))
        return fail("a barrier in a loop whose trips depend on the thread");
      if (leaves(w->getBody())) return fail("a loop with a barrier is left early (break, continue or return)");
      return body_items(w->getBody(), true, &out->body);
    }
    if (const auto* d = dyn_cast<DoStmt>(s)) {
      out->kind = item::loop;
      if (leaves(d->getBody())) return fail("a loop with a barrier is left early (break, continue or return)");
      // The condition first: the variables it makes the block's own are stepped in the body.
      if (!uniform(d->getCond())) return fail("a barrier in a loop whose trips depend on the thread");
      return body_items(d->getBody(), true, &out->body);
    }
    if (const auto* i = dyn_cast<IfStmt>(s)) {
      out->kind = item::branch;
      if (i->getInit() != nullptr || i->getConditionVariable() != nullptr || i->isConsteval())
        return fail("a barrier in a branch that declares a variable in its condition");
      if (!i->isConstexpr() && !uniform(i->getCond())) {
        // A condition of each thread's around warp operations alone (if (threadIdx.x < 32), the
        // first warp's reduction): its value kept per thread, and every thread loop inside it
        // runs the threads that took the branch (or, in the else branch, those that did not).
        bool barrier = false;
        for_each_descendant(i, [&](const Stmt* c) {
          if (const auto* e = dyn_cast<Expr>(c); e != nullptr && is_barrier_call(e)) barrier = true;
          return !barrier;
        });
        if (barrier) return fail("a barrier under a condition that depends on the thread");
        out->masked = true;
        out->mask_number = masks++;
        ++masked_depth;
        const bool ok = body_items(i->getThen(), false, &out->body) &&
                        (i->getElse() == nullptr || body_items(i->getElse(), false, &out->other));
        --masked_depth;
        return ok;
      }
      if (!body_items(i->getThen(), true, &out->body)) return false;
      if (i->getElse() != nullptr && !body_items(i->getElse(), true, &out->other)) return false;
      return true;
    }
    if (isa<SwitchStmt>(s)) return fail("a barrier in a switch");
    return fail("a barrier in a statement hostcu cannot split");
  }

  bool init_is_uniform(const Expr* e) {
    const VarDecl* v = written_variable(e);
    return v != nullptr && block_vars.count(v) != 0 && uniform_statement_write(e->IgnoreParens());
  }
  bool inc_is_uniform(const Expr* e) {
    const VarDecl* v = written_variable(e);
    if (v == nullptr || block_vars.count(v) == 0) return false;
    if (const auto* b = dyn_cast<BinaryOperator>(e->IgnoreParens())) return uniform(b->getRHS());
    return true;
  }

  // --- thread loops and their variables --------------------------------------------------------

  void number(std::vector<item>& items) {
    for (item& it : items) {
      if (it.kind == item::run || it.kind == item::exchange) {
        it.lambda = lambdas++;
      } else if (it.kind == item::branch && it.masked) {
        it.init_lambda = lambdas++;
      } else if (it.kind == item::lockstep && it.index != nullptr) {
        it.stride_lambda = lambdas++;
      } else if (it.kind == item::lockstep) {
        it.init_lambda = lambdas++;
        it.lambda = lambdas++;
      }
      number(it.body);
      number(it.other);
    }
  }

  // The locals each thread loop declares at its top level (those of its run's statements and a
  // lockstep loop's header), then every thread loop's uses of the others: those are kept per
  // thread.
  void declare(const std::vector<item>& items) {
    for (const item& it : items) {
      if (it.kind == item::run) {
        for (const Stmt* s : it.stmts)
          if (const auto* d = dyn_cast<DeclStmt>(s); d != nullptr && hoisted.count(d) == 0 && !static_declaration(d)) {
            for (const Decl* decl : d->decls())
              if (const auto* v = dyn_cast<VarDecl>(decl)) declared_in[v] = it.lambda;
          }
      } else if (it.kind == item::lockstep && it.index == nullptr) {
        if (const auto* f = dyn_cast<ForStmt>(it.stmt))
          if (const auto* d = dyn_cast_or_null<DeclStmt>(f->getInit()))
            for (const Decl* decl : d->decls())
              if (const auto* v = dyn_cast<VarDecl>(decl)) declared_in[v] = it.init_lambda;
      }
      declare(it.body);
      declare(it.other);
    }
  }

  // v, and the locals its value is made of, computed again in the thread loop lambda.
  std::vector<std::set<const VarDecl*>> recompute_in;
  std::set<const VarDecl*> recomputed;
  void add_recompute(int lambda, const VarDecl* v) {
    if (!recompute_in[size_t(lambda)].insert(v).second) return;
    recomputed.insert(v);
    for_each_descendant(v->getInit(), [&](const Stmt* c) {
      if (const auto* ref = dyn_cast<DeclRefExpr>(c))
        if (const auto* u = dyn_cast<VarDecl>(ref->getDecl());
            u != nullptr && u->isLocalVarDecl() && block_vars.count(u) == 0 && declared_in.count(u) != 0)
          add_recompute(lambda, u);
      return true;
    });
  }

  void uses_in(const Stmt* s, int lambda) {
    auto use = [&](const Stmt* c) {
      if (const auto* ref = dyn_cast<DeclRefExpr>(c))
        if (const auto* v = dyn_cast<VarDecl>(ref->getDecl())) {
          const auto at = declared_in.find(v);
          // A value every thread computes alike, never written, is the block's rather than each
          // thread's.
          if (at != declared_in.end() && at->second != lambda && at->second >= 0 && !written(v) &&
              declaration_of.count(v) != 0 && run_declarations.count(declaration_of[v]) != 0 && hoist(v))
            declared_in.erase(v);
          else if (at != declared_in.end() && at->second != lambda && at->second >= 0 && recomputable(v))
            add_recompute(lambda, v);
          else if (at != declared_in.end() && at->second != lambda) {
            per_thread.insert(v);
            used_in[size_t(lambda)].insert(v);
          }
          if (const auto* p = dyn_cast<ParmVarDecl>(v); p != nullptr && written_params.count(p) != 0)
            used_in[size_t(lambda)].insert(v);
        }
      if (isa<CallExpr>(c) || isa<CXXConstructExpr>(c)) {
        const FunctionDecl* f = callee_of(c);
        if ((f != nullptr || isa<CallExpr>(c)) && reach.reads_index(f, sm)) calls_reading_index[size_t(lambda)] = true;
      }
      return true;
    };
    if (use(s)) for_each_descendant(s, use);
  }

  void find_uses(const std::vector<item>& items) {
    for (const item& it : items) {
      if (it.kind == item::run) {
        for (const Stmt* s : it.stmts) uses_in(s, it.lambda);
      } else if (it.kind == item::exchange) {
        for (const Expr* a : it.warp->arguments())
          if (!isa<CXXDefaultArgExpr>(a)) uses_in(a, it.lambda);
      } else if (it.kind == item::branch && it.masked) {
        uses_in(cast<IfStmt>(it.stmt)->getCond(), it.init_lambda);
      } else if (it.kind == item::lockstep && it.index != nullptr) {
        // The strided trips declare the index themselves.
        uses_in(cast<ForStmt>(it.stmt)->getBody(), it.stride_lambda);
        used_in[size_t(it.stride_lambda)].erase(it.index);
        recompute_in[size_t(it.stride_lambda)].erase(it.index);
      } else if (it.kind == item::lockstep) {
        if (const auto* f = dyn_cast<ForStmt>(it.stmt)) {
          if (f->getInit() != nullptr) uses_in(f->getInit(), it.init_lambda);
          uses_in(f->getCond(), it.lambda);
          if (f->getInc() != nullptr) uses_in(f->getInc(), it.lambda);
          uses_in(f->getBody(), it.lambda);
          // The loop's own variable lives from the first thread loop to the trips'.
          if (const auto* d = dyn_cast_or_null<DeclStmt>(f->getInit()))
            for (const Decl* decl : d->decls())
              if (const auto* v = dyn_cast<VarDecl>(decl)) {
                per_thread.insert(v);
                used_in[size_t(it.lambda)].insert(v);
              }
        } else if (const auto* w = dyn_cast<WhileStmt>(it.stmt)) {
          uses_in(w->getCond(), it.lambda);
          uses_in(w->getBody(), it.lambda);
        }
      }
      find_uses(it.body);
      find_uses(it.other);
    }
  }

  // --- writing --------------------------------------------------------------------------------

  std::map<const VarDecl*, std::string> slot_name;
  std::string out;

  std::string line_directive(size_t at) {
    const int line = 1 + int(std::count(text.begin(), text.begin() + std::ptrdiff_t(at), '\n'));
    std::string quoted = "\"";
    for (char c : source.path) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    return "\n#line " + std::to_string(line) + " " + quoted + "\"\n";
  }

  // [begin, end) of the file as the device code reads it (the file's other edits applied) with
  // replacements of whole statements, and lines kept.
  std::vector<edit> rewrites;  // the compiled form's own changes of calls (see shared_atomics)

  std::string copy(size_t begin, size_t end, const std::vector<edit>& replacements = {}) {
    std::vector<edit> all;
    for (const edit& e : source.edits)
      if (e.begin >= begin && e.end <= end && e.role == edit_role::replace) all.push_back(e);
    for (const edit& e : rewrites)
      if (e.begin >= begin && e.end <= end) all.push_back(e);
    for (const edit& r : replacements) {
      all.erase(
          std::remove_if(all.begin(), all.end(), [&](const edit& e) { return e.begin >= r.begin && e.end <= r.end; }),
          all.end());
      all.push_back(r);
    }
    std::sort(all.begin(), all.end(), [](const edit& a, const edit& b) { return a.begin < b.begin; });
    std::string s;
    size_t at = begin;
    for (const edit& e : all) {
      if (e.begin < at) continue;
      s.append(text, at, e.begin - at);
      s += e.text;
      const auto lines = [&](const std::string& t, size_t a, size_t b) {
        return std::count(t.begin() + std::ptrdiff_t(a), t.begin() + std::ptrdiff_t(b), '\n');
      };
      const auto lost = lines(text, e.begin, e.end) - lines(e.text, 0, e.text.size());
      if (lost > 0) s.append(size_t(lost), '\n');
      if (lost < 0) s += line_directive(e.end);
      at = e.end;
    }
    s.append(text, at, end - at);
    return s;
  }

  std::string expression(const Expr* e) {
    size_t b = 0, en = 0;
    range_of(e, &b, &en);
    return copy(b, en);
  }

  std::string type_text(const VarDecl* v) {
    QualType t = v->getType().getUnqualifiedType();
    PrintingPolicy policy(context.getLangOpts());
    policy.SuppressTagKeyword = true;
    if (t->isDependentType()) return t.getAsString(policy);
    return TypeName::getFullyQualifiedName(t, context, policy, true);
  }

  std::vector<const VarDecl*> in_declaration_order(const std::set<const VarDecl*>& vars) {
    std::vector<const VarDecl*> ordered(vars.begin(), vars.end());
    std::sort(ordered.begin(), ordered.end(), [&](const VarDecl* a, const VarDecl* b) {
      size_t x = 0, y = 0;
      offset(a->getLocation(), &x);
      offset(b->getLocation(), &y);
      return x < y;
    });
    return ordered;
  }

  std::string slot_of(const VarDecl* v) {
    auto at = slot_name.find(v);
    if (at != slot_name.end()) return at->second;
    std::string name = "vv_hostcu_slot_" + std::to_string(slot_name.size());
    name.append("_").append(v->getName().str());
    slot_name[v] = name;
    return name;
  }

  // A declaration of per-thread variables, bound to their thread's elements.
  bool slot_declaration(const DeclStmt* d, edit* r) {
    size_t begin = 0, end = 0;
    if (!range_of(d, &begin, &end)) return fail("a declaration of it is written in a macro");
    std::string s;
    for (const Decl* decl : d->decls()) {
      const auto* v = dyn_cast<VarDecl>(decl);
      if (v == nullptr) return fail("a declaration that lives across a barrier is no variable's");
      const std::string name = v->getName().str();
      if (per_thread.count(v) == 0) {
        // A variable of the same declaration that no other region uses: declared as it was.
        size_t name_end = 0, var_end = 0;
        if (!token_end(v->getLocation(), &name_end) || !token_end(v->getEndLoc(), &var_end))
          return fail("a declaration of it is written in a macro");
        if (v->getType()->isReferenceType() || v->getType()->isArrayType() ||
            type_text(v).find("auto") != std::string::npos)
          return fail("a declaration beside a variable that lives across a barrier declares " + name +
                      ", whose type hostcu cannot name");
        s.append(type_text(v)).append(" ").append(name).append(copy(name_end, var_end));
        s.append("; (void)").append(name).append("; ");
        continue;
      }
      const std::string slot = slot_of(v) + "[vv_hostcu_thread]";
      if (v->getType()->isReferenceType()) return fail("the reference " + name + " lives across a barrier");
      if (!v->hasInit() || isa<CXXConstructExpr>(v->getInit()->IgnoreImplicit())) {
        const auto* construct = v->hasInit() ? dyn_cast<CXXConstructExpr>(v->getInit()->IgnoreImplicit()) : nullptr;
        if (construct != nullptr && construct->getNumArgs() > 0)
          return fail("the variable " + name + ", built by a constructor, lives across a barrier");
        s.append("auto& ").append(name).append(" = ").append(slot).append("; (void)").append(name).append("; ");
        continue;
      }
      if (v->getType()->isArrayType()) return fail("the initialised array " + name + " lives across a barrier");
      if (v->getInitStyle() == VarDecl::CInit) {
        s.append("auto& ").append(name).append(" = (").append(slot).append(" = ").append(expression(v->getInit()));
        s.append("); (void)").append(name).append("; ");
      } else {
        // T x(a) or T x{a}: the value made as written.
        size_t name_end = 0, var_end = 0;
        if (!token_end(v->getLocation(), &name_end) || !token_end(v->getEndLoc(), &var_end))
          return fail("a declaration of it is written in a macro");
        s.append("auto& ").append(name).append(" = (").append(slot).append(" = ::hostgpu::detail::as_type<");
        s.append(type_text(v))
            .append(">")
            .append(copy(name_end, var_end))
            .append("); (void)")
            .append(name)
            .append("; ");
      }
    }
    *r = edit{begin, end, s};
    return true;
  }

  // A run of nothing but the block's own declarations and shared variables has no thread loop.
  bool thread_free(const item& it) {
    for (const Stmt* s : it.stmts) {
      const auto* d = dyn_cast<DeclStmt>(s);
      if (d == nullptr || (hoisted.count(d) == 0 && !static_declaration(d))) return false;
    }
    return true;
  }

  bool write_run(const item& it) {
    std::vector<edit> replacements;
    // The block's own declarations, made before its threads run.
    for (const Stmt* s : it.stmts) {
      const auto* d = dyn_cast<DeclStmt>(s);
      if (d == nullptr) continue;
      size_t begin = 0, end = 0;
      range_of(d, &begin, &end);
      if (hoisted.count(d) != 0) {
        out += line_directive(begin) + copy(begin, end) + "\n";
        replacements.push_back({begin, end, ""});
      } else if (static_declaration(d)) {
        replacements.push_back({begin, end, ""});
      } else {
        bool kept = false;
        for (const Decl* decl : d->decls())
          if (const auto* v = dyn_cast<VarDecl>(decl); v != nullptr && per_thread.count(v) != 0) kept = true;
        if (kept) {
          edit r;
          if (!slot_declaration(d, &r)) return false;
          replacements.push_back(r);
        } else {
          // Used, perhaps, only by the regions that compute it again.
          std::string unused;
          for (const Decl* decl : d->decls())
            if (const auto* v = dyn_cast<VarDecl>(decl); v != nullptr && recomputed.count(v) != 0)
              unused += " (void)" + v->getName().str() + ";";
          if (!unused.empty()) replacements.push_back({end, end, unused});
        }
      }
    }
    if (thread_free(it)) return true;
    open_thread_loop(it.lambda);
    out += line_directive(it.begin) + copy(it.begin, it.end, replacements) + "\n});\n";
    return true;
  }

  void open_thread_loop(int lambda) {
    out += "::hostgpu::detail::for_each_thread<";
    out += calls_reading_index[size_t(lambda)] ? "true" : "false";
    out +=
        ">(vv_hostcu_block, [&](const ::uint3 threadIdx, const ::size_t vv_hostcu_thread)"
        " __attribute__((always_inline)) {"
        " (void)threadIdx; (void)vv_hostcu_thread;";
    for (const std::string& skip : mask_stack) out += " if (" + skip + ") return;";
    for (const VarDecl* v : used_in[size_t(lambda)])
      if (declared_in.count(v) == 0 || declared_in[v] != lambda)
        out += " auto& " + v->getName().str() + " = " + slot_of(v) + "[vv_hostcu_thread]; (void)" + v->getName().str() +
               ";";
    // Values of the thread's indices computed again, in the order they were declared: cheaper than
    // a load, and they keep threadIdx.x the loop's index where the compiler can see it.
    for (const VarDecl* v : in_declaration_order(recompute_in[size_t(lambda)])) {
      const std::string name = v->getName().str();
      out.append(" const ")
          .append(type_text(v))
          .append(" ")
          .append(name)
          .append(" = ")
          .append(expression(v->getInit()));
      out.append("; (void)").append(name).append(";");
    }
  }

  // Atomics on the block's shared memory become plain read-modify-writes: in a compiled block the
  // block's threads take turns on one CPU thread, and no other block reaches its shared memory.
  static bool shared_address(const Expr* e) {
    e = e->IgnoreParenImpCasts();
    if (const auto* u = dyn_cast<UnaryOperator>(e); u != nullptr && u->getOpcode() == UO_AddrOf) {
      e = u->getSubExpr()->IgnoreParenImpCasts();
      for (;;) {
        if (const auto* a = dyn_cast<ArraySubscriptExpr>(e))
          e = a->getBase()->IgnoreParenImpCasts();
        else if (const auto* m = dyn_cast<MemberExpr>(e); m != nullptr && !m->isArrow())
          e = m->getBase()->IgnoreParenImpCasts();
        else
          break;
      }
    } else if (const auto* b = dyn_cast<BinaryOperator>(e); b != nullptr && b->getOpcode() == BO_Add) {
      e = b->getLHS()->getType()->isPointerType() ? b->getLHS()->IgnoreParenImpCasts()
                                                  : b->getRHS()->IgnoreParenImpCasts();
    }
    const auto* ref = dyn_cast<DeclRefExpr>(e);
    const auto* v = ref != nullptr ? dyn_cast<VarDecl>(ref->getDecl()) : nullptr;
    return v != nullptr && v->hasAttr<CUDASharedAttr>();
  }

  void shared_atomics(const Stmt* body) {
    static const std::map<std::string, std::string> plain{
        {"atomicAdd", "add"}, {"atomicSub", "sub"}, {"atomicMin", "min"}, {"atomicMax", "max"},
        {"atomicAnd", "and"}, {"atomicOr", "or"},   {"atomicXor", "xor"}};
    for_each_descendant(body, [&](const Stmt* c) {
      const auto* call = dyn_cast<CallExpr>(c);
      if (call == nullptr || call->getNumArgs() != 2 || !shared_address(call->getArg(0))) return true;
      const Expr* callee = call->getCallee()->IgnoreParenImpCasts();
      std::string name;
      SourceLocation at;
      if (const auto* ref = dyn_cast<DeclRefExpr>(callee); ref != nullptr && !ref->hasQualifier())
        name = ref->getNameInfo().getAsString(), at = ref->getLocation();
      else if (const auto* lookup = dyn_cast<UnresolvedLookupExpr>(callee);
               lookup != nullptr && !lookup->getQualifier())
        name = lookup->getName().getAsString(), at = lookup->getNameLoc();
      const auto op = plain.find(name);
      size_t b = 0;
      if (op == plain.end() || at.isMacroID() || !offset(at, &b)) return true;
      rewrites.push_back({b, b + name.size(), "::hostgpu::detail::shared_atomic_" + op->second});
      return true;
    });
  }

  // The lanes' operands of a warp operation, each thread's in its exchange arrays; the operation
  // itself in the statement after becomes the lookup of the thread's result there.
  std::string argument(const CallExpr* call, unsigned i, const std::string& otherwise) {
    if (i >= call->getNumArgs() || isa<CXXDefaultArgExpr>(call->getArg(i))) return otherwise;
    return "(" + expression(call->getArg(i)) + ")";
  }

  bool write_exchange(const item& it) {
    const CallExpr* call = it.warp;
    const int op = warp_operation(call);
    const std::string n = std::to_string(it.exchange_number);
    const std::string xv = "vv_hostcu_xv_" + n, xa = "vv_hostcu_xa_" + n, xm = "vv_hostcu_xm_" + n;
    const bool vote = op >= 5;
    const std::string value = argument(call, 1, "0");
    if (!mask_stack.empty()) {
      // Lanes that skip the branch give no mask: those the operation waits for are seen missing.
      out += "for (unsigned vv_hostcu_t = 0; vv_hostcu_t < vv_hostcu_block.count; ++vv_hostcu_t) " + xm +
             "[vv_hostcu_t] = 0;\n";
    }
    open_thread_loop(it.lambda);
    out += " " + xm + "[vv_hostcu_thread] = static_cast<unsigned>" + argument(call, 0, "0xFFFFFFFFu") + "; ";
    out +=
        xv + "[vv_hostcu_thread] = " +
        (vote ? "static_cast<unsigned long long>(" + value + " != 0)" : "::hostgpu::detail::to_bits(" + value + ")") +
        "; ";
    out += xa + "[vv_hostcu_thread] = " + (vote ? std::string("0") : "static_cast<int>" + argument(call, 2, "0")) +
           ";\n});\n";
    const std::string width = vote ? "32" : argument(call, 3, "32");
    const std::string result = "::hostgpu::detail::compiled_warp(" + std::string(warp_op_names[op]) + ", " + xv + ", " +
                               xa + ", " + xm + ", vv_hostcu_thread, vv_hostcu_block.count, " + width + ")";
    std::string replacement;
    if (op == 5)
      replacement = "static_cast<unsigned>(" + result + ")";
    else if (vote)
      replacement = "static_cast<int>(" + result + ")";
    else
      replacement = "::hostgpu::detail::from_bits<std::decay_t<decltype(" + value + ")>>(" + result + ")";
    size_t b = 0, e = 0;
    if (!offset(call->getBeginLoc(), &b) || !token_end(call->getRParenLoc(), &e))
      return fail("a warp operation of it is written in a macro");
    rewrites.push_back({b, e, replacement});
    return true;
  }

  bool write_strided(const item& it) {
    const auto* f = cast<ForStmt>(it.stmt);
    const std::string type = type_text(it.index), name = it.index->getName().str();
    const std::string step = it.step != nullptr ? "(" + expression(it.step) + ")" : "1";
    const std::string bound = "(" + expression(it.bound) + ")";
    const std::string first = it.first != nullptr ? "(" + expression(it.first) + ")" : "0";
    size_t b = 0, e = 0;
    if (!statement_range(f->getBody(), &b, &e)) return fail("a statement of it is written in a macro");
    const std::string body = line_directive(b) + "{" + copy(b, e) + "}";
    const std::string as_type = "static_cast<" + type + ">";
    const std::string index = " const " + type + " " + name + " = " + as_type + "(vv_hostcu_base";
    const std::string thread = " + " + as_type + "(threadIdx.x)); (void)" + name + ";";
    out += "for (" + type + " vv_hostcu_base = " + as_type + "(" + first + "); vv_hostcu_base < " + bound +
           "; vv_hostcu_base += " + step + ") {\n";
    // kTripsAtOnce trips of every thread in range: one thread loop runs them, each thread its trips
    // in order, so that as many pieces of memory are on their way at once, and with no test, so
    // that the compiler can vectorise it. (The sum is checked without overflow.)
    out += "if (static_cast<__int128>(vv_hostcu_base) + " + std::to_string(kTripsAtOnce - 1) +
           " * static_cast<__int128>" + step +
           " + static_cast<__int128>(vv_hostcu_block.shape.x - 1) < static_cast<__int128>" + bound + ") {\n";
    open_thread_loop(it.stride_lambda);
    for (int k = 0; k < kTripsAtOnce; ++k) {
      out.append("{").append(index);
      if (k != 0) out.append(" + ").append(std::to_string(k)).append(" * ").append(step);
      out.append(thread).append(body).append("}\n");
    }
    out += "});\nvv_hostcu_base += " + std::to_string(kTripsAtOnce - 1) + " * " + step + ";\n";
    out += "} else if (" + as_type + "(vv_hostcu_base + " + as_type + "(vv_hostcu_block.shape.x - 1)) < " + bound +
           ") {\n";
    open_thread_loop(it.stride_lambda);
    out += index + thread + body + "\n});\n} else {\n";
    open_thread_loop(it.stride_lambda);
    out += " const " + type + " " + name + " = " + as_type + "(vv_hostcu_base + " + as_type + "(threadIdx.x)); if (" +
           name + " < " + bound + ")" + body + "\n});\n}\n}\n";
    return true;
  }

  bool write_lockstep(const item& it) {
    const Stmt* cond = nullptr;
    const Stmt* inc = nullptr;
    const Stmt* body = nullptr;
    if (const auto* f = dyn_cast<ForStmt>(it.stmt)) {
      cond = f->getCond();
      inc = f->getInc();
      body = f->getBody();
      open_thread_loop(it.init_lambda);
      if (const Stmt* init = f->getInit()) {
        size_t b = 0, e = 0;
        if (!range_of(init, &b, &e)) return fail("a statement of it is written in a macro");
        if (const auto* d = dyn_cast<DeclStmt>(init)) {
          edit r;
          if (!slot_declaration(d, &r)) return false;
          out += line_directive(b) + r.text;
        } else {
          out += line_directive(b) + copy(b, e) + ";";
        }
      }
    } else {
      const auto* w = cast<WhileStmt>(it.stmt);
      cond = w->getCond();
      body = w->getBody();
      open_thread_loop(it.init_lambda);
    }
    out += " vv_hostcu_done[vv_hostcu_thread] = false;\n});\n";
    out += "for (bool vv_hostcu_more = true; vv_hostcu_more;) { vv_hostcu_more = false;\n";
    open_thread_loop(it.lambda);
    out += " if (vv_hostcu_done[vv_hostcu_thread]) return;";
    size_t b = 0, e = 0;
    range_of(cond, &b, &e);
    out += line_directive(b) + "if (!(" + copy(b, e) + ")) { vv_hostcu_done[vv_hostcu_thread] = true; return; }";
    size_t bb = 0, be = 0;
    if (!statement_range(body, &bb, &be)) return fail("a statement of it is written in a macro");
    out += line_directive(bb) + "{" + copy(bb, be) + "}";
    if (inc != nullptr) {
      range_of(inc, &b, &e);
      out += line_directive(b) + copy(b, e) + ";";
    }
    out += " vv_hostcu_more = true;\n});\n}\n";
    needs_done = true;
    return true;
  }
  bool needs_done = false;

  // The header of a statement up to its body: for (...), while (...), if (...).
  std::string header(const Stmt* s, SourceLocation rparen) {
    size_t b = 0, e = 0;
    offset(s->getBeginLoc(), &b);
    token_end(rparen, &e);
    return line_directive(b) + copy(b, e);
  }

  bool write(const std::vector<item>& items) {
    for (const item& it : items) {
      switch (it.kind) {
        case item::run:
          if (!write_run(it)) return false;
          break;
        case item::sync:
          break;
        case item::exchange:
          if (!write_exchange(it)) return false;
          break;
        case item::block_statement: {
          size_t b = 0, e = 0;
          statement_range(it.stmt, &b, &e);
          out += line_directive(b) + copy(b, e) + "\n";
          break;
        }
        case item::nested:
          out += "{\n";
          if (!write(it.body)) return false;
          out += "}\n";
          break;
        case item::lockstep:
          if (!(it.index != nullptr ? write_strided(it) : write_lockstep(it))) return false;
          break;
        case item::loop:
          if (const auto* f = dyn_cast<ForStmt>(it.stmt)) {
            out += header(f, f->getRParenLoc()) + " {\n";
          } else if (const auto* w = dyn_cast<WhileStmt>(it.stmt)) {
            out += header(w, w->getRParenLoc()) + " {\n";
          } else {
            out += "do {\n";
          }
          if (!write(it.body)) return false;
          if (const auto* d = dyn_cast<DoStmt>(it.stmt)) {
            size_t b = 0, e = 0;
            offset(d->getWhileLoc(), &b);
            token_end(d->getRParenLoc(), &e);
            out += "} " + line_directive(b) + copy(b, e) + ";\n";
          } else {
            out += "}\n";
          }
          break;
        case item::branch: {
          const auto* i = cast<IfStmt>(it.stmt);
          if (it.masked) {
            const std::string flag = "vv_hostcu_if_" + std::to_string(it.mask_number) + "[vv_hostcu_thread]";
            open_thread_loop(it.init_lambda);
            out += " " + flag + " = static_cast<bool>(" + expression(i->getCond()) + ");\n});\n";
            mask_stack.push_back("!" + flag);
            const bool ok = write(it.body);
            mask_stack.back() = flag;
            const bool other = ok && write(it.other);
            mask_stack.pop_back();
            if (!other) return false;
            break;
          }
          out += header(i, i->getRParenLoc()) + " {\n";
          if (!write(it.body)) return false;
          out += "}";
          if (i->getElse() != nullptr) {
            out += " else {\n";
            if (!write(it.other)) return false;
            out += "}";
          }
          out += "\n";
          break;
        }
      }
    }
    return true;
  }

  std::string describe(const std::vector<item>& items) {
    std::string s;
    for (const item& it : items) {
      if (it.kind == item::run && thread_free(it)) continue;
      if (!s.empty()) s += " | ";
      switch (it.kind) {
        case item::run:
          s += "threads";
          break;
        case item::sync:
          s += "sync";
          break;
        case item::exchange:
          s += "warp";
          break;
        case item::block_statement:
          s += "block";
          break;
        case item::nested:
          s += "{ " + describe(it.body) + " }";
          break;
        case item::lockstep:
          s += it.index != nullptr ? "strided" : "lockstep";
          break;
        case item::loop:
          s += std::string(isa<DoStmt>(it.stmt)      ? "do"
                           : isa<WhileStmt>(it.stmt) ? "while"
                                                     : "for") +
               " { " + describe(it.body) + " }";
          break;
        case item::branch:
          s += std::string(it.masked ? "masked " : "") + "if { " + describe(it.body) + " }";
          if (!it.other.empty()) s += " else { " + describe(it.other) + " }";
          break;
      }
    }
    return s;
  }

  // Returns are left to the last thread loop of the body: a thread that returned must not run
  // another region.
  bool returns_last(const std::vector<item>& top) {
    std::vector<const ReturnStmt*> returns;
    for_each_descendant(kernel.getBody(), [&](const Stmt* s) {
      if (const auto* r = dyn_cast<ReturnStmt>(s)) returns.push_back(r);
      return !isa<LambdaExpr>(s);
    });
    if (returns.empty()) return true;
    if (top.empty() || top.back().kind != item::run) return fail("it returns before a barrier");
    for (const ReturnStmt* r : returns) {
      size_t at = 0;
      if (!offset(r->getBeginLoc(), &at) || at < top.back().begin || at >= top.back().end)
        return fail("it returns before a barrier");
    }
    return true;
  }

  compiled_kernel run() {
    compiled_kernel result;
    const auto* body = dyn_cast_or_null<CompoundStmt>(kernel.getBody());
    if (body == nullptr) return failed("it has no body");
    size_t body_begin = 0, body_end = 0;
    if (!offset(body->getLBracLoc(), &body_begin) || !offset(body->getRBracLoc(), &body_end))
      return failed("its body is written in a macro");
    // Preprocessor lines other than nvcc's loop hints would be copied apart from what they govern.
    for (size_t at = text.find('#', body_begin); at < body_end; at = text.find('#', at + 1)) {
      size_t line_start = text.rfind('\n', at);
      line_start = line_start == std::string::npos ? 0 : line_start + 1;
      if (text.find_first_not_of(" \t", line_start) != at) continue;
      const size_t word = text.find_first_not_of(" \t", at + 1);
      if (text.compare(word, 6, "pragma") != 0) return failed("a preprocessor directive in its body");
    }
    find_warp_statements(body);
    // What its calls reach, in every instantiation of a template.
    if (!screen(body, true)) return failed(reason);
    if (const FunctionTemplateDecl* t = kernel.getDescribedFunctionTemplate())
      for (const FunctionDecl* instance : t->specializations())
        if (instance->getBody() != nullptr && !screen(instance->getBody(), false)) return failed(reason);
    for (const ParmVarDecl* p : kernel.parameters())
      if (written(p)) {
        if (p->getName().empty() || p->getType()->isReferenceType() || p->getType()->isArrayType())
          return failed("a parameter written in it is no plain value");
        written_params.insert(p);
      }
    std::vector<const Stmt*> path;
    find_barriers(body, path);
    index_declarations(body);
    std::vector<item> top;
    std::vector<const Stmt*> stmts(body->body_begin(), body->body_end());
    if (!sequence(stmts, body_end, true, &top) || !returns_last(top) || !promote(&top)) return failed(reason);
    // A variable the block holds changes only where the block runs a statement once.
    for (const DeclStmt* d : hoisted)
      for (const Decl* decl : d->decls())
        if (const auto* v = dyn_cast<VarDecl>(decl))
          for (const Expr* w : writes_of(v))
            if (block_statements.count(w) == 0)
              return failed("the block's variable " + v->getName().str() + " changes in thread code");
    late = true;
    number(top);
    used_in.assign(size_t(lambdas), {});
    recompute_in.assign(size_t(lambdas), {});
    calls_reading_index.assign(size_t(lambdas), false);
    declare(top);
    for (const ParmVarDecl* p : written_params) declared_in[p] = -1, per_thread.insert(p);
    find_uses(top);
    for (const VarDecl* v : per_thread) {
      const std::string t = type_text(v);
      if (t.find("auto") != std::string::npos || t.find("(lambda") != std::string::npos ||
          t.find("(anonymous") != std::string::npos || t.find("(unnamed") != std::string::npos)
        return failed("the variable " + v->getName().str() + " lives across a barrier with a type hostcu cannot name");
      if (v->isStaticLocal()) return failed("a static variable is used across a barrier");
    }
    std::set<std::string> static_names;
    for (const DeclStmt* d : statics)
      for (const Decl* decl : d->decls())
        if (const auto* v = dyn_cast<VarDecl>(decl); v != nullptr && !static_names.insert(v->getName().str()).second)
          return failed("two of its shared or static variables have one name");
    // Named in the order they are declared, whatever their addresses.
    const std::vector<const VarDecl*> slots = in_declaration_order(per_thread);
    for (const VarDecl* v : slots) slot_of(v);
    shared_atomics(body);
    // The body.
    std::string body_text;
    std::swap(out, body_text);
    if (!write(top)) return failed(reason);
    std::swap(out, body_text);
    // The signature: the kernel's, renamed, its written parameters renamed too.
    const Decl* first = kernel.getDescribedFunctionTemplate() != nullptr
                            ? static_cast<const Decl*>(kernel.getDescribedFunctionTemplate())
                            : static_cast<const Decl*>(&kernel);
    size_t sig_begin = 0, name_at = 0;
    if (!offset(first->getBeginLoc(), &sig_begin) || !offset(kernel.getLocation(), &name_at))
      return failed("its declaration is written in a macro");
    std::vector<edit> renames{{name_at, name_at + kernel.getName().size(), block_form_name(kernel.getName().str())}};
    for (const ParmVarDecl* p : written_params) {
      size_t at = 0;
      if (!offset(p->getLocation(), &at)) return failed("its declaration is written in a macro");
      renames.push_back({at, at + p->getName().size(), "vv_hostcu_param_" + p->getName().str()});
    }
    std::string s = "\n#define __CUDA_ARCH__ " + std::to_string(cuda_arch) + line_directive(sig_begin);
    s += copy(sig_begin, body_begin, renames) + "{\n";
    s += "const ::hostgpu::detail::block_threads& vv_hostcu_block = ::hostgpu::detail::running_block();\n"
         "(void)vv_hostcu_block;\n";
    // The block's indices, constant through it: locals, which the thread loops need not reload.
    s += "const ::uint3 blockIdx = ::blockIdx; const ::dim3 blockDim = ::blockDim, gridDim = ::gridDim;\n"
         "(void)blockIdx; (void)blockDim; (void)gridDim;\n";
    for (const DeclStmt* d : statics) {
      size_t b = 0, e = 0;
      range_of(d, &b, &e);
      bool dynamic = false;
      for (const Decl* decl : d->decls())
        if (const auto* v = dyn_cast<VarDecl>(decl); v != nullptr && v->hasExternalStorage()) dynamic = true;
      if (dynamic) {
        // extern __shared__ T name[]: the block's dynamic shared memory, as the kernel's view has it.
        const auto* v = cast<VarDecl>(d->getSingleDecl());
        const IncompleteArrayType* array = context.getAsIncompleteArrayType(v->getType());
        if (array == nullptr || !d->isSingleDecl()) return failed("an extern shared declaration hostcu cannot place");
        PrintingPolicy policy(context.getLangOpts());
        const std::string element = array->getElementType().getAsString(policy);
        s.append(line_directive(b)).append(element).append("* const ").append(v->getName().str());
        s.append(" = static_cast<").append(element).append("*>(::hostgpu::dynamic_shared_memory());\n");
      } else {
        // Renamed, and reached through a reference taken once: the thread loops then address it
        // from a register, as the compiler's vectoriser needs, not through the thread pointer.
        std::vector<edit> renamed;
        std::string references;
        for (const Decl* decl : d->decls()) {
          const auto* v = dyn_cast<VarDecl>(decl);
          size_t at = 0;
          if (v == nullptr || v->getLocation().isMacroID() || !offset(v->getLocation(), &at))
            return failed("a shared variable is declared through a macro");
          const std::string name = v->getName().str();
          renamed.push_back({at, at + name.size(), "vv_hostcu_static_" + name});
          references.append("auto& ").append(name).append(" = ::hostgpu::detail::plain_address(vv_hostcu_static_");
          references.append(name).append("); (void)").append(name).append(";\n");
        }
        std::string declaration = text.substr(b, e - b);
        std::sort(renamed.begin(), renamed.end(), [](const edit& x, const edit& y) { return x.begin > y.begin; });
        for (const edit& r : renamed) declaration.replace(r.begin - b, r.end - r.begin, r.text);
        s.append(line_directive(b)).append(declaration).append("\n").append(references);
      }
    }
    if (!slots.empty() || needs_done || exchanges > 0 || masks > 0) {
      std::string bytes = needs_done ? "sizeof(bool)" : "";
      for (int m = 0; m < masks; ++m) bytes += (bytes.empty() ? "" : " + ") + std::string("sizeof(bool)");
      for (const VarDecl* v : slots)
        bytes += (bytes.empty() ? "" : " + ") + std::string("sizeof(") + type_text(v) + ")";
      for (int x = 0; x < exchanges; ++x)
        bytes +=
            (bytes.empty() ? "" : " + ") + std::string("sizeof(unsigned long long) + sizeof(int) + sizeof(unsigned)");
      s += "::hostgpu::detail::thread_slots vv_hostcu_slots(vv_hostcu_block.count, " + bytes + ", " +
           std::to_string(slots.size() + (needs_done ? 1 : 0) + 3 * size_t(exchanges) + size_t(masks)) + ");\n";
      for (int m = 0; m < masks; ++m)
        s += "bool* const vv_hostcu_if_" + std::to_string(m) + " = vv_hostcu_slots.take<bool>();\n";
      for (const VarDecl* v : slots)
        s += "auto* const " + slot_of(v) + " = vv_hostcu_slots.take<" + type_text(v) + ">();\n";
      if (needs_done) s += "bool* const vv_hostcu_done = vv_hostcu_slots.take<bool>();\n";
      // A warp operation's exchange: each lane's value, argument and mask.
      for (int x = 0; x < exchanges; ++x) {
        const std::string n = std::to_string(x);
        s += "unsigned long long* const vv_hostcu_xv_" + n + " = vv_hostcu_slots.take<unsigned long long>();\n";
        s += "int* const vv_hostcu_xa_" + n + " = vv_hostcu_slots.take<int>();\n";
        s += "unsigned* const vv_hostcu_xm_" + n + " = vv_hostcu_slots.take<unsigned>();\n";
      }
    }
    for (const ParmVarDecl* p : written_params)
      s += "for (unsigned vv_hostcu_t = 0; vv_hostcu_t < vv_hostcu_block.count; ++vv_hostcu_t) " + slot_of(p) +
           "[vv_hostcu_t] = vv_hostcu_param_" + p->getName().str() + ";\n";
    s += body_text + "}\n#undef __CUDA_ARCH__" + line_directive(body_end);
    result.compiled = true;
    result.structure = describe(top);
    for (const VarDecl* v : slots) result.per_thread.push_back(v->getName().str());
    if (needs_done) result.per_thread.push_back("(lockstep trips)");
    result.text = std::move(s);
    return result;
  }

  compiled_kernel failed(const std::string& why) {
    compiled_kernel k;
    k.reason = why.empty() ? "hostcu cannot split it" : why;
    return k;
  }
};

}  // namespace

std::string block_form_name(const std::string& kernel) { return "vv_hostcu_block_" + kernel; }

compiled_kernel compile_kernel(const FunctionDecl& kernel, ASTContext& context, const kernel_source& source) {
  compiler c(kernel, context, source);
  return c.run();
}

std::string explain(const std::string& name, const compiled_kernel& k) {
  if (!k.compiled) return name + ": runs its threads as fibers: " + k.reason;
  std::string s = name + ": " + (k.structure.empty() ? "nothing" : k.structure);
  if (!k.per_thread.empty()) {
    s += " (per thread:";
    for (size_t i = 0; i < k.per_thread.size(); ++i) s += (i == 0 ? " " : ", ") + k.per_thread[i];
    s += ")";
  }
  return s;
}

}  // namespace hostcu
