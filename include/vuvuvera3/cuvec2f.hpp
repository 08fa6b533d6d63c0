/// @file
/// The 2-component float vector and the 2 x 2 float matrix. Host and device, inline, on both backends.
#pragma once
#include "vuvuvera3/cuvec_family.hpp"

namespace vevorez {

/// The 2-component float vector, a cuvec2_t.
using cuvec2f = cuvec2_t<float>;
using cumat2f = cumat_t<float, 2>;  ///< The 2 x 2 float matrix, column by column.

///@{
/// The named geometry functions: cuvec2f_dot, cuvec2f_norm, cuvec2f_normalize and cuvec2f_proj, which are
/// vec_dot, vec_norm, vec_normalize and vec_proj.
VV_CUVEC_GEOMETRY(cuvec2f, cuvec2f, const cuvec2f&)
///@}
/// vec_cross: the 2-D cross product, a scalar.
VV_HD inline float cuvec2f_cross(const cuvec2f& a, const cuvec2f& b) { return vec_cross(a, b); }
/// Rotation of column vectors by t, counterclockwise.
VV_HD inline cumat2f cumat2f_rot_from_angle(const float& t) { return mat_rot_from_angle(t); }

/// Self-check of the module; it has nothing to check and returns at once.
void test_cuvec2f_1();

}  // namespace vevorez
