// hostgpu: a CPU stand-in for the part of the CUDA runtime that vuvuvera3 uses.
//
// Library code calls cudaMalloc, cudaMemcpy and the rest exactly as it would against the real
// runtime; kernels run on a persistent pool of CPU worker threads. Device memory is host memory
// recorded in a registry of live allocations, so bad frees and out-of-bounds copies fail with an
// error code instead of corrupting memory.
//
// Guarded mode (HOSTGPU_CHECK=1 in the environment) is as strict as a GPU: each allocation ends
// against a no-access guard page, with canaries in the few bytes of alignment slack, and is open
// to host code only while a copy or a kernel runs; a kernel that touches memory outside every
// allocation or its dynamic shared memory gets the sticky illegal-address error with one line on
// standard error, and the process lives on (host memory it dereferences is the one mistake that
// cannot be seen: a pointer parameter that is no device memory is named, once); new allocations
// read as NaN; allocations never freed are listed at exit, which then fails with status 3.
//
// HOSTGPU_TIMEOUT=<seconds> ends a grid that runs longer with cudaErrorLaunchTimeout.
//
// Kernels may use what everyday CUDA kernels use: three-dimensional grids and blocks, __shared__
// variables and dynamic shared memory, __syncthreads, warp shuffles and votes, atomics. The
// threads of a block run as a plain loop until one meets a barrier or a warp operation, then as
// cooperative fibers on the same CPU thread.
//
// HOSTGPU_SHUFFLE=<seed> runs the blocks of each grid and the threads of each block in an order
// drawn from the seed (0 keeps the natural order), to expose kernels that depend on one.
//
// Test hooks (fault injection, device count, counters) are in hostgpu/testing.hpp.
#pragma once
#define HOSTGPU_HOSTGPU_HPP_INSIDE

#include <cstddef>
#include <cstdint>

// Execution-space qualifiers have no meaning on the host: every function runs on the CPU. With
// HOSTGPU_CONTRACT_KERNELS, kernel bodies, with every call inlined into them that can be, are compiled with
// multiply-add contraction and host code is not, as nvcc and the host compiler do: a test that
// assumes equal floating-point bits from a host loop and a kernel then fails here as on a GPU.
#define __host__
#define __device__
#ifdef HOSTGPU_CONTRACT_KERNELS
#define __global__ __attribute__((flatten, optimize("fp-contract=fast"), target("fma")))
#else
#define __global__
#endif
#define __constant__
#define __forceinline__ inline __attribute__((always_inline))
#define __launch_bounds__(...)
#define __align__(n) alignas(n)

enum cudaError_t : int {
  cudaSuccess = 0,
  cudaErrorInvalidValue = 1,
  cudaErrorMemoryAllocation = 2,
  cudaErrorInvalidConfiguration = 9,
  cudaErrorInvalidDevicePointer = 17,
  cudaErrorInvalidMemcpyDirection = 21,
  cudaErrorInvalidDevice = 101,
  cudaErrorInvalidResourceHandle = 400,
  cudaErrorIllegalAddress = 700,
  cudaErrorLaunchOutOfResources = 701,
  cudaErrorLaunchTimeout = 702,
  cudaErrorLaunchFailure = 719,
};

enum cudaMemcpyKind : int {
  cudaMemcpyHostToHost = 0,
  cudaMemcpyHostToDevice = 1,
  cudaMemcpyDeviceToHost = 2,
  cudaMemcpyDeviceToDevice = 3,
  cudaMemcpyDefault = 4,  // the direction follows from where the pointers lie
};

// What cudaPointerGetAttributes tells of an address.
enum cudaMemoryType : int {
  cudaMemoryTypeUnregistered = 0,  // plain host memory, which a kernel must not dereference
  cudaMemoryTypeHost = 1,          // pinned host memory (cudaMallocHost)
  cudaMemoryTypeDevice = 2,
  cudaMemoryTypeManaged = 3,
};
struct cudaPointerAttributes {
  cudaMemoryType type;
  int device;           // the allocation's device; -2 for unregistered memory
  void* devicePointer;  // the address kernels use, or null
  void* hostPointer;    // the address host code uses, or null
};

// Handles of streams and events: opaque, made and released by their calls.
typedef struct hostgpu_stream* cudaStream_t;
typedef struct hostgpu_event* cudaEvent_t;

// What a kernel author reads of a device. A field that is not here is not offered.
struct cudaDeviceProp {
  char name[256];
  size_t totalGlobalMem;
  size_t sharedMemPerBlock;
  size_t sharedMemPerMultiprocessor;
  int regsPerBlock;
  int warpSize;
  int maxThreadsPerBlock;
  int maxThreadsDim[3];
  int maxGridSize[3];
  int maxThreadsPerMultiProcessor;
  int multiProcessorCount;
  int major;
  int minor;
};

#include "hostgpu/detail/vector_types.hpp"

struct dim3 {
  unsigned int x, y, z;
  constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
  constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}  // NOLINT: implicit, as CUDA's
  constexpr operator uint3() const { return uint3{x, y, z}; }
};

// The launch indices of the kernel thread that the calling CPU thread is currently running.
// __thread rather than thread_local: constant-initialised, so that no access pays for (or
// trips a sanitizer over) a check for dynamic initialisation.
extern __thread uint3 threadIdx;
extern __thread uint3 blockIdx;
extern __thread dim3 blockDim;
extern __thread dim3 gridDim;

// After a kernel fault every call below (but cudaGetErrorString) returns cudaErrorIllegalAddress,
// as a GPU context is lost once a kernel faulted; cudaFree still releases the storage.
cudaError_t cudaMalloc(void** ptr, size_t bytes);
cudaError_t cudaFree(void* ptr);
cudaError_t cudaMemcpy(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind);
cudaError_t cudaDeviceSynchronize();
cudaError_t cudaGetLastError();
cudaError_t cudaPeekAtLastError();
const char* cudaGetErrorString(cudaError_t code);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaGetDeviceCount(int* count);
cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device);

cudaError_t cudaMemset(void* ptr, int value, size_t bytes);
// Streams run in order on the host: the asynchronous calls have finished when they return.
cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind,
                            cudaStream_t stream = nullptr);
cudaError_t cudaMemsetAsync(void* ptr, int value, size_t bytes, cudaStream_t stream = nullptr);
cudaError_t cudaStreamCreate(cudaStream_t* stream);
cudaError_t cudaStreamDestroy(cudaStream_t stream);
cudaError_t cudaStreamSynchronize(cudaStream_t stream);
cudaError_t cudaEventCreate(cudaEvent_t* event);
cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream = nullptr);
cudaError_t cudaEventSynchronize(cudaEvent_t event);
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end);
cudaError_t cudaEventDestroy(cudaEvent_t event);
// Page-locked host memory: host memory that kernels may also be given (guarded mode admits it).
cudaError_t cudaMallocHost(void** ptr, size_t bytes);
cudaError_t cudaFreeHost(void* ptr);
// Where ptr lies: inside (or at the end of) a live device allocation, in pinned host memory, or
// neither. Any address is answered; a null attributes pointer is cudaErrorInvalidValue.
cudaError_t cudaPointerGetAttributes(cudaPointerAttributes* attributes, const void* ptr);

template <class T>
cudaError_t cudaMalloc(T** ptr, size_t bytes) {
  return cudaMalloc(reinterpret_cast<void**>(ptr), bytes);
}
template <class T>
cudaError_t cudaMallocHost(T** ptr, size_t bytes) {
  return cudaMallocHost(reinterpret_cast<void**>(ptr), bytes);
}

namespace hostgpu {

// Number of CPU threads (workers plus the launching thread) that execute blocks.
int pool_size();

// True while the calling CPU thread runs a kernel thread.
bool in_kernel();

}  // namespace hostgpu

#include "hostgpu/detail/device.hpp"
#include "hostgpu/detail/launch.hpp"

#undef HOSTGPU_HOSTGPU_HPP_INSIDE
