#pragma once
#include "vuvuvera3/config.hpp"

namespace vevorez {
namespace random {
namespace xoroshiro {

// SplitMix seed mixers. Each advances the counter it is given by the golden-ratio increment:
// splitmix32_next and splitmix64_nextint return the mixed value, splitmix64_next only advances.
// Inline, as every hot primitive is: kernels then inline them under nvcc without device
// link-time optimisation, and the CPU fast paths call the same one definition.
VV_HD inline uint32_t splitmix32_next(uint32_t* counter) {
  uint32_t z = (*counter += 0x9E3779B9u);
  z ^= z >> 16;
  z *= 0x21F0AAADu;
  z ^= z >> 15;
  z *= 0x735A2D97u;
  z ^= z >> 15;
  return z;
}

VV_HD inline void splitmix64_next(uint64_t* counter) { *counter += 0x9E3779B97F4A7C15ull; }

VV_HD inline uint64_t splitmix64_nextint(uint64_t* counter) {
  uint64_t z = (*counter += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace xoroshiro
}  // namespace random
}  // namespace vevorez
