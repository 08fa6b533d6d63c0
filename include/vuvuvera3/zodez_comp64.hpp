/// @file
/// The single-precision complex number cucomp64. Host and device, inline, on both backends.
#pragma once
#include "vuvuvera3/zodez_comp.hpp"

namespace vevorez {
namespace cmp {

/// Single-precision complex number: members re then im, 64 bits in all.
using cucomp64 = cucomp<float>;

/// Self-check: the float twin of test_cucomp128_1 (three size lines, then the same eight lines).
void test_cucomp64_1();

}  // namespace cmp
}  // namespace vevorez
