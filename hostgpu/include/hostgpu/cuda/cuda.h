// hostgpu's cuda.h: programs that include it for the runtime's names build; the driver API's
// calls (cuInit, cuModuleLoad, ...) are not offered, and calling one stops the build with one line
// naming it.
#pragma once
#include "cuda_runtime.h"

#ifndef CUDA_VERSION
#define CUDA_VERSION CUDART_VERSION
#endif

#include "hostgpu/detail/driver_not_offered.hpp"
