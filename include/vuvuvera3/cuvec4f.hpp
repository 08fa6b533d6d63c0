#pragma once
#include "vuvuvera3/cuvec_family.hpp"

namespace vevorez {

// 4-component float vector and the 4 x 4 float matrix, stored column by column.
using cuvec4f = cuvec4_t<float>;
using cumat4f = cumat_t<float, 4>;

VV_CUVEC_GEOMETRY(cuvec4f, cuvec4f, cuvec4f&)

}  // namespace vevorez
