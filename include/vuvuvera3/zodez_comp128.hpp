/// @file
/// The double-precision complex number cucomp128. Host and device, inline, on both backends.
#pragma once
#include "vuvuvera3/zodez_comp.hpp"

namespace vevorez {
namespace cmp {

/// Double-precision complex number: members re then im, 128 bits in all.
using cucomp128 = cucomp<double>;

/// Self-check: prints the sizes, then a, b and their sum, difference, product, quotient,
/// magnitude and angle (twelve lines).
void test_cucomp128_1();

}  // namespace cmp
}  // namespace vevorez
