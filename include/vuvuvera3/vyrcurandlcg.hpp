/// @file
/// The linear congruential generators of the dbuff_rand_dpr fills. Host and device, inline, on
/// both backends.
#pragma once
#include "vuvuvera3/config.hpp"
#include "vuvuvera3/vyrcurandom1.hpp"

#include <cmath>

namespace vevorez {
namespace random {
namespace lcg {

static constexpr int dpr32_mult = 25137;              ///< The 32-bit family's multiplier.
static constexpr int dpr32_mod = 536870912;           ///< The 32-bit family's modulus, 2^29.
static constexpr long random_dpr64_mult = 1201633;    ///< The 64-bit family's multiplier.
static constexpr long random_dpr64_mod = 4294967295;  ///< The 64-bit family's modulus, 2^32 - 1.

/// @name 32-bit family
/// The seed lives in [0, 2^29). The step is seed * 25137 + 1 modulo 2^29 with 32-bit
/// wrap-around, which has full period. A null seed pointer: the step does nothing, the draws start
/// from seed 1 and store nothing.
///@{
/// One step of the seed.
VV_HD inline void dpr32_nextseed(int* seed);
/// One step, then float(new seed) * 2^-29, in [0, 1].
VV_HD inline float dpr32_randf(int* seed);
/// Box-Muller (cosine branch) from two dpr32_randf uniforms, with the float logf and cosf.
VV_HD inline float dpr32_randnf(int* seed);
///@}

/// @name 64-bit family
/// The seed lives in [0, 4294967294]; the step is seed * 1201633 + 1 modulo 2^32 - 1. A null
/// seed pointer: the step does nothing, the draws start from seed 0.
///@{
/// One step of the seed.
VV_HD inline void dpr64_nextseed(long* seed);
/// One step, then double(new seed) / 4294967294, in [0, 1].
VV_HD inline double dpr64_randd(long* seed);
/// One step, then float(new seed) * 2^-32, in [0, 1].
VV_HD inline float dpr64_randf(long* seed);
///@}

/// Self-check of the 32-bit family: does nothing.
void test_dprg32();
/// Self-check of the 64-bit family: does nothing.
void test_dprg64();

// ---- Definitions, inline (see vyrcusplitmix.hpp) ----------------------------------------------

VV_HD inline void dpr32_nextseed(int* seed) {
  if (seed == nullptr) return;
  // The low 29 bits of the wrapped 32-bit value: equal to the signed remainder lifted into
  // [0, 2^29), computed without signed overflow.
  const uint32_t v = static_cast<uint32_t>(*seed) * static_cast<uint32_t>(dpr32_mult) + 1u;
  *seed = static_cast<int>(v & static_cast<uint32_t>(dpr32_mod - 1));
}

VV_HD inline float dpr32_randf(int* seed) {
  int s = seed != nullptr ? *seed : 1;
  dpr32_nextseed(&s);
  if (seed != nullptr) *seed = s;
  return static_cast<float>(s) * 1.86264514923095703125e-09f;  // 2^-29
}

VV_HD inline float dpr32_randnf(int* seed) {
  int s = seed != nullptr ? *seed : 1;
  const float u1 = dpr32_randf(&s);
  const float u2 = dpr32_randf(&s);
  if (seed != nullptr) *seed = s;
  return sqrtf(-2.0f * logf(u1)) * cosf(u2 * two_pif);
}

VV_HD inline void dpr64_nextseed(long* seed) {
  if (seed == nullptr) return;
  // Wrap-around product and sum, as two's complement; for seeds in range nothing wraps.
  const long v =
      static_cast<long>(static_cast<unsigned long>(*seed) * static_cast<unsigned long>(random_dpr64_mult) + 1ul);
  long r = v % random_dpr64_mod;
  if (r < 0) r += random_dpr64_mod;
  *seed = r;
}

VV_HD inline double dpr64_randd(long* seed) {
  long s = seed != nullptr ? *seed : 0;
  dpr64_nextseed(&s);
  if (seed != nullptr) *seed = s;
  return static_cast<double>(s) / 4294967294.0;
}

VV_HD inline float dpr64_randf(long* seed) {
  long s = seed != nullptr ? *seed : 0;
  dpr64_nextseed(&s);
  if (seed != nullptr) *seed = s;
  return static_cast<float>(s) * raw_scalef;
}

}  // namespace lcg
}  // namespace random
}  // namespace vevorez
