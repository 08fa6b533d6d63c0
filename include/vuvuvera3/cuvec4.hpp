#pragma once
#include "vuvuvera3/cuvec_family.hpp"

namespace vevorez {

// 4-component double vector and the 4 x 4 double matrix, stored column by column.
using cuvec4 = cuvec4_t<double>;
using cumat4 = cumat_t<double, 4>;

VV_CUVEC_GEOMETRY(cuvec4, cuvec4, cuvec4&)

}  // namespace vevorez
