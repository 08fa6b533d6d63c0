#pragma once
#define VV_CONSTANTS_ONLY
#include "vuvuvera3/vuvuvera3.hpp"
#undef VV_CONSTANTS_ONLY

namespace vevorez {
namespace random {
namespace fhash {

// Stateless coordinate hashes to [0, 1), in single precision. An infinite or NaN coordinate gives
// NaN. The device build may fuse multiply-adds, so device values can differ in the last bits.
VV_HD float fhash1d_su(float x);
VV_HD float fhash3d_su(float x, float y, float z);           // coordinates taken last-first
VV_HD float fhash4d_su(float x, float y, float z, float w);  // coordinates taken last-first

}  // namespace fhash
}  // namespace random
}  // namespace vevorez
