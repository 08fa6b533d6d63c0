/// @file
/// The 3-component float vector and the 3 x 3 float matrix. Host and device, inline, on both backends.
#pragma once
#include "vuvuvera3/cuvec_family.hpp"

namespace vevorez {

/// The 3-component float vector, a cuvec3_t.
using cuvec3f = cuvec3_t<float>;
using cumat3f = cumat_t<float, 3>;  ///< The 3 x 3 float matrix, column by column.

///@{
/// The named geometry functions: cuvec3f_dot, cuvec3f_norm, cuvec3f_normalize and cuvec3f_proj, which are
/// vec_dot, vec_norm, vec_normalize and vec_proj.
VV_CUVEC_GEOMETRY(cuvec3f, cuvec3f, const cuvec3f&)
///@}
/// vec_cross: the right-handed cross product.
VV_HD inline cuvec3f cuvec3f_cross(const cuvec3f& a, const cuvec3f& b) { return vec_cross(a, b); }
/// The 3 x 3 identity.
VV_HD inline cumat3f cumat3f_eye() { return mat_eye3<float>(); }
/// The 3 x 3 zero matrix.
VV_HD inline cumat3f cumat3f_zeros() { return cumat3f(); }

/// Self-check of the module; it has nothing to check and returns at once.
void test_cudavectf_logic1();

}  // namespace vevorez
