// hostcu: prepares a CUDA source for the host backend, where the host compiler builds it against
// hostgpu, as nvcc would compile it. Clang parses the source twice, as nvcc's host pass (without
// __CUDA_ARCH__) and device pass (with it) see it, with the headers nvcc includes implicitly, and
// hostcu writes a C++ file of the source, and of each header of the user's that needs it, with
// what C++ cannot say rewritten and everything else as it was, under #line directives so that
// the compiler's messages name the source's own lines:
//
//   kernel<<<grid, block[, shared[, stream]]>>>(args)
//     -> ::hostgpu::launch_call("kernel", [&](const auto&... a) { kernel(a...); }, grid, ...)(args)
//     the kernel is called as a function, so template arguments are deduced and defaulted
//     parameters are filled in as nvcc does;
//   extern __shared__ T name[];
//     -> T* const name = ...dynamic shared memory...     (in a function)
//     -> ::hostgpu::dynamic_shared<T> name;               (at namespace scope)
//   __shared__ T name[N];                                 (in a function)
//     -> __shared__ T vv_hostcu_shared_name[N];
//        static thread_local auto& name = ::hostgpu::static_shared(vv_hostcu_shared_name, ...);
//     the declaration renamed, and a reference to the variable that guarded mode bounds-checks;
//   the body of a __device__ or __global__ function
//     -> between #define __CUDA_ARCH__ 750 and #undef __CUDA_ARCH__, so that it compiles as the
//        device pass sees it;
//   the body of a __host__ __device__ function that tests __CUDA_ARCH__
//     -> both views, the device one taken while the CPU runs a kernel thread;
//   a load or store in device code (p[i], *p, p->m, a shared variable, a reference), as written
//     -> ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(p[i], __FILE__, __LINE__)
//     (write, update, touch as the access uses it; see accesses.hpp), and each kernel's body
//     starts with ::hostgpu::checked_kernel();
//   #pragma unroll [n]
//     -> an empty line: GCC knows no such pragma and would warn of it;
//   #include of a prepared header, or of any of the user's headers from a prepared one
//     -> the file by absolute path.
//
// Usage: hostcu <input.cu> <output.cpp> [--depfile FILE] [--own-headers DIR]... [-- COMPILER ARGS]
// COMPILER ARGS are the -I, -D, -isystem and -std flags the host compiler gets; headers under
// an --own-headers folder (the runtime's, the library's) are never prepared. Exit status 1, with
// the compiler's messages or one line, when the source does not parse or a file cannot be read
// or written.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "parse.hpp"
#include "prepare.hpp"

namespace {

bool write_atomically(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream written(temporary, std::ios::binary | std::ios::trunc);
    written << text;
    if (!written.flush()) {
      std::fprintf(stderr, "hostcu: cannot write %s\n", temporary.c_str());
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "hostcu: cannot write %s\n", path.c_str());
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

std::string depfile_path(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

struct command_line {
  std::string input;
  std::string output;
  std::string depfile;
  hostcu::parse_options parse;
};

bool read_command_line(int argc, char** argv, command_line* c) {
  std::vector<std::string> positional;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--explain") {
      c->parse.explain = true;
      continue;
    }
    if ((a == "--depfile" || a == "--own-headers") && i + 1 < argc) {
      (a == "--depfile" ? c->depfile : c->parse.own_header_dirs.emplace_back()) = argv[++i];
      continue;
    }
    positional.push_back(a);
  }
  for (; i < argc; ++i) c->parse.compiler_args.emplace_back(argv[i]);
  if (positional.size() != 2) return false;
  c->input = positional[0];
  c->output = positional[1];
  c->parse.file = c->input;
  return true;
}

std::string absolute_path(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char* here = realpath(".", nullptr);
  std::string out = here != nullptr ? std::string(here) + "/" + path : path;
  std::free(here);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  command_line c;
  if (!read_command_line(argc, argv, &c)) {
    std::fprintf(stderr,
                 "usage: hostcu <input.cu> <output.cpp> [--explain] [--depfile FILE] [--own-headers DIR]... [-- "
                 "COMPILER ARGS]\n");
    return 2;
  }
  std::ifstream readable(c.input, std::ios::binary);
  if (!readable) {
    std::fprintf(stderr, "hostcu: cannot read %s\n", c.input.c_str());
    return 1;
  }
  hostcu::parse_result host;
  hostcu::parse_result device;
  if (!hostcu::parse(c.parse, hostcu::pass::host, &host) || !hostcu::parse(c.parse, hostcu::pass::device, &device))
    return 1;
  std::map<std::string, std::string> texts = host.texts;
  texts.insert(device.texts.begin(), device.texts.end());
  char* real = realpath(c.input.c_str(), nullptr);
  const std::string main_file = real != nullptr ? real : absolute_path(c.input);
  std::free(real);
  const std::string output = absolute_path(c.output);
  const std::string header_dir = output + ".headers";
  std::vector<hostcu::prepared_file> files;
  std::string error;
  if (!hostcu::prepare(main_file, output, header_dir, host.found, device.found, texts, &files, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (files.size() > 1 && mkdir(header_dir.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "hostcu: cannot write %s\n", header_dir.c_str());
    return 1;
  }
  // Headers first: the source's prepared file, whose date the build follows, is written last.
  for (auto it = files.rbegin(); it != files.rend(); ++it)
    if (it->path != output && !write_atomically(it->path, it->text)) return 1;
  for (const hostcu::prepared_file& f : files)
    if (f.path == output && !write_atomically(f.path, f.text)) return 1;
  if (!c.depfile.empty()) {
    std::string deps = depfile_path(c.output) + ":";
    std::set<std::string> all(host.dependencies.begin(), host.dependencies.end());
    all.insert(device.dependencies.begin(), device.dependencies.end());
    for (const std::string& d : all) deps += " \\\n  " + depfile_path(d);
    if (!write_atomically(c.depfile, deps + "\n")) return 1;
  }
  return 0;
}
