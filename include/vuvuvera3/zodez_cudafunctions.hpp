/// @file
/// A check of the GPU runtime's pending error. Host code, on either backend's runtime.
#pragma once
#include "vuvuvera3/config.hpp"

namespace vevorez {

/// Reads (and so clears) the GPU runtime's pending error. With none, prints nothing and returns 0;
/// otherwise prints `"<label> :<error text>"` as one line and returns 1.
int cuda_errortrap(const char* label);

}  // namespace vevorez
