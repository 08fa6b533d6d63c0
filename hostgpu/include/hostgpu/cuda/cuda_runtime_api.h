// hostgpu's cuda_runtime_api.h: the runtime header, as the toolkit's includes it. C files get the
// runtime's C interface.
#pragma once
#ifdef __cplusplus
#include "cuda_runtime.h"
#else
#include "hostgpu/detail/runtime_api.h"
#endif
