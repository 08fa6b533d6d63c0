/// @file
/// The one place that knows which backend is active. On the cuda backend, under nvcc, the real
/// CUDA runtime is used and kernels run on the GPU; on the host backend hostgpu stands in for it
/// and kernels run on CPU threads. The macros here are the same on both backends.
#pragma once

// The backend is the one the library was built for, recorded in a generated header: a file
// compiled for the other one would link two runtimes whose pointers mean different things.
#include "vuvuvera3/backend.hpp"

#if VUVUVERA3_BACKEND_CUDA
#include <cuda_runtime.h>
#define VV_BACKEND_HOSTGPU 0
#else
/// 1 on the host backend, where hostgpu stands in for the CUDA runtime; 0 on the cuda backend.
#ifdef __CUDACC__
#error \
    "this vuvuvera3 was built for the host backend, where kernels run on CPU threads: compile this file as C++ (vuvuvera3_cuda_sources() in CMake does), or use a vuvuvera3 configured with -DVUVUVERA3_CUDA=ON"
#endif
#include "hostgpu/hostgpu.hpp"
#define VV_BACKEND_HOSTGPU 1
#endif

/// Functions compiled for both processors from one definition.
#define VV_HD __host__ __device__

/// Unrolls the loop that follows completely, on both backends: its trip count must be a constant.
#ifdef __CUDACC__
#define VV_UNROLL _Pragma("unroll")
#else
#define VV_UNROLL _Pragma("GCC unroll 64")
#endif

#if VV_BACKEND_HOSTGPU
/// True in host code that runs as a kernel thread, false elsewhere: only the host backend has
/// any, and on the cuda backend it is the constant false.
#define VV_IN_KERNEL() ::hostgpu::in_kernel()
#else
#define VV_IN_KERNEL() false
#endif

// Under the cuda backend only nvcc can launch; host-only files of a cuda build do without these.
#if !VUVUVERA3_BACKEND_CUDA
/// `VV_LAUNCH(kernel, blocks, threads[, shared_bytes[, stream]])(args...)` reads like
/// `kernel<<<blocks, threads, shared_bytes, stream>>>(args...)` on both backends and is one
/// expression, so it stands anywhere a statement goes. On the host backend a launch error names
/// the kernel. A kernel name with template arguments that contain a comma needs parentheses.
#define VV_LAUNCH(kernel, ...) ::hostgpu::launch_named(#kernel, (kernel), __VA_ARGS__)
/// VV_DYNAMIC_SHARED(type, name) declares the launch's dynamic shared memory as type name[],
/// which `extern __shared__` says under nvcc and C++ cannot say on the host.
#define VV_DYNAMIC_SHARED(type, name) type* const name = static_cast<type*>(::hostgpu::dynamic_shared_memory())
#elif defined(__CUDACC__)
#define VV_LAUNCH(kernel, ...) kernel<<<__VA_ARGS__>>>
#define VV_DYNAMIC_SHARED(type, name) extern __shared__ type name[]
#endif
