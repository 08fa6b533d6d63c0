/// @file
/// Stateless coordinate hashes. Host and device, inline, on both backends.
#pragma once
#include "vuvuvera3/config.hpp"

#include <cmath>

namespace vevorez {
namespace random {
namespace fhash {

/// @name Coordinate hashes
/// Stateless hashes to [0, 1), in single precision. An infinite or NaN coordinate gives NaN. The
/// device build may fuse multiply-adds, so device values can differ in the last bits.
///@{
/// The hash of one coordinate.
VV_HD inline float fhash1d_su(float x);
/// The hash of three coordinates, taken last-first: fhash1d_su chained from z to x.
VV_HD inline float fhash3d_su(float x, float y, float z);
/// The hash of four coordinates, taken last-first: fhash1d_su chained from w to x.
VV_HD inline float fhash4d_su(float x, float y, float z, float w);
///@}

// ---- Definitions, inline (see vyrcusplitmix.hpp) ----------------------------------------------

VV_HD inline float fhash1d_su(float x) {
  // |x| by sign tests: an infinity gives inf + 0 * -inf = NaN, which runs through every step.
  float a = static_cast<float>(x > 0.0f ? 1 : 0) * x + static_cast<float>(x < 0.0f ? 1 : 0) * (-x);
  a = fmodf(a, 10000.0f);
  const float b = fmodf((3678.453f + a) * a + 7890.453f, 10000.0f);
  const float c = fmodf((8927.214f + b) * b, 10000.0f);
  const float d = fmodf((3656.234f + c) * c, 10000.0f);
  return d / 10000.0f;
}

VV_HD inline float fhash3d_su(float x, float y, float z) {
  float h = fhash1d_su(z);
  h = fhash1d_su((1000.0f * h) * h + y);
  return fhash1d_su((1000.0f * h) * h + x);
}

VV_HD inline float fhash4d_su(float x, float y, float z, float w) {
  float h = fhash1d_su(w);
  h = fhash1d_su((1000.0f * h) * h + z);
  h = fhash1d_su((1000.0f * h) * h + y);
  return fhash1d_su((1000.0f * h) * h + x);
}

}  // namespace fhash
}  // namespace random
}  // namespace vevorez
