// The host backend's count of CPU threads that run a kernel's blocks (a GPU's multiprocessors),
// by which the library's CPU-ordered kernels split their work. Private to the library's sources.
#pragma once

#include "vuvuvera3/gpu.hpp"

namespace vevorez {

// Read once: the runtime's pool does not change size.
inline int host_block_runners() {
  static const int runners = [] {
    cudaDeviceProp prop;
    return cudaGetDeviceProperties(&prop, 0) == cudaSuccess && prop.multiProcessorCount > 0 ? prop.multiProcessorCount
                                                                                            : 1;
  }();
  return runners;
}

}  // namespace vevorez
