// The parts of the CUDA runtime the host backend does not offer, declared so that a program using
// one stops the build with one line naming it, not with an undeclared name or a toolkit header's
// redefinitions. Part of hostgpu/hostgpu.hpp.
#pragma once

#ifndef HOSTGPU_HOSTGPU_HPP_INSIDE
#error "include hostgpu/hostgpu.hpp, not hostgpu/detail/not_offered.hpp"
#endif

namespace hostgpu::detail {
template <class...>
constexpr bool not_offered = false;
}  // namespace hostgpu::detail

#define HOSTGPU_NOT_OFFERED(name, what)                                                            \
  template <class... A>                                                                            \
  cudaError_t name(A&&...) {                                                                       \
    static_assert(hostgpu::detail::not_offered<A...>, what " is not offered by the host backend"); \
    return cudaErrorInvalidValue;                                                                  \
  }
HOSTGPU_NOT_OFFERED(cudaMallocManaged, "managed memory (cudaMallocManaged)")
HOSTGPU_NOT_OFFERED(cudaMemPrefetchAsync, "managed memory (cudaMemPrefetchAsync)")
HOSTGPU_NOT_OFFERED(cudaCreateTextureObject, "texture memory (cudaCreateTextureObject)")
HOSTGPU_NOT_OFFERED(cudaCreateSurfaceObject, "surface memory (cudaCreateSurfaceObject)")
HOSTGPU_NOT_OFFERED(cudaMallocArray, "CUDA arrays (cudaMallocArray)")
HOSTGPU_NOT_OFFERED(cudaBindTexture, "texture references (cudaBindTexture)")
HOSTGPU_NOT_OFFERED(cudaGraphCreate, "graphs (cudaGraphCreate)")
HOSTGPU_NOT_OFFERED(cudaStreamBeginCapture, "graphs (cudaStreamBeginCapture)")
HOSTGPU_NOT_OFFERED(cudaLaunchCooperativeKernel, "grid-wide cooperative launches (cudaLaunchCooperativeKernel)")
HOSTGPU_NOT_OFFERED(cudaLaunchKernel, "launches through cudaLaunchKernel (use kernel<<<...>>>)")
HOSTGPU_NOT_OFFERED(cudaDeviceEnablePeerAccess, "peer access between devices (cudaDeviceEnablePeerAccess)")
#undef HOSTGPU_NOT_OFFERED

#define HOSTGPU_NOT_OFFERED_IN_KERNELS(name, what)                                                 \
  template <class R = int, class... A>                                                             \
  R name(A&&...) {                                                                                 \
    static_assert(hostgpu::detail::not_offered<A...>, what " is not offered by the host backend"); \
    return R();                                                                                    \
  }
HOSTGPU_NOT_OFFERED_IN_KERNELS(tex1Dfetch, "texture fetches (tex1Dfetch)")
HOSTGPU_NOT_OFFERED_IN_KERNELS(tex1D, "texture fetches (tex1D)")
HOSTGPU_NOT_OFFERED_IN_KERNELS(tex2D, "texture fetches (tex2D)")
HOSTGPU_NOT_OFFERED_IN_KERNELS(tex3D, "texture fetches (tex3D)")
HOSTGPU_NOT_OFFERED_IN_KERNELS(surf2Dread, "surface memory (surf2Dread)")
HOSTGPU_NOT_OFFERED_IN_KERNELS(surf2Dwrite, "surface memory (surf2Dwrite)")
#undef HOSTGPU_NOT_OFFERED_IN_KERNELS
