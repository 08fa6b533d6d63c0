/// @file
/// The SplitMix seed mixers that expand seeds into generator states. Host and device, inline, on
/// both backends.
#pragma once
#include "vuvuvera3/config.hpp"

namespace vevorez {
namespace random {
namespace xoroshiro {

// Inline, as every hot primitive is: kernels then inline them under nvcc without device
// link-time optimisation, and the CPU fast paths call the same one definition.

/// Adds the golden-ratio increment 0x9E3779B9 to *counter and returns the mixed new value.
VV_HD inline uint32_t splitmix32_next(uint32_t* counter) {
  uint32_t z = (*counter += 0x9E3779B9u);
  z ^= z >> 16;
  z *= 0x21F0AAADu;
  z ^= z >> 15;
  z *= 0x735A2D97u;
  z ^= z >> 15;
  return z;
}

/// Adds the golden-ratio increment 0x9E3779B97F4A7C15 to *counter; nothing is mixed.
VV_HD inline void splitmix64_next(uint64_t* counter) { *counter += 0x9E3779B97F4A7C15ull; }

/// Adds the golden-ratio increment to *counter and returns the mixed new value.
VV_HD inline uint64_t splitmix64_nextint(uint64_t* counter) {
  uint64_t z = (*counter += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace xoroshiro
}  // namespace random
}  // namespace vevorez
