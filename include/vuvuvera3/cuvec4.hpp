/// @file
/// The 4-component double vector and the 4 x 4 double matrix. Host and device, inline, on both backends.
#pragma once
#include "vuvuvera3/cuvec_family.hpp"

namespace vevorez {

/// The 4-component double vector, a cuvec4_t.
using cuvec4 = cuvec4_t<double>;
using cumat4 = cumat_t<double, 4>;  ///< The 4 x 4 double matrix, column by column.

///@{
/// The named geometry functions: cuvec4_dot, cuvec4_norm, cuvec4_normalize and cuvec4_proj, which are
/// vec_dot, vec_norm, vec_normalize and vec_proj.
VV_CUVEC_GEOMETRY(cuvec4, cuvec4, cuvec4&)
///@}

}  // namespace vevorez
