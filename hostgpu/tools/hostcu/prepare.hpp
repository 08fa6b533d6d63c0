// What hostcu learns of a source from Clang, and the C++ it writes from that. This half knows no
// Clang: it takes the facts each pass found, as offsets into the files' text, and writes the
// prepared files, so that it is tested with facts written by hand.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace hostcu {

// The two views of a source that nvcc compiles: host code without __CUDA_ARCH__, device code with it.
enum class pass { host, device };

// How an edit is placed among others at its offset. An expression hostcu wraps takes two
// insertions, an opening one before it and a closing one after it, and wrapped expressions nest
// (a[b[i]]): at one offset the closing halves come first, the innermost first, then the other
// edits, then the opening halves, the outermost first.
enum class edit_role : unsigned char { replace, open, close };

// Replace the text [begin, end) of a file by text; an insertion when begin == end. span is the
// length of the text a wrapping's halves enclose.
struct edit {
  size_t begin = 0;
  size_t end = 0;
  std::string text;
  edit_role role = edit_role::replace;
  size_t span = 0;
};

struct text_range {
  size_t begin = 0;
  size_t end = 0;  // one past the last character
};

// An #include whose file hostcu prepares or moves away from: the file name as written, with its
// quotes or brackets, and the file it names.
struct include_site {
  size_t begin = 0;
  size_t end = 0;
  std::string target;
};

// What one pass found in one file.
struct file_facts {
  std::vector<edit> edits;  // launches, shared memory, nvcc's pragmas, checked accesses
  // Bodies of functions written __device__ or __global__ (not __host__ too): compiled with
  // __CUDA_ARCH__ defined, as nvcc's device pass compiles them.
  std::vector<text_range> device_bodies;
  // Bodies of __host__ __device__ functions that test __CUDA_ARCH__: compiled twice, the device
  // view taken while the CPU runs a kernel.
  std::vector<text_range> dual_bodies;
  std::vector<include_site> includes;
};

// Facts by file (absolute path).
using facts = std::map<std::string, file_facts>;

struct prepared_file {
  std::string original;  // absolute path
  std::string path;      // where it is written
  std::string text;
};

// The value of __CUDA_ARCH__ in device code: the compute capability hostgpu's device reports.
constexpr int cuda_arch = 750;

// The prepared files of main_file and of the files it includes that need preparing, from the two
// passes' facts and the files' text. A header is prepared when it has anything to change or
// includes a prepared file; prepared files include each other, and every file of the source's,
// by absolute path, so that they stay found from where they are written. Headers are written as
// header_dir/<name>.<n>.h. Fails with error set when two changes overlap: a replacement's text
// holding another edit, or two replacements sharing text.
bool prepare(const std::string& main_file, const std::string& main_output, const std::string& header_dir,
             const facts& host, const facts& device, const std::map<std::string, std::string>& texts,
             std::vector<prepared_file>* out, std::string* error);

}  // namespace hostcu
