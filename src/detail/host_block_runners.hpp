// How the library's CPU-ordered paths split their work: the host backend's count of CPU threads
// that run a kernel's blocks (a GPU's multiprocessors), and ranges of columns (GPU threads) in
// whole groups of sixteen. Private to the library's sources.
#pragma once

#include <cstdint>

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

// Columns per part when `columns` are split over `parts`: whole groups of sixteen, for the vector
// steps and whole cache lines.
inline int64_t columns_per_part(int64_t columns, int64_t parts) {
  return ((columns + parts - 1) / parts + 15) / 16 * 16;
}

}  // namespace vevorez
