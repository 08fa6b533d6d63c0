// hostgpu: a CPU stand-in for the CUDA runtime.
//
// Library code calls cudaMalloc, cudaMemcpy and the rest exactly as it would against the real
// runtime; kernels run on a persistent pool of CPU worker threads. Every name of the runtime's
// interface is either offered or refused at compile time with one line naming it
// (detail/not_offered.def). Device memory is host memory
// recorded in a registry of live allocations, so bad frees and out-of-bounds copies fail with an
// error code instead of corrupting memory.
//
// Guarded mode (HOSTGPU_CHECK=1 in the environment) is as strict as a GPU: each allocation ends
// against a no-access guard page, with canaries in the few bytes of alignment slack, and is open
// to host code only while a copy or a kernel runs; a kernel that touches memory outside every
// allocation, its dynamic shared memory or a static shared variable of a prepared source gets the sticky
// illegal-address error with one line on standard error, and the process lives on (host memory it dereferences is the
// one mistake that cannot be seen: a pointer parameter that is no device memory is named, once); new allocations read
// as NaN; allocations never freed are listed at exit, which then fails with status 3.
//
// HOSTGPU_TIMEOUT=<seconds> ends a grid that runs longer with cudaErrorLaunchTimeout.
//
// Kernels may use what everyday CUDA kernels use: three-dimensional grids and blocks, __shared__
// variables and dynamic shared memory, __syncthreads, warp shuffles and votes, atomics. A kernel
// that hostcu compiled into thread loops runs a block at a call of its compiled form (not in
// guarded mode, nor with HOSTGPU_COMPILED=0); otherwise the threads of a block run as a plain
// loop until one meets a barrier or a warp operation, then as cooperative fibers on the same CPU
// thread. HOSTGPU_VERBOSE=1 says once a kernel which way it runs, and why.
//
// HOSTGPU_SHUFFLE=<seed> runs the blocks of each grid and the threads of each block in an order
// drawn from the seed (0 keeps the natural order), to expose kernels that depend on one.
//
// Test hooks (fault injection, device count, counters) are in hostgpu/testing.hpp.
#pragma once
#define HOSTGPU_HOSTGPU_HPP_INSIDE

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Execution-space qualifiers have no meaning on the host: every function runs on the CPU. With
// HOSTGPU_CONTRACT_KERNELS, kernel bodies, with every call inlined into them that can be, are compiled with
// multiply-add contraction and host code is not, as nvcc and the host compiler do: a test that
// assumes equal floating-point bits from a host loop and a kernel then fails here as on a GPU.
#ifdef __HOSTCU__
#include "hostgpu/detail/hostcu_parse.hpp"
#else
#define __host__
#define __device__
#ifdef HOSTGPU_CONTRACT_KERNELS
#define __global__ __attribute__((flatten, optimize("fp-contract=fast"), target("fma")))
#else
#define __global__
#endif
#define __constant__
#endif
#define __forceinline__ inline __attribute__((always_inline))
#define __launch_bounds__(...)
// A GNU attribute, which may stand anywhere among the declaration specifiers (__shared__
// __align__(16) float v[4]), where alignas may not.
#define __align__(n) __attribute__((aligned(n)))

#include "hostgpu/detail/runtime_api.h"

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
#ifdef __HOSTCU__
extern __device__ uint3 threadIdx;
extern __device__ uint3 blockIdx;
extern __device__ dim3 blockDim;
extern __device__ dim3 gridDim;
#else
extern __thread uint3 threadIdx;
extern __thread uint3 blockIdx;
extern __thread dim3 blockDim;
extern __thread dim3 gridDim;
#endif

template <class T>
cudaError_t cudaMalloc(T** ptr, size_t bytes) {
  return cudaMalloc(reinterpret_cast<void**>(ptr), bytes);
}
template <class T>
cudaError_t cudaMallocHost(T** ptr, size_t bytes) {
  return cudaMallocHost(reinterpret_cast<void**>(ptr), bytes);
}
template <class T>
cudaError_t cudaHostAlloc(T** ptr, size_t bytes, unsigned flags) {
  return cudaHostAlloc(reinterpret_cast<void**>(ptr), bytes, flags);
}
template <class T>
cudaError_t cudaMallocPitch(T** ptr, size_t* pitch, size_t width, size_t height) {
  return cudaMallocPitch(reinterpret_cast<void**>(ptr), pitch, width, height);
}

// __constant__ and __device__ variables are host variables here; the symbol calls copy to and
// from them, refusing a range outside the variable.
namespace hostgpu::detail {
// Leaves code pending on the calling thread, as a failed call does, and returns it.
cudaError_t fail(cudaError_t code);
// cudaSuccess for the default stream or a live one; otherwise cudaErrorInvalidResourceHandle, left
// pending.
cudaError_t check_stream(cudaStream_t stream);
// Copies count bytes between the variable at symbol (symbol_bytes long) at offset and other.
cudaError_t copy_symbol(void* symbol, size_t symbol_bytes, size_t offset, void* other, size_t count, bool to_symbol);
template <class T>
void* symbol_address(const T& symbol) {
  return const_cast<void*>(static_cast<const volatile void*>(&symbol));
}
}  // namespace hostgpu::detail
template <class T>
cudaError_t cudaMemcpyToSymbol(const T& symbol, const void* src, size_t count, size_t offset = 0,
                               cudaMemcpyKind kind = cudaMemcpyHostToDevice) {
  (void)kind;
  return hostgpu::detail::copy_symbol(hostgpu::detail::symbol_address(symbol), sizeof(T), offset,
                                      const_cast<void*>(src), count, true);
}
template <class T>
cudaError_t cudaMemcpyFromSymbol(void* dst, const T& symbol, size_t count, size_t offset = 0,
                                 cudaMemcpyKind kind = cudaMemcpyDeviceToHost) {
  (void)kind;
  return hostgpu::detail::copy_symbol(hostgpu::detail::symbol_address(symbol), sizeof(T), offset, dst, count, false);
}
template <class T>
cudaError_t cudaGetSymbolSize(size_t* size, const T& symbol) {
  (void)symbol;
  if (size == nullptr) return hostgpu::detail::fail(cudaErrorInvalidValue);
  *size = sizeof(T);
  return cudaSuccess;
}
template <class T>
cudaError_t cudaGetSymbolAddress(void** ptr, const T& symbol) {
  if (ptr == nullptr) return cudaErrorInvalidValue;
  *ptr = hostgpu::detail::symbol_address(symbol);
  return cudaSuccess;
}

template <class T>
cudaError_t cudaMemcpyToSymbolAsync(const T& symbol, const void* src, size_t count, size_t offset = 0,
                                    cudaMemcpyKind kind = cudaMemcpyHostToDevice, cudaStream_t stream = nullptr) {
  if (const cudaError_t e = hostgpu::detail::check_stream(stream)) return e;
  return cudaMemcpyToSymbol(symbol, src, count, offset, kind);
}
template <class T>
cudaError_t cudaMemcpyFromSymbolAsync(void* dst, const T& symbol, size_t count, size_t offset = 0,
                                      cudaMemcpyKind kind = cudaMemcpyDeviceToHost, cudaStream_t stream = nullptr) {
  if (const cudaError_t e = hostgpu::detail::check_stream(stream)) return e;
  return cudaMemcpyFromSymbol(dst, symbol, count, offset, kind);
}

// The C++ interface's overloads.
inline cudaError_t cudaEventCreate(cudaEvent_t* event, unsigned flags) {
  return cudaEventCreateWithFlags(event, flags);
}
template <class T>
cudaError_t cudaMallocAsync(T** ptr, size_t bytes, cudaStream_t stream) {
  return cudaMallocAsync(reinterpret_cast<void**>(ptr), bytes, stream);
}
template <class T>
cudaError_t cudaMallocAsync(T** ptr, size_t bytes, cudaMemPool_t pool, cudaStream_t stream) {
  return cudaMallocFromPoolAsync(reinterpret_cast<void**>(ptr), bytes, pool, stream);
}
template <class T>
cudaError_t cudaMallocFromPoolAsync(T** ptr, size_t bytes, cudaMemPool_t pool, cudaStream_t stream) {
  return cudaMallocFromPoolAsync(reinterpret_cast<void**>(ptr), bytes, pool, stream);
}

namespace hostgpu {
// Number of CPU threads (workers plus the launching thread) that execute blocks.
int pool_size();
}  // namespace hostgpu

namespace hostgpu::detail {
// The most dynamic shared memory a launch of kernel may ask for: 48 KiB, unless
// cudaFuncSetAttribute raised it (up to the device's opt-in limit).
size_t kernel_shared_limit(const void* kernel);
cudaError_t set_kernel_shared_limit(const void* kernel, int bytes);
// A kernel given as a function: its address, for the kernel's attributes.
template <class F>
const void* kernel_address(F* kernel) {
  static_assert(std::is_function_v<F>,
                "a kernel given as void* (the C interface's form) is not offered by the host backend: pass the kernel "
                "itself");
  return reinterpret_cast<const void*>(kernel);
}
// How many blocks of block_size threads and dynamic_shared bytes can be resident on one
// multiprocessor, a CPU thread, which runs one block at a time: one, or none.
cudaError_t resident_blocks(int* blocks, const void* kernel, int block_size, size_t dynamic_shared);
}  // namespace hostgpu::detail

// A kernel's attributes: no registers or local memory to count, a block of up to 1024 threads.
template <class F>
cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attributes, F* kernel) {
  const void* const k = hostgpu::detail::kernel_address(kernel);
  if (attributes == nullptr || kernel == nullptr) return hostgpu::detail::fail(cudaErrorInvalidValue);
  *attributes = cudaFuncAttributes{0, 0, 0, 1024, 0, 75, 75, int(hostgpu::detail::kernel_shared_limit(k))};
  return cudaSuccess;
}
// cudaFuncAttributeMaxDynamicSharedMemorySize raises (or lowers) what the kernel's launches may
// ask for, up to the device's sharedMemPerBlockOptin; a carveout is a hint from 0 to 100 percent
// or -1.
template <class F>
cudaError_t cudaFuncSetAttribute(F* kernel, cudaFuncAttribute attr, int value) {
  const void* const k = hostgpu::detail::kernel_address(kernel);
  if (attr == cudaFuncAttributeMaxDynamicSharedMemorySize) return hostgpu::detail::set_kernel_shared_limit(k, value);
  if (attr == cudaFuncAttributePreferredSharedMemoryCarveout && value >= -1 && value <= 100) return cudaSuccess;
  return hostgpu::detail::fail(cudaErrorInvalidValue);
}
// Hints, as cudaDeviceSetCacheConfig's: recorded nowhere, as a GPU without the choice does.
template <class F>
cudaError_t cudaFuncSetCacheConfig(F* kernel, cudaFuncCache config) {
  hostgpu::detail::kernel_address(kernel);
  (void)config;
  return cudaSuccess;
}
template <class F>
cudaError_t cudaFuncSetSharedMemConfig(F* kernel, cudaSharedMemConfig config) {
  hostgpu::detail::kernel_address(kernel);
  (void)config;
  return cudaSuccess;
}

// One block of the largest size allowed (block_size_limit, or 1024) on each CPU thread.
template <class K>
cudaError_t cudaOccupancyMaxPotentialBlockSize(int* min_grid_size, int* block_size, K kernel,
                                               size_t dynamic_shared_bytes = 0, int block_size_limit = 0) {
  (void)kernel;
  (void)dynamic_shared_bytes;
  if (min_grid_size == nullptr || block_size == nullptr) return cudaErrorInvalidValue;
  *block_size = block_size_limit > 0 && block_size_limit < 1024 ? block_size_limit : 1024;
  *min_grid_size = hostgpu::pool_size();
  return cudaSuccess;
}
// The flags change nothing here; the block size for each dynamic shared-memory size block_size_to_bytes
// gives (a function of the block size) is the largest that fits its kernel's limit.
template <class K>
cudaError_t cudaOccupancyMaxPotentialBlockSizeWithFlags(int* min_grid_size, int* block_size, K kernel,
                                                        size_t dynamic_shared_bytes = 0, int block_size_limit = 0,
                                                        unsigned flags = 0) {
  if ((flags & ~cudaOccupancyDisableCachingOverride) != 0) return hostgpu::detail::fail(cudaErrorInvalidValue);
  return cudaOccupancyMaxPotentialBlockSize(min_grid_size, block_size, kernel, dynamic_shared_bytes, block_size_limit);
}
template <class Bytes, class F>
cudaError_t cudaOccupancyMaxPotentialBlockSizeVariableSMemWithFlags(int* min_grid_size, int* block_size, F* kernel,
                                                                    Bytes block_size_to_bytes, int block_size_limit = 0,
                                                                    unsigned flags = 0) {
  const void* const k = hostgpu::detail::kernel_address(kernel);
  if (min_grid_size == nullptr || block_size == nullptr || (flags & ~cudaOccupancyDisableCachingOverride) != 0)
    return hostgpu::detail::fail(cudaErrorInvalidValue);
  const int limit = block_size_limit > 0 && block_size_limit < 1024 ? block_size_limit : 1024;
  *block_size = 0;
  for (int size = limit; size >= 1 && *block_size == 0; size -= size > 32 ? 32 : 1)
    if (size_t(block_size_to_bytes(size)) <= hostgpu::detail::kernel_shared_limit(k)) *block_size = size;
  *min_grid_size = *block_size > 0 ? hostgpu::pool_size() : 0;
  return cudaSuccess;
}
template <class Bytes, class F>
cudaError_t cudaOccupancyMaxPotentialBlockSizeVariableSMem(int* min_grid_size, int* block_size, F* kernel,
                                                           Bytes block_size_to_bytes, int block_size_limit = 0) {
  return cudaOccupancyMaxPotentialBlockSizeVariableSMemWithFlags(min_grid_size, block_size, kernel, block_size_to_bytes,
                                                                 block_size_limit, 0);
}
// A CPU thread runs one block at a time: one block of up to 1024 threads and the kernel's
// shared-memory limit is resident per multiprocessor, a larger one none.
template <class F>
cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* blocks, F* kernel, int block_size,
                                                          size_t dynamic_shared_bytes) {
  return hostgpu::detail::resident_blocks(blocks, hostgpu::detail::kernel_address(kernel), block_size,
                                          dynamic_shared_bytes);
}
template <class F>
cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(int* blocks, F* kernel, int block_size,
                                                                   size_t dynamic_shared_bytes, unsigned flags) {
  if ((flags & ~cudaOccupancyDisableCachingOverride) != 0) return hostgpu::detail::fail(cudaErrorInvalidValue);
  return cudaOccupancyMaxActiveBlocksPerMultiprocessor(blocks, kernel, block_size, dynamic_shared_bytes);
}
// The dynamic shared memory a block may have when blocks blocks of block_size threads share a
// multiprocessor: the kernel's limit for one block, nothing for more.
template <class F>
cudaError_t cudaOccupancyAvailableDynamicSMemPerBlock(size_t* bytes, F* kernel, int blocks, int block_size) {
  int resident = 0;
  const void* const k = hostgpu::detail::kernel_address(kernel);
  if (bytes == nullptr) return hostgpu::detail::fail(cudaErrorInvalidValue);
  if (const cudaError_t e = hostgpu::detail::resident_blocks(&resident, k, block_size, 0)) return e;
  *bytes = blocks >= 1 && blocks <= resident ? hostgpu::detail::kernel_shared_limit(k) : 0;
  return cudaSuccess;
}

namespace hostgpu {

// True while the calling CPU thread runs a kernel thread.
bool in_kernel();

// Which view of a __host__ __device__ function that tests __CUDA_ARCH__ runs, in the file hostcu
// prepares: the device one in a kernel thread, the host one elsewhere and in constant evaluation.
constexpr bool device_view() { return !__builtin_is_constant_evaluated() && in_kernel(); }

}  // namespace hostgpu

#include "hostgpu/detail/access.hpp"
#include "hostgpu/detail/block_form.hpp"
#include "hostgpu/detail/device.hpp"
#include "hostgpu/detail/launch.hpp"
#include "hostgpu/detail/not_offered.hpp"

#undef HOSTGPU_HOSTGPU_HPP_INSIDE
