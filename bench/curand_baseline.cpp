#include "curand_baseline.hpp"

#include <curand.h>

namespace vvbench {

void* curand_host_open(curand_kind kind, unsigned long long seed) {
  const curandRngType_t type = kind == curand_kind::philox   ? CURAND_RNG_PSEUDO_PHILOX4_32_10
                               : kind == curand_kind::xorwow ? CURAND_RNG_PSEUDO_XORWOW
                                                             : CURAND_RNG_PSEUDO_MRG32K3A;
  curandGenerator_t gen = nullptr;
  if (curandCreateGeneratorHost(&gen, type) != CURAND_STATUS_SUCCESS) return nullptr;
  curandSetPseudoRandomGeneratorSeed(gen, seed);
  return gen;
}

bool curand_host_uniform(void* generator, float* out, size_t n) {
  return curandGenerateUniform(static_cast<curandGenerator_t>(generator), out, n) == CURAND_STATUS_SUCCESS;
}

void curand_host_close(void* generator) {
  if (generator) curandDestroyGenerator(static_cast<curandGenerator_t>(generator));
}

}  // namespace vvbench
