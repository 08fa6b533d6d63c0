#pragma once
#include "vuvuvera3/cuvec_family.hpp"

namespace vevorez {

// 2-component float vector and the 2 x 2 float matrix, stored column by column.
using cuvec2f = cuvec2_t<float>;
using cumat2f = cumat_t<float, 2>;

VV_CUVEC_GEOMETRY(cuvec2f, cuvec2f, const cuvec2f&)
VV_HD inline float cuvec2f_cross(const cuvec2f& a, const cuvec2f& b) { return vec_cross(a, b); }
// Rotation of column vectors by t, counterclockwise.
VV_HD inline cumat2f cumat2f_rot_from_angle(const float& t) { return mat_rot_from_angle(t); }

// Self-check of the module; it has nothing to check and returns at once.
void test_cuvec2f_1();

}  // namespace vevorez
