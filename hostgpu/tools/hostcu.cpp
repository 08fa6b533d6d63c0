// hostcu: prepares a CUDA source for the host backend, where the host compiler builds it against
// hostgpu. It writes a C++ file that includes the runtime first (nvcc includes it implicitly),
// then the source with what C++ cannot say rewritten and everything else as it was, under #line
// directives so that the compiler's messages name the source's own lines:
//
//   kernel<<<grid, block[, shared[, stream]]>>>(args)
//     -> ::hostgpu::launch_call("kernel", [&](const auto&... a) { kernel(a...); }, grid, ...)(args)
//     the kernel is called as a function, so template arguments are deduced and defaulted
//     parameters are filled in as nvcc does;
//   extern __shared__ T name[];
//     -> T* const name = ...dynamic shared memory...     (in a function)
//     -> ::hostgpu::dynamic_shared<T> name;               (at namespace scope)
//   __shared__ T name[N], other;                          (in a function)
//     -> __shared__ T vv_hostcu_shared_name[N], vv_hostcu_shared_other;
//        static thread_local auto& name = ::hostgpu::static_shared(vv_hostcu_shared_name, ...); ...
//     the declaration as written, renamed, and a reference to the variable that guarded mode
//     bounds-checks; a declarator it cannot read (a function pointer, an initialiser) is left as
//     written, as are variables at namespace scope.
//
//   #pragma unroll [n]
//     -> an empty line: GCC knows no such pragma and would warn of it.
//
// Comments, string and character literals and the other preprocessor lines are copied untouched.
//
// Usage: hostcu <input.cu> <output.cpp>. Exit status 1, with one line, when a file cannot be
// read or written or a launch is malformed.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct source {
  std::string text;
  std::string path;
};

bool is_ident(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

int count_newlines(const std::string& s, size_t from, size_t to) {
  int n = 0;
  for (size_t i = from; i < to; ++i) n += s[i] == '\n';
  return n;
}

int line_of(const std::string& s, size_t pos) { return 1 + count_newlines(s, 0, pos); }

// The end of the comment, literal or preprocessor line that starts at i, or i when none does.
size_t skip_inert(const std::string& s, size_t i, bool line_start) {
  const size_t n = s.size();
  if (s.compare(i, 2, "//") == 0) {
    while (i < n && s[i] != '\n') i += (s[i] == '\\' && i + 1 < n) ? 2 : 1;
    return i;
  }
  if (s.compare(i, 2, "/*") == 0) {
    const size_t e = s.find("*/", i + 2);
    return e == std::string::npos ? n : e + 2;
  }
  if (s[i] == 'R' && i + 1 < n && s[i + 1] == '"' && (i == 0 || !is_ident(s[i - 1]))) {
    const size_t open = s.find('(', i + 2);
    if (open == std::string::npos) return n;
    const std::string close = ")" + s.substr(i + 2, open - i - 2) + "\"";
    const size_t e = s.find(close, open);
    return e == std::string::npos ? n : e + close.size();
  }
  if (s[i] == '"' || (s[i] == '\'' && (i == 0 || !std::isxdigit(static_cast<unsigned char>(s[i - 1]))))) {
    const char q = s[i];
    size_t j = i + 1;
    while (j < n && s[j] != q && s[j] != '\n') j += s[j] == '\\' ? 2 : 1;
    return j < n ? j + 1 : n;
  }
  if (line_start && s[i] == '#') {
    while (i < n && s[i] != '\n') {
      if (s.compare(i, 2, "/*") == 0) {
        i = skip_inert(s, i, false);
        continue;
      }
      i += (s[i] == '\\' && i + 1 < n) ? 2 : 1;
    }
    return i;
  }
  return i;
}

// Where the kernel expression that ends just before pos starts: identifiers, '::' and balanced
// template argument lists, read backwards.
size_t kernel_start(const std::string& s, size_t pos) {
  size_t i = pos;
  while (i > 0 && std::isspace(static_cast<unsigned char>(s[i - 1]))) --i;
  const size_t end = i;
  for (;;) {
    if (i > 0 && s[i - 1] == '>') {
      int depth = 0;
      size_t j = i;
      while (j > 0) {
        --j;
        if (s[j] == '>') ++depth;
        if (s[j] == '<' && --depth == 0) break;
      }
      if (depth != 0) return end;
      i = j;
      while (i > 0 && std::isspace(static_cast<unsigned char>(s[i - 1]))) --i;
    }
    const size_t before = i;
    while (i > 0 && is_ident(s[i - 1])) --i;
    if (i == before) return i;
    if (i >= 2 && s[i - 1] == ':' && s[i - 2] == ':') {
      i -= 2;
      continue;
    }
    return i;
  }
}

std::string trim(const std::string& t) {
  const size_t a = t.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  const size_t b = t.find_last_not_of(" \t\r\n");
  return t.substr(a, b - a + 1);
}

std::string escaped(const std::string& t) {
  std::string out;
  for (char c : t) {
    if (c == '"' || c == '\\') out += '\\';
    out += c == '\n' ? ' ' : c;
  }
  return out;
}

// Whether s[from, to) is a "#pragma unroll" line, nvcc's loop hint, which GCC does not know and
// warns of under -Wall: it is dropped (its line kept empty), the compiler unrolls as it sees fit.
bool unroll_pragma(const std::string& s, size_t from, size_t to) {
  size_t i = from + 1;  // past '#'
  auto blanks = [&] {
    while (i < to && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  blanks();
  if (s.compare(i, 6, "pragma") != 0) return false;
  i += 6;
  const size_t word = i;
  blanks();
  if (i == word || s.compare(i, 6, "unroll") != 0) return false;
  i += 6;
  return i >= to || !is_ident(s[i]);
}

// Removes __align__(...) and alignas(...) from a declaration's type: a pointer does not take them.
std::string without_alignment(std::string t) {
  for (const char* word : {"__align__", "alignas"}) {
    size_t at;
    while ((at = t.find(word)) != std::string::npos) {
      size_t j = t.find('(', at);
      if (j == std::string::npos) break;
      int depth = 0;
      for (; j < t.size(); ++j) {
        if (t[j] == '(') ++depth;
        if (t[j] == ')' && --depth == 0) break;
      }
      t.erase(at, j + 1 - at);
    }
  }
  return trim(t);
}

struct rewriter {
  const source& in;
  std::string out;
  std::vector<bool> scopes;  // true: a namespace's (or extern "C"'s) braces
  std::string error;
  size_t error_at = 0;

  bool at_namespace_scope() const {
    for (bool s : scopes)
      if (!s) return false;
    return true;
  }

  // The brace opening at i belongs to a namespace when the text since the last ';', '{' or '}'
  // names one.
  bool namespace_brace(size_t i) const {
    size_t j = i;
    while (j > 0 && in.text[j - 1] != ';' && in.text[j - 1] != '{' && in.text[j - 1] != '}') --j;
    const std::string head = " " + in.text.substr(j, i - j) + " ";
    for (const char* word : {"namespace", "extern \"C\"", "extern \"C++\""}) {
      const size_t at = head.find(word);
      if (at != std::string::npos && !is_ident(head[at - 1])) return true;
    }
    return false;
  }

  // s[i] starts "<<<": rewrites the launch whose kernel expression out already ends with.
  bool launch(size_t i, size_t* next) {
    const std::string& s = in.text;
    // The kernel expression was copied already: take it back from the output.
    const size_t k = kernel_start(out, out.size());
    const std::string kernel = trim(out.substr(k));
    if (kernel.empty()) {
      error = "a launch <<<...>>> without a kernel name before it";
      error_at = i;
      return false;
    }
    int depth = 0;
    size_t j = i + 3;
    for (; j < s.size(); ++j) {
      const size_t skipped = skip_inert(s, j, false);
      if (skipped != j) {
        j = skipped - 1;
        continue;
      }
      if (s[j] == '(' || s[j] == '[' || s[j] == '{') ++depth;
      if (s[j] == ')' || s[j] == ']' || s[j] == '}') --depth;
      if (depth == 0 && s.compare(j, 3, ">>>") == 0) break;
    }
    if (j >= s.size()) {
      error = "a launch of " + kernel + " whose <<< has no >>>";
      error_at = i;
      return false;
    }
    const std::string config = s.substr(i + 3, j - i - 3);
    out.erase(k);
    out += "::hostgpu::launch_call(\"" + escaped(kernel) + "\", [&](const auto&... vv_hostcu_arguments) { " + kernel +
           "(vv_hostcu_arguments...); }, " + config + ")";
    *next = j + 3;
    return true;
  }

  // s[i] starts "extern": rewrites "extern __shared__ T name[];" and returns true.
  bool dynamic_shared(size_t i, size_t* next) {
    const std::string& s = in.text;
    size_t j = i + 6;
    while (j < s.size() && std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    if (s.compare(j, 10, "__shared__") != 0 || (j + 10 < s.size() && is_ident(s[j + 10]))) return false;
    const size_t semicolon = s.find(';', j);
    if (semicolon == std::string::npos) return false;
    const std::string decl = s.substr(j + 10, semicolon - j - 10);
    const size_t open = decl.rfind('[');
    if (open == std::string::npos || trim(decl.substr(open + 1)) != "]") return false;
    std::string head = trim(decl.substr(0, open));
    size_t name_start = head.size();
    while (name_start > 0 && is_ident(head[name_start - 1])) --name_start;
    const std::string name = head.substr(name_start);
    const std::string type = without_alignment(head.substr(0, name_start));
    if (name.empty() || type.empty()) return false;
    if (at_namespace_scope()) {
      out += "::hostgpu::dynamic_shared<" + type + "> " + name + ";";
    } else {
      out += type + "* const " + name + " = static_cast<" + type + "*>(::hostgpu::dynamic_shared_memory());";
    }
    out += std::string(static_cast<size_t>(count_newlines(s, i, semicolon)), '\n');
    *next = semicolon + 1;
    return true;
  }

  // s[i] starts "__shared__" in a function: rewrites a static shared declaration and returns true.
  bool static_shared(size_t i, size_t* next) {
    const std::string& s = in.text;
    const size_t from = i + 10;
    std::vector<size_t> names;  // where each declarator's name starts
    std::vector<size_t> lengths;
    int depth = 0;
    size_t declarator = from, j = from;
    // The name of the declarator in [declarator, end): the identifier before its first '[' or its end.
    auto take_name = [&](size_t end) {
      size_t e = end;
      for (size_t k = declarator; k < end; ++k)
        if (s[k] == '[') {
          e = k;
          break;
        }
      while (e > declarator && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
      size_t b = e;
      while (b > declarator && is_ident(s[b - 1])) --b;
      if (b == e || std::isdigit(static_cast<unsigned char>(s[b])) != 0) return false;
      names.push_back(b);
      lengths.push_back(e - b);
      return true;
    };
    for (; j < s.size(); ++j) {
      const size_t skipped = skip_inert(s, j, false);
      if (skipped != j) {
        j = skipped - 1;
        continue;
      }
      const char c = s[j];
      if (c == '[') ++depth;
      if (c == ']') --depth;
      if (c == '(' && depth == 0) {
        // __align__(n) and alignas(n) are the only parentheses a declaration here may have.
        size_t w = j;
        while (w > declarator && std::isspace(static_cast<unsigned char>(s[w - 1]))) --w;
        size_t b = w;
        while (b > declarator && is_ident(s[b - 1])) --b;
        const std::string word = s.substr(b, w - b);
        if (word != "__align__" && word != "alignas") return false;
        int parens = 0;
        for (; j < s.size(); ++j) {
          if (s[j] == '(') ++parens;
          if (s[j] == ')' && --parens == 0) break;
        }
        continue;
      }
      if (depth == 0 && (c == '=' || c == '{' || c == '}' || c == ')' || c == '#')) return false;
      if (depth == 0 && (c == ',' || c == ';')) {
        if (!take_name(j)) return false;
        declarator = j + 1;
        if (c == ';') break;
      }
    }
    if (j >= s.size()) return false;
    const size_t semicolon = j;
    std::string declaration = "__shared__";
    size_t copied = from;
    std::string references;
    for (size_t d = 0; d < names.size(); ++d) {
      const std::string name = s.substr(names[d], lengths[d]);
      const std::string plain = "vv_hostcu_shared_" + name;
      declaration.append(s, copied, names[d] - copied);
      declaration += plain;
      copied = names[d] + lengths[d];
      for (const std::string& piece :
           {std::string(" static thread_local auto& "), name, std::string(" = ::hostgpu::static_shared("), plain,
            std::string(", __alignof__("), plain, std::string("), \""), name, std::string("\");")})
        references += piece;
    }
    declaration.append(s, copied, semicolon + 1 - copied);
    out += declaration + references;
    *next = semicolon + 1;
    return true;
  }

  bool run() {
    const std::string& s = in.text;
    out = "#include <cuda_runtime.h>\n#line 1 \"" + escaped(in.path) + "\"\n";
    bool line_start = true;
    for (size_t i = 0; i < s.size();) {
      const size_t inert = skip_inert(s, i, line_start);
      if (inert != i) {
        if (unroll_pragma(s, i, inert)) {
          out.append(static_cast<size_t>(count_newlines(s, i, inert)), '\n');
        } else {
          out.append(s, i, inert - i);
        }
        i = inert;
        line_start = false;
        continue;
      }
      const char c = s[i];
      if (c == '\n') line_start = true;
      if (!std::isspace(static_cast<unsigned char>(c))) line_start = false;
      size_t next = 0;
      if (s.compare(i, 3, "<<<") == 0) {
        if (!launch(i, &next)) return false;
        i = next;
        continue;
      }
      if (s.compare(i, 6, "extern") == 0 && (i == 0 || !is_ident(s[i - 1])) && dynamic_shared(i, &next)) {
        i = next;
        continue;
      }
      if (s.compare(i, 10, "__shared__") == 0 && (i == 0 || !is_ident(s[i - 1])) &&
          (i + 10 >= s.size() || !is_ident(s[i + 10])) && !at_namespace_scope() && static_shared(i, &next)) {
        i = next;
        continue;
      }
      if (c == '{') scopes.push_back(namespace_brace(i));
      if (c == '}' && !scopes.empty()) scopes.pop_back();
      out += c;
      ++i;
    }
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hostcu <input.cu> <output.cpp>\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "hostcu: cannot read %s\n", argv[1]);
    return 1;
  }
  std::ostringstream text;
  text << file.rdbuf();
  const source in{text.str(), argv[1]};
  rewriter r{in, {}, {}, {}, 0};
  if (!r.run()) {
    std::fprintf(stderr, "%s:%d: error: %s\n", argv[1], line_of(in.text, r.error_at), r.error.c_str());
    return 1;
  }
  const std::string temporary = std::string(argv[2]) + ".tmp";
  {
    std::ofstream written(temporary, std::ios::binary | std::ios::trunc);
    written << r.out;
    if (!written.flush()) {
      std::fprintf(stderr, "hostcu: cannot write %s\n", temporary.c_str());
      return 1;
    }
  }
  if (std::rename(temporary.c_str(), argv[2]) != 0) {
    std::fprintf(stderr, "hostcu: cannot write %s\n", argv[2]);
    std::remove(temporary.c_str());
    return 1;
  }
  return 0;
}
