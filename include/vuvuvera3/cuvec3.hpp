#pragma once
#include "vuvuvera3/cuvec_family.hpp"

namespace vevorez {

// 3-component double vector and the 3 x 3 double matrix, stored column by column.
using cuvec3 = cuvec3_t<double>;
using cumat3 = cumat_t<double, 3>;

VV_CUVEC_GEOMETRY(cuvec3, cuvec3, const cuvec3&)
VV_HD inline cuvec3 cuvec3_cross(const cuvec3& a, const cuvec3& b) { return vec_cross(a, b); }
VV_HD inline cumat3 cumat3_eye() { return mat_eye3<double>(); }
VV_HD inline cumat3 cumat3_zeros() { return cumat3(); }

// Self-check of the module; it has nothing to check and returns at once.
void test_cudavect_logic1();

}  // namespace vevorez
