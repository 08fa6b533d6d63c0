// A kernel compiled for the CPU: its body split at its barriers into regions, each region a loop
// over the block's threads, the values that live from one region to another computed again (when
// made of the thread's indices) or kept per thread, and the loops whose trip count every thread
// shares run outside the thread loop (but for a few trips known at compile time, unrolled inside
// it), so that the host compiler sees plain loops over threadIdx that it can vectorise. A
// grid-stride loop runs as a loop of the block's over its first indices, several trips of every
// thread a thread loop, the last ones masked; any other loop of each thread's own trips runs all
// threads a trip at a time ("in lockstep"). A warp operation splits its statement in two like a
// barrier: the lanes' operands, then the statement with each lane's result.
//
// The compiled form is a second function beside the kernel, vv_hostcu_block_<name>, with the
// kernel's parameters, that runs one whole block; the launch runs it where the runtime allows
// (not in guarded mode, whose checks are made on each thread's own path). A kernel that cannot be
// compiled so keeps running its threads as fibers, and the reason is kept for the build's notes
// and for HOSTGPU_VERBOSE.
#pragma once

#include <string>
#include <vector>

#include "prepare.hpp"

namespace clang {
class ASTContext;
class FunctionDecl;
class SourceLocation;
}  // namespace clang

namespace hostcu {

struct compiled_kernel {
  bool compiled = false;
  std::string reason;                   // why not: "a barrier under a condition that depends on the thread", ...
  std::string structure;                // the regions, e.g. "threads | sync | for { threads | sync }"
  std::vector<std::string> per_thread;  // variables kept per thread across regions, as named
  std::string text;                     // the compiled form's definition, written after the kernel's body
};

// Where the compiler finds the kernel's text: its file's path and contents, the offset in it of a
// location written there (false for one in a macro's body or another file), and the other edits of
// the file that apply to device code (nvcc's pragmas, the device library's calls), whose
// replacements the compiled form's copied text takes too.
struct kernel_source {
  std::string path;
  const std::string* text = nullptr;
  bool (*place)(void* self, clang::SourceLocation loc, size_t* offset) = nullptr;
  void* self = nullptr;
  std::vector<edit> edits;
  // The runtime's include folder (absolute, with a trailing '/'): its functions without a body in
  // the headers (the intrinsics defined out of line) wait for no thread, but those named as waits.
  std::string runtime_dir;
};

// The name of a kernel's compiled form.
std::string block_form_name(const std::string& kernel);

// Compiles the kernel (for a template, its pattern; its instantiations are read to see what
// their calls reach).
compiled_kernel compile_kernel(const clang::FunctionDecl& kernel, clang::ASTContext& context,
                               const kernel_source& source);

// One line of what hostcu made of the kernel: "name: structure (per thread: a, b)" or
// "name: runs its threads as fibers: reason".
std::string explain(const std::string& name, const compiled_kernel& k);

}  // namespace hostcu
