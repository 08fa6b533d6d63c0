#include "parse.hpp"

#include "accesses.hpp"
#include "regions.hpp"

#include <clang/AST/ASTConsumer.h>
#include <clang/AST/ASTContext.h>
#include <clang/AST/ExprCXX.h>
#include <clang/AST/QualTypeNames.h>
#include <clang/AST/RecursiveASTVisitor.h>
#include <clang/Basic/DiagnosticSema.h>
#include <clang/Basic/SourceManager.h>
#include <clang/Frontend/CompilerInstance.h>
#include <clang/Frontend/FrontendAction.h>
#include <clang/Frontend/TextDiagnostic.h>
#include <clang/Frontend/Utils.h>
#include <clang/Lex/Lexer.h>
#include <clang/Lex/PPCallbacks.h>
#include <clang/Lex/Preprocessor.h>
#include <clang/Lex/PreprocessorOptions.h>
#include <llvm/Support/FileSystem.h>
#include <llvm/Support/Path.h>
#include <llvm/Support/raw_ostream.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

#ifndef HOSTCU_CLANG
#error "HOSTCU_CLANG names the Clang driver whose headers and toolchain hostcu's parse uses"
#endif
#ifndef HOSTCU_RESOURCE_DIR
#error "HOSTCU_RESOURCE_DIR names Clang's resource folder"
#endif

namespace hostcu {
namespace {

using namespace clang;

std::string absolute(llvm::StringRef path) {
  llvm::SmallString<256> real;
  if (!llvm::sys::fs::real_path(path, real)) return std::string(real);
  llvm::SmallString<256> made(path);
  llvm::sys::fs::make_absolute(made);
  llvm::sys::path::remove_dots(made, true);
  return std::string(made);
}

bool under(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

// Where a user's file lies: a file of the source's own, not the system's, the runtime's or the
// library's.
struct file_table {
  const SourceManager* sm = nullptr;
  std::vector<std::string> own_dirs;
  parse_result* result = nullptr;
  std::map<FileID, std::string> known;  // user files seen, by absolute path; "" for the others

  const std::string& user_path(FileID id) {
    auto at = known.find(id);
    if (at != known.end()) return at->second;
    std::string path;
    const OptionalFileEntryRef entry = sm->getFileEntryRefForID(id);
    if (entry && !SrcMgr::isSystem(sm->getFileCharacteristic(sm->getLocForStartOfFile(id)))) {
      path = absolute(entry->getName());
      for (const std::string& dir : own_dirs)
        if (under(path, dir)) path.clear();
      if (!path.empty()) result->texts[path] = std::string(sm->getBufferData(id));
    }
    return known.emplace(id, path).first->second;
  }

  // The user's file and offset of a location written in it, or false: a macro's argument is
  // written where the macro is used, what a macro's body makes is not.
  bool place(SourceLocation loc, std::string* path, size_t* offset) {
    while (loc.isValid() && loc.isMacroID() && sm->isMacroArgExpansion(loc)) loc = sm->getImmediateSpellingLoc(loc);
    if (loc.isInvalid() || !loc.isFileID()) return false;
    const std::pair<FileID, unsigned> at = sm->getDecomposedLoc(loc);
    const std::string& p = user_path(at.first);
    if (p.empty()) return false;
    *path = p;
    *offset = at.second;
    return true;
  }

  bool in_user_file(SourceLocation loc) {
    std::string p;
    size_t o = 0;
    return place(sm->getExpansionLoc(loc), &p, &o);
  }
};

// The preprocessor's part: includes of the user's files, nvcc's pragmas, and the tests of
// __CUDA_ARCH__.
struct preprocessor_facts : PPCallbacks {
  file_table* files;
  std::map<std::string, std::vector<size_t>>* arch_tests;

  preprocessor_facts(file_table* f, std::map<std::string, std::vector<size_t>>* a) : files(f), arch_tests(a) {}

  void InclusionDirective(SourceLocation, const Token&, StringRef, bool, CharSourceRange name,
                          OptionalFileEntryRef file, StringRef, StringRef, const Module*, bool,
                          SrcMgr::CharacteristicKind kind) override {
    std::string from;
    size_t begin = 0;
    size_t end = 0;
    if (!file || SrcMgr::isSystem(kind) || !files->place(name.getBegin(), &from, &begin)) return;
    if (!files->place(name.getEnd(), &from, &end)) return;
    const std::string target = absolute(file->getName());
    for (const std::string& dir : files->own_dirs)
      if (under(target, dir)) return;
    files->result->found[from].includes.push_back({begin, end, target});
  }

  void PragmaDirective(SourceLocation loc, PragmaIntroducerKind) override {
    std::string path;
    size_t offset = 0;
    if (!files->place(loc, &path, &offset)) return;
    const std::string& text = files->result->texts[path];
    size_t begin = text.rfind('\n', offset);
    begin = begin == std::string::npos ? 0 : begin + 1;
    size_t end = begin;
    while (end < text.size() && !(text[end] == '\n' && (end == 0 || text[end - 1] != '\\'))) ++end;
    const std::string line = text.substr(begin, end - begin);
    size_t i = line.find('#');
    if (i == std::string::npos) return;
    auto blanks = [&] {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    };
    ++i;
    blanks();
    if (line.compare(i, 6, "pragma") != 0) return;
    i += 6;
    blanks();
    if (line.compare(i, 6, "unroll") != 0 ||
        (i + 6 < line.size() && (std::isalnum(static_cast<unsigned char>(line[i + 6])) != 0 || line[i + 6] == '_')))
      return;
    // nvcc's loop hint, which GCC does not know and warns of: the compiler unrolls as it sees fit.
    files->result->found[path].edits.push_back({begin, end, ""});
  }

  void test_of(SourceLocation loc, SourceRange condition) {
    std::string path;
    size_t offset = 0;
    if (!files->place(loc, &path, &offset)) return;
    const std::string& text = files->result->texts[path];
    size_t b = 0;
    size_t e = 0;
    if (!files->place(condition.getBegin(), &path, &b) || !files->place(condition.getEnd(), &path, &e)) return;
    if (text.substr(b, e >= b ? e - b + 1 : 0).find("__CUDA_ARCH__") != std::string::npos)
      (*arch_tests)[path].push_back(offset);
  }
  void If(SourceLocation loc, SourceRange condition, ConditionValueKind) override { test_of(loc, condition); }
  void Elif(SourceLocation loc, SourceRange condition, ConditionValueKind, SourceLocation) override {
    test_of(loc, condition);
  }
  void name_test(SourceLocation loc, const Token& name) {
    std::string path;
    size_t offset = 0;
    if (name.getIdentifierInfo() != nullptr && name.getIdentifierInfo()->getName() == "__CUDA_ARCH__" &&
        files->place(loc, &path, &offset))
      (*arch_tests)[path].push_back(offset);
  }
  void Ifdef(SourceLocation loc, const Token& name, const MacroDefinition&) override { name_test(loc, name); }
  void Ifndef(SourceLocation loc, const Token& name, const MacroDefinition&) override { name_test(loc, name); }
};

std::string text_between(const std::string& text, size_t from, size_t to) {
  std::string t = to > from ? text.substr(from, to - from) : std::string();
  const size_t a = t.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  return t.substr(a, t.find_last_not_of(" \t\r\n") - a + 1);
}

std::string escaped(const std::string& t) {
  std::string out;
  for (char c : t) {
    if (c == '"' || c == '\\') out += '\\';
    out += c == '\n' ? ' ' : c;
  }
  return out;
}

bool explicitly(const Decl* d, attr::Kind kind) {
  for (const Attr* a : d->attrs())
    if (a->getKind() == kind && !a->isImplicit()) return true;
  return false;
}

// The bodies of functions that are host code only and device code only, as written.
struct side_bodies {
  std::vector<SourceRange> host;
  std::vector<SourceRange> device;
};

struct syntax_facts : RecursiveASTVisitor<syntax_facts> {
  side_bodies* sides = nullptr;
  bool device_pass = false;
  ASTContext* context;
  file_table* files;
  const std::map<std::string, std::vector<size_t>>* arch_tests;
  std::string error;

  bool fail(SourceLocation loc, const std::string& what) {
    const PresumedLoc p = context->getSourceManager().getPresumedLoc(context->getSourceManager().getExpansionLoc(loc));
    error = std::string(p.isValid() ? p.getFilename() : "?") + ":" + std::to_string(p.isValid() ? p.getLine() : 0) +
            ": error: hostcu: " + what;
    return false;
  }

  file_facts& facts_of(const std::string& path) { return files->result->found[path]; }
  const std::string& text_of(const std::string& path) { return files->result->texts[path]; }

  // A launch, written once the kernels it may reach are compiled (or not): see add_launches.
  struct pending_launch {
    const CUDAKernelCallExpr* call;
    std::string path, kernel, address;
    size_t begin, open, close;
  };
  std::vector<pending_launch> launches;

  bool VisitCUDAKernelCallExpr(CUDAKernelCallExpr* call) {
    if (!files->in_user_file(call->getBeginLoc())) return true;
    const CallExpr* config = call->getConfig();
    std::string path;
    std::string p2;
    std::string p3;
    size_t begin = 0;
    size_t open = 0;
    size_t close = 0;
    if (!files->place(call->getCallee()->getBeginLoc(), &path, &begin) ||
        !files->place(config->getBeginLoc(), &p2, &open) || !files->place(config->getRParenLoc(), &p3, &close) ||
        p2 != path || p3 != path)
      return fail(call->getBeginLoc(),
                  "a kernel launch <<<...>>> spelled inside a macro cannot be prepared; write it "
                  "in the source, or use VV_LAUNCH");
    const std::string& text = text_of(path);
    const std::string kernel = text_between(text, begin, open);
    launches.push_back({call, path, kernel, kernel_address(call, kernel), begin, open, close});
    return true;
  }

  // What hostcu made of each kernel, by its definition (a template's pattern).
  std::map<const FunctionDecl*, compiled_kernel> compiled;
  std::set<const FunctionDecl*> written_forms;
  std::vector<const FunctionDecl*> kernels;  // the user's kernel definitions, in order

  static bool place_in(void* self, SourceLocation loc, size_t* offset) {
    auto* me = static_cast<std::pair<file_table*, std::string>*>(self);
    std::string path;
    return me->first->place(loc, &path, offset) && path == me->second;
  }

  // Device-view edits of a pass that is not the device one: the device library's calls.
  std::map<std::string, std::vector<edit>> device_view_edits;

  const compiled_kernel& compile(const FunctionDecl* def) {
    auto at = compiled.find(def);
    if (at != compiled.end()) return at->second;
    std::string path;
    size_t offset = 0;
    compiled_kernel k;
    if (!files->place(def->getBody()->getBeginLoc(), &path, &offset)) {
      k.reason = "its body is written in a macro";
      return compiled.emplace(def, k).first->second;
    }
    kernel_source source;
    source.path = path;
    source.text = &text_of(path);
    std::pair<file_table*, std::string> self{files, path};
    source.place = &place_in;
    source.self = &self;
    for (const edit& e : facts_of(path).edits)
      if (e.role == edit_role::replace && e.text.find("checked_kernel") == std::string::npos) source.edits.push_back(e);
    for (const edit& e : device_view_edits[path]) source.edits.push_back(e);
    source.runtime_dir = runtime_dir();
    k = compile_kernel(*def, *context, source);
    return compiled.emplace(def, k).first->second;
  }

  // The runtime's include folder: the one that holds hostgpu/cuda_source.hpp, which every parse
  // includes first.
  std::string runtime_dir() {
    const SourceManager& sm = context->getSourceManager();
    for (auto it = sm.fileinfo_begin(); it != sm.fileinfo_end(); ++it) {
      const std::string path = absolute(it->first.getName());
      const std::string tail = "/hostgpu/cuda_source.hpp";
      if (path.size() > tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0)
        return path.substr(0, path.size() - tail.size() + 1);
    }
    return "";
  }

  // The kernel definition a launch reaches, when it is the user's and comes before the launch.
  const FunctionDecl* launched_definition(const CUDAKernelCallExpr* call) {
    const FunctionDecl* f = call->getDirectCallee();
    if (f == nullptr || call->isTypeDependent() || call->isValueDependent() || call->containsErrors()) return nullptr;
    const FunctionDecl* pattern = f->getTemplateInstantiationPattern();
    const FunctionDecl* def = (pattern != nullptr ? pattern : f)->getDefinition();
    if (def == nullptr || def->getBody() == nullptr || !files->in_user_file(def->getBody()->getBeginLoc()))
      return nullptr;
    return def;
  }

  void add_launches() {
    const SourceManager& sm = context->getSourceManager();
    for (const pending_launch& l : launches) {
      const FunctionDecl* def = device_pass ? nullptr : launched_definition(l.call);
      const compiled_kernel* k = def != nullptr ? &compile(def) : nullptr;
      std::string block_call;
      std::string reason = k != nullptr ? k->reason : "";
      if (k != nullptr && k->compiled) {
        const auto* ref = dyn_cast<DeclRefExpr>(l.call->getCallee()->IgnoreImplicit());
        std::string path;
        size_t name = 0;
        if (!sm.isBeforeInTranslationUnit(def->getBody()->getEndLoc(), l.call->getBeginLoc())) {
          reason = "it is launched before its definition";
        } else if (ref == nullptr || !files->place(ref->getLocation(), &path, &name) || path != l.path ||
                   name < l.begin || name >= l.open) {
          reason = "the launch does not name it";
        } else {
          const std::string id = def->getName().str();
          block_call = l.kernel;
          block_call.replace(name - l.begin, id.size(), block_form_name(id));
        }
      }
      std::string launch;
      if (!block_call.empty()) {
        launch = "::hostgpu::launch_compiled(" + (l.address.empty() ? std::string("nullptr") : l.address) + ", ";
      } else {
        launch = l.address.empty() ? "::hostgpu::launch_call(" : "::hostgpu::launch_call_at(" + l.address + ", ";
      }
      launch.append("\"").append(escaped(l.kernel)).append("\", [&](const auto&... vv_hostcu_arguments) { ");
      launch.append(l.kernel).append("(vv_hostcu_arguments...); }, ");
      if (!block_call.empty()) {
        launch.append("[&](const auto&... vv_hostcu_arguments) { ").append(block_call);
        launch.append("(vv_hostcu_arguments...); }, ");
        if (written_forms.insert(def).second) {
          std::string path;
          size_t end = 0;
          if (files->place(def->getBody()->getEndLoc(), &path, &end))
            facts_of(path).edits.push_back({end + 1, end + 1, k->text});
        }
      }
      // The configuration stays as written, between the two edits: the accesses in it are wrapped
      // as anywhere else.
      facts_of(l.path).edits.push_back({l.begin, l.open + 3, launch});
      std::string closing = ")";
      if (block_call.empty() && !reason.empty()) closing += ".fibers_because(\"" + escaped(reason) + "\")";
      facts_of(l.path).edits.push_back({l.close, l.close + 3, closing});
      if (block_call.empty() && !reason.empty() && verbose_build()) {
        const PresumedLoc p = sm.getPresumedLoc(sm.getExpansionLoc(l.call->getBeginLoc()));
        llvm::errs() << (p.isValid() ? p.getFilename() : "?") << ":" << (p.isValid() ? p.getLine() : 0)
                     << ": note: hostcu: kernel " << l.kernel << " runs its threads as fibers: " << reason << "\n";
      }
    }
  }

  static bool verbose_build() {
    const char* v = std::getenv("HOSTGPU_VERBOSE");
    return v != nullptr && *v != '\0' && std::string(v) != "0";
  }

  // --explain: what hostcu made of every kernel of the user's, one line each.
  void explain_kernels() {
    const SourceManager& sm = context->getSourceManager();
    for (const FunctionDecl* def : kernels) {
      const PresumedLoc p = sm.getPresumedLoc(sm.getExpansionLoc(def->getLocation()));
      std::string line = std::string(p.isValid() ? llvm::sys::path::filename(p.getFilename()) : "?") + ":" +
                         std::to_string(p.isValid() ? p.getLine() : 0) + ": " +
                         explain(def->getName().str(), compile(def));
      std::printf("%s\n", line.c_str());
    }
  }

  // The address of the kernel a launch reaches, typed so that it names the one function even of
  // a template or an overload set: what cudaFuncSetAttribute was given for it. Empty where it
  // cannot be written at the launch (a launch inside a template, a kernel of a type without a
  // name there).
  std::string kernel_address(const CUDAKernelCallExpr* call, const std::string& kernel) {
    const FunctionDecl* f = call->getDirectCallee();
    if (f == nullptr || call->isTypeDependent() || call->isValueDependent() || call->containsErrors()) return "";
    PrintingPolicy policy(context->getLangOpts());
    policy.SuppressTagKeyword = true;
    const std::string type =
        TypeName::getFullyQualifiedName(context->getPointerType(f->getType()), *context, policy, true);
    if (type.find('(') == std::string::npos || type.find("(anonymous") != std::string::npos ||
        type.find("(lambda") != std::string::npos || type.find("(unnamed") != std::string::npos)
      return "";
    return "reinterpret_cast<const void*>(static_cast<" + type + ">(&" + kernel + "))";
  }

  static bool dynamic_shared(const VarDecl* v) {
    return v->hasAttr<CUDASharedAttr>() && v->hasExternalStorage() && v->getType()->isIncompleteArrayType();
  }

  std::string element_type(const VarDecl* v) {
    const IncompleteArrayType* array = context->getAsIncompleteArrayType(v->getType());
    PrintingPolicy policy(context->getLangOpts());
    policy.SuppressTagKeyword = true;
    return array->getElementType().getAsString(policy);
  }

  // The end of the declaration at offset from: one past its ';'.
  static size_t past_semicolon(const std::string& text, size_t from) {
    const size_t at = text.find(';', from);
    return at == std::string::npos ? text.size() : at + 1;
  }

  bool VisitVarDecl(VarDecl* v) {
    if (!dynamic_shared(v) || !v->getLexicalDeclContext()->isFileContext() || !files->in_user_file(v->getLocation()))
      return true;
    std::string path;
    size_t begin = 0;
    size_t name = 0;
    const SourceManager& sm = context->getSourceManager();
    if (!files->place(sm.getExpansionLoc(v->getBeginLoc()), &path, &begin) ||
        !files->place(v->getLocation(), &path, &name))
      return fail(v->getLocation(), "an extern __shared__ array declared through a macro cannot be prepared");
    facts_of(path).edits.push_back({begin, past_semicolon(text_of(path), name),
                                    "::hostgpu::dynamic_shared<" + element_type(v) + "> " + v->getName().str() + ";"});
    return true;
  }

  bool VisitDeclStmt(DeclStmt* statement) {
    for (Decl* d : statement->decls()) {
      auto* v = dyn_cast<VarDecl>(d);
      if (v == nullptr || !v->hasAttr<CUDASharedAttr>() || !files->in_user_file(v->getLocation())) continue;
      const SourceManager& sm = context->getSourceManager();
      std::string path;
      size_t begin = 0;
      size_t name = 0;
      size_t end = 0;
      if (!files->place(sm.getExpansionLoc(statement->getBeginLoc()), &path, &begin) ||
          !files->place(v->getLocation(), &path, &name) ||
          !files->place(sm.getExpansionLoc(statement->getEndLoc()), &path, &end))
        return fail(v->getLocation(), "a __shared__ variable declared through a macro cannot be prepared");
      const std::string id = v->getName().str();
      if (dynamic_shared(v)) {
        if (!statement->isSingleDecl())
          return fail(v->getLocation(), "declare each extern __shared__ array in a declaration of its own");
        const std::string type = element_type(v);
        std::string replacement = type;
        replacement.append("* const ").append(id).append(" = static_cast<").append(type);
        replacement.append("*>(::hostgpu::dynamic_shared_memory());");
        facts_of(path).edits.push_back({begin, past_semicolon(text_of(path), end), replacement});
        continue;
      }
      // The declaration as written, renamed, and a reference to the block's copy that guarded
      // mode bounds-checks.
      const std::string plain = "vv_hostcu_shared_" + id;
      facts_of(path).edits.push_back({name, name + id.size(), plain});
      std::string reference = " static thread_local auto& ";
      reference.append(id).append(" = ::hostgpu::static_shared(").append(plain).append(", __alignof__(");
      reference.append(plain).append("), \"").append(id).append("\");");
      facts_of(path).edits.push_back({end + 1, end + 1, reference});
    }
    return true;
  }

  // clock() in device code is the device's clock, which counts at the clockRate the device
  // reports, not the C library's processor time; malloc and free there are the device heap's,
  // whose blocks are device memory to guarded mode: the device pass's calls of the C library's
  // call hostgpu's (only those in device code are kept).
  bool VisitCallExpr(CallExpr* call) {
    const FunctionDecl* callee = call->getDirectCallee();
    if (callee == nullptr || callee->getIdentifier() == nullptr || !callee->isExternC() ||
        !context->getSourceManager().isInSystemHeader(callee->getLocation()))
      return true;
    const StringRef called = callee->getName();
    const unsigned params = callee->getNumParams();
    const char* replacement = nullptr;
    if (called == "clock" && params == 0) {
      replacement = "::hostgpu::device_clock";
    } else if (called == "malloc" && params == 1 &&
               context->hasSameType(callee->getParamDecl(0)->getType(), context->getSizeType())) {
      replacement = "::hostgpu::device_malloc";
    } else if (called == "free" && params == 1 && callee->getParamDecl(0)->getType()->isPointerType()) {
      replacement = "::hostgpu::device_free";
    } else {
      return true;
    }
    std::string path;
    size_t begin = 0;
    size_t end = 0;
    const Expr* name = call->getCallee()->IgnoreImplicit();
    const SourceManager& sm = context->getSourceManager();
    if (files->place(name->getBeginLoc(), &path, &begin) && files->place(name->getEndLoc(), &path, &end))
      (device_pass ? facts_of(path).edits : device_view_edits[path])
          .push_back(
              {begin, end + Lexer::MeasureTokenLength(name->getEndLoc(), sm, context->getLangOpts()), replacement});
    return true;
  }

  // Wrappings of accesses by file, kept apart until all of the pass's other edits are known.
  std::map<std::string, std::vector<edit>> wraps;

  // Each load and store of a device function's body passes through checked_access, which guarded
  // mode checks: two insertions around the expression as written. One written in a macro's
  // expansion, its arguments too, is left as it is (the macro may write it twice, or as
  // something else than an expression).
  void note_accesses(const FunctionDecl& f) {
    const SourceManager& sm = context->getSourceManager();
    for (const access& a : accesses_of(f)) {
      const SourceLocation first = a.expr->getBeginLoc();
      const SourceLocation last = a.expr->getEndLoc();
      std::string path;
      std::string p2;
      size_t begin = 0;
      size_t end = 0;
      if (first.isMacroID() || last.isMacroID() || !files->place(first, &path, &begin) ||
          !files->place(last, &p2, &end) || p2 != path)
        continue;
      end += Lexer::MeasureTokenLength(last, sm, context->getLangOpts());
      if (end <= begin) continue;
      const std::string& text = text_of(path);
      // ":::", "%::" and "<::" would lex as other tokens than a ':' or '%' or '<' and a "::".
      const bool spaced = begin > 0 && (text[begin - 1] == ':' || text[begin - 1] == '%' || text[begin - 1] == '<');
      std::string open = spaced ? " " : "";
      open.append("::hostgpu::checked_access<").append(kind_spelling(a.use)).append(">(");
      // __LINE__ would be the line where the access ends: one written over several lines names
      // the line it starts on.
      const std::string line =
          text.find('\n', begin) < end
              ? std::to_string(1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(begin), '\n'))
              : "__LINE__";
      std::vector<edit>& in = wraps[path];
      in.push_back({begin, begin, open, edit_role::open, end - begin});
      in.push_back({end, end, ", __FILE__, " + line + ")", edit_role::close, end - begin});
    }
  }

  // A kernel's first statement tells the runtime that the grid's accesses are checked.
  void note_checked_kernel(const Stmt* body) {
    const auto* block = dyn_cast<CompoundStmt>(body);
    std::string path;
    size_t open = 0;
    if (block == nullptr || block->getLBracLoc().isMacroID() || !files->place(block->getLBracLoc(), &path, &open))
      return;
    facts_of(path).edits.push_back({open + 1, open + 1, " ::hostgpu::checked_kernel();"});
  }

  // The wrappings join the other edits, but for those that would cut into text another edit
  // replaces (a launch's kernel and brackets, a shared declaration): those stay unchecked. One
  // expression is wrapped once, whatever else reached it.
  void add_wraps() {
    for (auto& [path, found] : wraps) {
      std::vector<edit>& edits = facts_of(path).edits;
      std::vector<text_range> replaced;
      for (const edit& e : edits)
        if (e.end > e.begin) replaced.push_back({e.begin, e.end});
      std::set<std::pair<size_t, size_t>> wrapped;
      for (size_t i = 0; i + 1 < found.size(); i += 2) {
        const size_t begin = found[i].begin;
        const size_t end = found[i + 1].begin;
        const bool cuts = std::any_of(replaced.begin(), replaced.end(), [&](const text_range& r) {
          return end > r.begin && begin < r.end && !(begin < r.begin && r.end < end);
        });
        if (cuts || !wrapped.insert({begin, end}).second) continue;
        edits.push_back(found[i]);
        edits.push_back(found[i + 1]);
      }
    }
  }

  // Which side's code each function body is, for the errors; and for hostcu's output, the
  // bodies of the user's device functions and of the host-and-device functions that test
  // __CUDA_ARCH__.
  bool VisitFunctionDecl(FunctionDecl* f) {
    if (!f->doesThisDeclarationHaveABody() || f->getBody() == nullptr) return true;
    const bool device = explicitly(f, attr::CUDADevice) || explicitly(f, attr::CUDAGlobal);
    const bool host = explicitly(f, attr::CUDAHost);
    const Stmt* body = f->getBody();
    if (device && files->in_user_file(body->getBeginLoc())) note_accesses(*f);
    if (explicitly(f, attr::CUDAGlobal)) note_checked_kernel(body);
    if (explicitly(f, attr::CUDAGlobal) && !f->isTemplateInstantiation() && files->in_user_file(body->getBeginLoc()))
      kernels.push_back(f);
    if (!device || !host) (device ? sides->device : sides->host).push_back(body->getSourceRange());
    std::string path;
    size_t begin = 0;
    size_t end = 0;
    if (!device || !files->place(body->getBeginLoc(), &path, &begin) || !files->place(body->getEndLoc(), &path, &end))
      return true;
    const text_range r{begin, end + 1};
    if (!host) {
      facts_of(path).device_bodies.push_back(r);
      return true;
    }
    const auto tests = arch_tests->find(path);
    if (tests == arch_tests->end()) return true;
    for (size_t at : tests->second)
      if (at > r.begin && at < r.end) {
        facts_of(path).dual_bodies.push_back(r);
        break;
      }
    return true;
  }
};

struct syntax_consumer : ASTConsumer {
  file_table* files = nullptr;
  const std::map<std::string, std::vector<size_t>>* arch_tests = nullptr;
  std::string* error = nullptr;
  side_bodies* sides = nullptr;
  bool device_pass = false;
  bool explain = false;
  void HandleTranslationUnit(ASTContext& context) override {
    syntax_facts v;
    v.context = &context;
    v.files = files;
    v.arch_tests = arch_tests;
    v.sides = sides;
    v.device_pass = device_pass;
    v.TraverseDecl(context.getTranslationUnitDecl());
    if (v.error.empty()) v.add_launches();
    if (explain && !device_pass) v.explain_kernels();
    v.add_wraps();
    *error = v.error;
  }
};

// Clang's errors, kept until the syntax tree says which side's code each stands in: nvcc's host
// pass does not compile device code, nor its device pass host code, so an error there (a use of
// __CUDA_ARCH__ in a kernel, seen by the host pass) is no error of the source's. Those of calls
// and references between host and device code are dropped too: on the host backend the CPU runs
// both, and code that qualifies its functions only under __CUDACC__, which nvcc defines and the
// host backend does not, calls unqualified functions from kernels.
struct kept_diagnostics : DiagnosticConsumer {
  std::vector<StoredDiagnostic> kept;
  bool dropping = false;
  size_t last = 0;  // where the last error or warning and its notes start in kept

  static bool between_sides(const Diagnostic& info) {
    const unsigned id = info.getID();
    return id == diag::err_ref_bad_target || id == diag::err_ref_bad_target_global_initializer;
  }
  void HandleDiagnostic(DiagnosticsEngine::Level level, const Diagnostic& info) override {
    if (level != DiagnosticsEngine::Note) {
      dropping = between_sides(info) || level < DiagnosticsEngine::Error;
      last = kept.size();
    } else if (!dropping && info.getID() == diag::note_ovl_candidate_bad_target) {
      // No candidate of a call was viable because it is the other side's: the same leniency.
      kept.resize(last);
      dropping = true;
    }
    if (!dropping) kept.emplace_back(level, info);
  }
};

bool in_ranges(const SourceManager& sm, SourceLocation loc, const std::vector<SourceRange>& ranges) {
  const SourceLocation at = sm.getExpansionLoc(loc);
  for (const SourceRange& r : ranges)
    if (sm.isPointWithin(at, sm.getExpansionLoc(r.getBegin()), sm.getExpansionLoc(r.getEnd()))) return true;
  return false;
}

// Prints the errors that stand in the user's code of the pass's side, with their notes; returns
// their number. Those in the system's headers and the runtime's come of reading them as CUDA (a
// header of the C++ library adding host overloads to functions the implicit headers declared for
// both sides): the host compiler, which builds them as C++, is the judge there.
unsigned print_errors(CompilerInstance& ci, file_table* files, const kept_diagnostics& found,
                      const std::vector<SourceRange>& other_side) {
  TextDiagnostic out(llvm::errs(), ci.getLangOpts(), &ci.getDiagnosticOpts());
  unsigned errors = 0;
  bool skipping = false;
  for (const StoredDiagnostic& d : found.kept) {
    // A fatal error (a header not found, the implicit headers among them) stops the parse: always
    // the source's.
    if (d.getLevel() != DiagnosticsEngine::Note)
      skipping =
          d.getLevel() < DiagnosticsEngine::Fatal && d.getLocation().isValid() &&
          (!files->in_user_file(d.getLocation()) || in_ranges(ci.getSourceManager(), d.getLocation(), other_side));
    if (skipping) continue;
    if (d.getLevel() >= DiagnosticsEngine::Error) ++errors;
    out.emitStoredDiagnostic(const_cast<StoredDiagnostic&>(d));
  }
  return errors;
}

struct facts_action : ASTFrontendAction {
  file_table* files;
  pass which;
  kept_diagnostics* diagnostics;
  std::map<std::string, std::vector<size_t>> arch_tests;
  side_bodies sides;
  std::string error;
  unsigned errors = 0;
  bool explain = false;
  facts_action(file_table* f, pass w, kept_diagnostics* d) : files(f), which(w), diagnostics(d) {}

  bool BeginSourceFileAction(CompilerInstance& ci) override {
    files->sm = &ci.getSourceManager();
    ci.getPreprocessor().addPPCallbacks(std::make_unique<preprocessor_facts>(files, &arch_tests));
    return true;
  }
  std::unique_ptr<ASTConsumer> CreateASTConsumer(CompilerInstance&, StringRef) override {
    auto consumer = std::make_unique<syntax_consumer>();
    consumer->files = files;
    consumer->arch_tests = &arch_tests;
    consumer->error = &error;
    consumer->sides = &sides;
    consumer->device_pass = which == pass::device;
    consumer->explain = explain;
    return consumer;
  }
  void EndSourceFileAction() override {
    errors = print_errors(getCompilerInstance(), files, *diagnostics, which == pass::host ? sides.device : sides.host);
  }
};

std::unique_ptr<CompilerInvocation> invocation_for(const parse_options& options, pass which) {
  std::vector<std::string> args{HOSTCU_CLANG,
                                "-x",
                                "cuda",
                                "--cuda-host-only",
                                "-nocudainc",
                                "-nocudalib",
                                "-fsyntax-only",
                                "-Wno-unknown-cuda-version",
                                "-resource-dir",
                                HOSTCU_RESOURCE_DIR,
                                "-D__HOSTCU__",
                                "-include",
                                "hostgpu/cuda_source.hpp"};
  bool standard = false;
  for (const std::string& a : options.compiler_args) {
    args.push_back(a);
    standard = standard || a.rfind("-std=", 0) == 0;
  }
  if (!standard) args.emplace_back("-std=c++17");
  args.push_back(options.file);
  std::vector<const char*> argv;
  argv.reserve(args.size());
  for (const std::string& a : args) argv.push_back(a.c_str());
  // The driver's own remarks (a toolkit newer than Clang knows) are not the source's.
  CreateInvocationOptions create;
  create.Diags = CompilerInstance::createDiagnostics(new DiagnosticOptions, new IgnoringDiagConsumer, true);
  auto invocation = createInvocation(argv, create);
  if (!invocation) return nullptr;
  // Clang's wrappers of the C++ library's headers belong to its own CUDA headers, which the parse
  // does without: hostgpu's headers answer to the runtime's names.
  // A folder of the compiler's own given as -I (an imported target may name /usr/include) stays a
  // system folder in its place, or the C++ library's #include_next finds the wrong header.
  auto& entries = invocation->getHeaderSearchOpts().UserEntries;
  std::set<std::string> system;
  for (const HeaderSearchOptions::Entry& e : entries)
    if (e.Group != frontend::Angled && e.Group != frontend::Quoted) system.insert(absolute(e.Path));
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const HeaderSearchOptions::Entry& e) {
                                 return llvm::StringRef(e.Path).ends_with("cuda_wrappers") ||
                                        (e.Group == frontend::Angled && system.count(absolute(e.Path)) != 0);
                               }),
                entries.end());
  // The syntax tree is freed with the parse, as a leak checker wants.
  invocation->getFrontendOpts().DisableFree = false;
  // Dropped messages count towards Clang's limit too.
  invocation->getDiagnosticOpts().ErrorLimit = 0;
  // Both sides on the host's target, as the CPU runs them: no GPU's builtins or type sizes.
  invocation->getFrontendOpts().AuxTriple = invocation->getTargetOpts().Triple;
  if (which == pass::device) {
    // nvcc's device pass: device code as the source's device code is compiled.
    invocation->getLangOpts().CUDAIsDevice = true;
    invocation->getPreprocessorOpts().addMacroDef("__CUDA_ARCH__=" + std::to_string(cuda_arch));
  }
  return invocation;
}

}  // namespace

bool parse(const parse_options& options, pass which, parse_result* result) {
  std::unique_ptr<CompilerInvocation> invocation = invocation_for(options, which);
  if (!invocation) return false;
  CompilerInstance compiler;
  compiler.setInvocation(std::move(invocation));
  kept_diagnostics diagnostics;
  compiler.createDiagnostics(&diagnostics, false);
  file_table files;
  files.result = result;
  for (const std::string& d : options.own_header_dirs) files.own_dirs.push_back(absolute(d));
  facts_action action(&files, which, &diagnostics);
  action.explain = options.explain;
  compiler.ExecuteAction(action);
  if (!action.error.empty()) llvm::errs() << action.error << "\n";
  for (auto it = compiler.getSourceManager().fileinfo_begin(); it != compiler.getSourceManager().fileinfo_end(); ++it)
    result->dependencies.push_back(absolute(it->first.getName()));
  return action.errors == 0 && action.error.empty();
}

}  // namespace hostcu
