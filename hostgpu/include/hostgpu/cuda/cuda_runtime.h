// hostgpu's cuda_runtime.h: on the host backend this folder comes before any CUDA toolkit on the
// include path, so that the runtime's own header names (and the helper headers that test their
// include guards) reach hostgpu. Everything is in hostgpu/hostgpu.hpp.
#pragma once

#ifdef __CUDACC__
#error "hostgpu's cuda_runtime.h is for the host backend's C++ compiler; under nvcc use the toolkit's runtime"
#endif

#ifdef __cplusplus
#include "hostgpu/hostgpu.hpp"
#else
#include "hostgpu/detail/runtime_api.h"  // C files get the runtime's C interface
#endif

// What code tests to learn that the runtime is there, and which version of its interface it offers.
#ifndef __CUDA_RUNTIME_H__
#define __CUDA_RUNTIME_H__
#endif
#ifndef __CUDA_RUNTIME_API_H__
#define __CUDA_RUNTIME_API_H__
#endif
#ifndef __DRIVER_TYPES_H__
#define __DRIVER_TYPES_H__
#endif
#ifndef __VECTOR_TYPES_H__
#define __VECTOR_TYPES_H__
#endif
#ifndef CUDART_VERSION
#define CUDART_VERSION 12000
#endif
