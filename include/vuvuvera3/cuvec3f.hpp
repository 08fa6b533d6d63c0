#pragma once
#include "vuvuvera3/cuvec_family.hpp"

namespace vevorez {

// 3-component float vector and the 3 x 3 float matrix, stored column by column.
using cuvec3f = cuvec3_t<float>;
using cumat3f = cumat_t<float, 3>;

VV_CUVEC_GEOMETRY(cuvec3f, cuvec3f, const cuvec3f&)
VV_HD inline cuvec3f cuvec3f_cross(const cuvec3f& a, const cuvec3f& b) { return vec_cross(a, b); }
VV_HD inline cumat3f cumat3f_eye() { return mat_eye3<float>(); }
VV_HD inline cumat3f cumat3f_zeros() { return cumat3f(); }

// Self-check of the module; it has nothing to check and returns at once.
void test_cudavectf_logic1();

}  // namespace vevorez
