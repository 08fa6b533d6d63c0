/// @file
/// The 3-component double vector and the 3 x 3 double matrix. Host and device, inline, on both backends.
#pragma once
#include "vuvuvera3/cuvec_family.hpp"

namespace vevorez {

/// The 3-component double vector, a cuvec3_t.
using cuvec3 = cuvec3_t<double>;
using cumat3 = cumat_t<double, 3>;  ///< The 3 x 3 double matrix, column by column.

///@{
/// The named geometry functions: cuvec3_dot, cuvec3_norm, cuvec3_normalize and cuvec3_proj, which are
/// vec_dot, vec_norm, vec_normalize and vec_proj.
VV_CUVEC_GEOMETRY(cuvec3, cuvec3, const cuvec3&)
///@}
/// vec_cross: the right-handed cross product.
VV_HD inline cuvec3 cuvec3_cross(const cuvec3& a, const cuvec3& b) { return vec_cross(a, b); }
/// The 3 x 3 identity.
VV_HD inline cumat3 cumat3_eye() { return mat_eye3<double>(); }
/// The 3 x 3 zero matrix.
VV_HD inline cumat3 cumat3_zeros() { return cumat3(); }

/// Self-check of the module; it has nothing to check and returns at once.
void test_cudavect_logic1();

}  // namespace vevorez
