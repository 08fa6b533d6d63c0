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

// Synchronises and reads the runtime's last error; true when there was none.
inline bool report_launch(const char* prefix) {
  cudaDeviceSynchronize();
  const cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) printf("%s%s\n", prefix, cudaGetErrorString(err));
  return err == cudaSuccess;
}

}  // namespace detail
}  // namespace vevorez
