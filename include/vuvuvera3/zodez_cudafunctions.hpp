#pragma once
#include "vuvuvera3/config.hpp"

namespace vevorez {

// Reads (and so clears) the GPU runtime's pending error. With none, prints nothing and returns 0;
// otherwise prints "<label> :<error text>" as one line and returns 1.
int cuda_errortrap(const char* label);

}  // namespace vevorez

namespace vevorez {

// On the host backend the library's dbuff_ fills, reductions and set-all compute exactly what
// their GPU kernels compute, but in the order a CPU likes (along the buffer). Turned off, they
// launch the kernels a GPU runs, as on a GPU: slower here, the way to test those kernels. On by
// default; under the cuda backend always off and the call does nothing.
void cuda_set_host_order(bool on);
bool cuda_host_order();

}  // namespace vevorez
