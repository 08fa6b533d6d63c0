// The one place that knows which backend is active. Under nvcc the real CUDA runtime is used and
// kernels run on the GPU; otherwise hostgpu stands in for it and kernels run on CPU threads.
#pragma once

// The backend is the one the library was built for, recorded in a generated header: a file
// compiled for the other one would link two runtimes whose pointers mean different things.
#include "vuvuvera3/backend.hpp"

#if VUVUVERA3_BACKEND_CUDA
#include <cuda_runtime.h>
#define VV_BACKEND_HOSTGPU 0
#else
#ifdef __CUDACC__
#error \
    "this vuvuvera3 was built for the host backend, where kernels run on CPU threads: compile this file as C++ (vuvuvera3_cuda_sources() in CMake does), or use a vuvuvera3 configured with -DVUVUVERA3_CUDA=ON"
#endif
#include "hostgpu/hostgpu.hpp"
#define VV_BACKEND_HOSTGPU 1
#endif

// Functions compiled for both processors from one definition.
#define VV_HD __host__ __device__

// True in host code that runs as a kernel thread: only the host backend has any.
#if VV_BACKEND_HOSTGPU
#define VV_IN_KERNEL() ::hostgpu::in_kernel()
#else
#define VV_IN_KERNEL() false
#endif

// VV_LAUNCH(kernel, blocks, threads[, shared_bytes[, stream]])(args...) reads like
// kernel<<<blocks, threads, shared_bytes, stream>>>(args...) and is one expression, so it stands
// anywhere a statement goes. VV_DYNAMIC_SHARED(type, name) declares the launch's dynamic shared
// memory as name[], which extern __shared__ says under nvcc and C++ cannot say on the host. Under
// the cuda backend only nvcc can launch; host-only files of a cuda build do without them.
#if !VUVUVERA3_BACKEND_CUDA
#define VV_LAUNCH(kernel, ...) ::hostgpu::launch_named(#kernel, (kernel), __VA_ARGS__)
#define VV_DYNAMIC_SHARED(type, name) type* const name = static_cast<type*>(::hostgpu::dynamic_shared_memory())
#elif defined(__CUDACC__)
#define VV_LAUNCH(kernel, ...) kernel<<<__VA_ARGS__>>>
#define VV_DYNAMIC_SHARED(type, name) extern __shared__ type name[]
#endif
