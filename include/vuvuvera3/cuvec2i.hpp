/// @file
/// The 2-component int vector. Host and device, inline, on both backends.
#pragma once
#include "vuvuvera3/cuvec_family.hpp"

namespace vevorez {

/// 2-component int vector: +, - and * wrap on overflow; / truncates toward zero, gives 0
/// for a zero divisor and the largest int for the smallest divided by -1.
using cuvec2i = cuvec2_t<int>;

}  // namespace vevorez
