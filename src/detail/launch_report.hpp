// How the library's device routines report the runtime's errors: an error that an earlier call
// left pending is not theirs and is cleared before they start (a sticky error, which every call
// returns, is still seen); after their work, one line "<prefix><error text>" when the runtime
// reports an error. Private to the library's sources.
#pragma once

#include <cstdio>

#include "vuvuvera3/gpu.hpp"

namespace vevorez {
namespace detail {

inline void clear_earlier_error() { cudaGetLastError(); }

// False for plain host memory, on which a GPU kernel faults: the device routines refuse such a
// buffer before they launch, with one line, on both backends (the host backend's kernel threads
// could reach it, and would compute what a GPU cannot). Device memory and pinned host memory,
// which a GPU with unified addressing reaches, pass. When the runtime cannot answer (its context
// is lost) the buffer passes too, and the launch reports the runtime's error.
inline bool kernel_reachable(const void* p) {
  cudaPointerAttributes a{};
  if (cudaPointerGetAttributes(&a, p) != cudaSuccess) return true;
  return a.type != cudaMemoryTypeUnregistered;
}

// The refusal's line: "<prefix>buffer <address> is not device memory".
inline bool refuse_host_buffer(const char* prefix, const void* p) {
  if (kernel_reachable(p)) return false;
  printf("%sbuffer %p is not device memory\n", prefix, p);
  return true;
}

// Synchronises and reads the runtime's last error; true when there was none.
inline bool report_launch(const char* prefix) {
  cudaDeviceSynchronize();
  const cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) printf("%s%s\n", prefix, cudaGetErrorString(err));
  return err == cudaSuccess;
}

}  // namespace detail
}  // namespace vevorez
