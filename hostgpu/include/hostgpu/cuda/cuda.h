// hostgpu's cuda.h: the driver API is not offered on the host backend; the runtime is (cuda_runtime.h).
#pragma once
#error "the CUDA driver API (cuda.h) is not offered by the host backend: use the runtime API of cuda_runtime.h"
