#pragma once
#define VV_CONSTANTS_ONLY
#include "vuvuvera3/vuvuvera3.hpp"
#undef VV_CONSTANTS_ONLY

namespace vevorez {
namespace random {
namespace lcg {

static constexpr VV_DEVCONST int dpr32_mult = 25137;
static constexpr VV_DEVCONST int dpr32_mod = 536870912;  // 2^29
static constexpr VV_DEVCONST long random_dpr64_mult = 1201633;
static constexpr VV_DEVCONST long random_dpr64_mod = 4294967295;  // 2^32 - 1

// 32-bit family: the seed lives in [0, 2^29). The step is seed * 25137 + 1 modulo 2^29 with 32-bit
// wrap-around, which has full period. A null seed pointer: the step does nothing, the draws start
// from seed 1 and store nothing.
VV_HD void dpr32_nextseed(int* seed);
VV_HD float dpr32_randf(int* seed);   // float(new seed) * 2^-29, in [0, 1]
VV_HD float dpr32_randnf(int* seed);  // Box-Muller (cosine branch) from two uniforms

// 64-bit family: the seed lives in [0, 4294967294]; the step is seed * 1201633 + 1 modulo
// 2^32 - 1. A null seed pointer: the step does nothing, the draws start from seed 0.
VV_HD void dpr64_nextseed(long* seed);
VV_HD double dpr64_randd(long* seed);  // double(new seed) / 4294967294, in [0, 1]
VV_HD float dpr64_randf(long* seed);   // float(new seed) * 2^-32, in [0, 1]

void test_dprg32();  // does nothing
void test_dprg64();  // does nothing

}  // namespace lcg
}  // namespace random
}  // namespace vevorez
