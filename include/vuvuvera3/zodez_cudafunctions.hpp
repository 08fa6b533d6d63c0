#pragma once
#define VV_CONSTANTS_ONLY
#include "vuvuvera3/vuvuvera3.hpp"
#undef VV_CONSTANTS_ONLY

namespace vevorez {

// Reads (and so clears) the GPU runtime's pending error. With none, prints nothing and returns 0;
// otherwise prints "<label> :<error text>" as one line and returns 1.
int cuda_errortrap(const char* label);

}  // namespace vevorez
