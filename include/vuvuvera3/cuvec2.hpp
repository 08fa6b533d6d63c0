/// @file
/// The 2-component double vector and the 2 x 2 double matrix. Host and device, inline, on both backends.
#pragma once
#include "vuvuvera3/cuvec_family.hpp"

namespace vevorez {

/// The 2-component double vector, a cuvec2_t.
using cuvec2 = cuvec2_t<double>;
using cumat2 = cumat_t<double, 2>;  ///< The 2 x 2 double matrix, column by column.

///@{
/// The named geometry functions: cuvec2_dot, cuvec2_norm, cuvec2_normalize and cuvec2_proj, which are
/// vec_dot, vec_norm, vec_normalize and vec_proj.
VV_CUVEC_GEOMETRY(cuvec2, cuvec2, const cuvec2&)
///@}
/// vec_cross: the 2-D cross product, a scalar.
VV_HD inline double cuvec2_cross(const cuvec2& a, const cuvec2& b) { return vec_cross(a, b); }
/// Rotation of column vectors by t, counterclockwise.
VV_HD inline cumat2 cumat2_rot_from_angle(const double& t) { return mat_rot_from_angle(t); }

/// Self-check of the module; it has nothing to check and returns at once.
void test_cuvec2_1();

}  // namespace vevorez
