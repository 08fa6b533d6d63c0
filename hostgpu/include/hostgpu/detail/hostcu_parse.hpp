// What hostgpu's headers are when hostcu parses a CUDA source (__HOSTCU__, Clang in CUDA mode):
// the execution-space qualifiers are Clang's own CUDA attributes, so that the syntax tree says
// what is host and what is device code as written. The host compiler never sees this file; it
// builds what hostcu writes, with the qualifiers defined away.
#pragma once

#ifndef HOSTGPU_HOSTGPU_HPP_INSIDE
#error "include hostgpu/hostgpu.hpp, not hostgpu/detail/hostcu_parse.hpp"
#endif

#define __host__ __attribute__((host))
#define __device__ __attribute__((device))
#define __global__ __attribute__((global))
#define __constant__ __attribute__((constant))
#define __shared__ __attribute__((shared))
#define __managed__ __attribute__((managed))

struct dim3;
// Clang checks a kernel call's configuration against this declaration; hostcu rewrites the call.
extern "C" int cudaConfigureCall(dim3 grid, dim3 block, decltype(sizeof(0)) shared = 0, void* stream = nullptr);
extern "C" unsigned __cudaPushCallConfiguration(dim3 grid, dim3 block, decltype(sizeof(0)) shared = 0,
                                                void* stream = nullptr);
