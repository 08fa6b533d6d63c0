/// @file
/// The 4-component float vector and the 4 x 4 float matrix. Host and device, inline, on both backends.
#pragma once
#include "vuvuvera3/cuvec_family.hpp"

namespace vevorez {

/// The 4-component float vector, a cuvec4_t.
using cuvec4f = cuvec4_t<float>;
using cumat4f = cumat_t<float, 4>;  ///< The 4 x 4 float matrix, column by column.

///@{
/// The named geometry functions: cuvec4f_dot, cuvec4f_norm, cuvec4f_normalize and cuvec4f_proj, which are
/// vec_dot, vec_norm, vec_normalize and vec_proj.
VV_CUVEC_GEOMETRY(cuvec4f, cuvec4f, cuvec4f&)
///@}

}  // namespace vevorez
