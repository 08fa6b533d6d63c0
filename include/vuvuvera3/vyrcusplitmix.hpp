#pragma once
#define VV_CONSTANTS_ONLY
#include "vuvuvera3/vuvuvera3.hpp"
#undef VV_CONSTANTS_ONLY

namespace vevorez {
namespace random {
namespace xoroshiro {

// SplitMix seed mixers. Each advances the counter it is given by the golden-ratio increment.
VV_HD uint32_t splitmix32_next(uint32_t* counter);    // advances, returns the mixed value
VV_HD void splitmix64_next(uint64_t* counter);        // advances only
VV_HD uint64_t splitmix64_nextint(uint64_t* counter);  // advances, returns the SplitMix64 output

}  // namespace xoroshiro
}  // namespace random
}  // namespace vevorez
