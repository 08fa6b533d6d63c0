// The one place that knows which backend is active. Under nvcc the real CUDA runtime is used and
// kernels run on the GPU; otherwise hostgpu stands in for it and kernels run on CPU threads.
#pragma once

#ifdef __CUDACC__
#include <cuda_runtime.h>
#define VV_BACKEND_HOSTGPU 0
#else
#include "hostgpu/hostgpu.hpp"
#define VV_BACKEND_HOSTGPU 1
#endif

// Functions compiled for both processors from one definition.
#define VV_HD __host__ __device__

// Library constants: in the device compilation they live in device memory, so that device code
// may bind them to references; in the host compilation they are ordinary constants, which host
// code may read (a __device__ variable would leave host code a shadow copy).
#ifdef __CUDA_ARCH__
#define VV_DEVCONST __device__
#else
#define VV_DEVCONST
#endif

// VV_LAUNCH(kernel, blocks, threads)(args...) reads like kernel<<<blocks, threads>>>(args...) and
// is one expression, so it stands anywhere a statement goes.
#ifdef __CUDACC__
#define VV_LAUNCH(kernel, blocks, threads) kernel<<<(blocks), (threads)>>>
#else
#define VV_LAUNCH(kernel, blocks, threads) ::hostgpu::launch((kernel), dim3(blocks), dim3(threads))
#endif
