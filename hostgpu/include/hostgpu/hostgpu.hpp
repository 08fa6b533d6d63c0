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
// allocation, its dynamic shared memory or a static shared variable of a prepared source gets the sticky
// illegal-address error with one line on standard error, and the process lives on (host memory it dereferences is the
// one mistake that cannot be seen: a pointer parameter that is no device memory is named, once); new allocations read
// as NaN; allocations never freed are listed at exit, which then fails with status 3.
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

enum cudaError_t : int {
  cudaSuccess = 0,
  cudaErrorInvalidValue = 1,
  cudaErrorMemoryAllocation = 2,
  cudaErrorInvalidConfiguration = 9,
  cudaErrorInvalidDevicePointer = 17,
  cudaErrorInvalidMemcpyDirection = 21,
  cudaErrorInvalidDevice = 101,
  cudaErrorInvalidResourceHandle = 400,
  cudaErrorNotReady = 600,  // never returned: work has finished when its call returns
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
  size_t totalConstMem;
  size_t memPitch;
  size_t textureAlignment;
  int regsPerBlock;
  int warpSize;
  int maxThreadsPerBlock;
  int maxThreadsDim[3];
  int maxGridSize[3];
  int maxThreadsPerMultiProcessor;
  int multiProcessorCount;
  int major;
  int minor;
  int clockRate;  // kHz
  int memoryClockRate;
  int memoryBusWidth;
  int l2CacheSize;
  int deviceOverlap;
  int asyncEngineCount;
  int concurrentKernels;
  int kernelExecTimeoutEnabled;
  int integrated;
  int canMapHostMemory;
  int unifiedAddressing;
  int computeMode;
  int ECCEnabled;
  int pciBusID;
  int pciDeviceID;
  int pciDomainID;
};

enum cudaComputeMode : int {
  cudaComputeModeDefault = 0,
  cudaComputeModeExclusive = 1,
  cudaComputeModeProhibited = 2,
  cudaComputeModeExclusiveProcess = 3,
};

// The attributes cudaDeviceGetAttribute answers, each a field of cudaDeviceProp.
enum cudaDeviceAttr : int {
  cudaDevAttrMaxThreadsPerBlock = 1,
  cudaDevAttrMaxBlockDimX = 2,
  cudaDevAttrMaxBlockDimY = 3,
  cudaDevAttrMaxBlockDimZ = 4,
  cudaDevAttrMaxGridDimX = 5,
  cudaDevAttrMaxGridDimY = 6,
  cudaDevAttrMaxGridDimZ = 7,
  cudaDevAttrMaxSharedMemoryPerBlock = 8,
  cudaDevAttrTotalConstantMemory = 9,
  cudaDevAttrWarpSize = 10,
  cudaDevAttrMaxRegistersPerBlock = 12,
  cudaDevAttrClockRate = 13,
  cudaDevAttrMultiProcessorCount = 16,
  cudaDevAttrKernelExecTimeout = 17,
  cudaDevAttrIntegrated = 18,
  cudaDevAttrCanMapHostMemory = 19,
  cudaDevAttrComputeMode = 20,
  cudaDevAttrConcurrentKernels = 31,
  cudaDevAttrMaxThreadsPerMultiProcessor = 39,
  cudaDevAttrUnifiedAddressing = 41,
  cudaDevAttrComputeCapabilityMajor = 75,
  cudaDevAttrComputeCapabilityMinor = 76,
  cudaDevAttrMaxSharedMemoryPerMultiprocessor = 81,
};

// Flags the creating calls take; hostgpu accepts them and runs as it always does.
constexpr unsigned cudaStreamDefault = 0, cudaStreamNonBlocking = 1;
constexpr unsigned cudaEventDefault = 0, cudaEventBlockingSync = 1, cudaEventDisableTiming = 2,
                   cudaEventInterprocess = 4;
constexpr unsigned cudaHostAllocDefault = 0, cudaHostAllocPortable = 1, cudaHostAllocMapped = 2,
                   cudaHostAllocWriteCombined = 4;
constexpr unsigned cudaHostRegisterDefault = 0, cudaHostRegisterPortable = 1, cudaHostRegisterMapped = 2;
constexpr unsigned cudaDeviceScheduleAuto = 0, cudaDeviceScheduleSpin = 1, cudaDeviceScheduleYield = 2,
                   cudaDeviceScheduleBlockingSync = 4, cudaDeviceMapHost = 8, cudaDeviceLmemResizeToMax = 16;

// What cudaFuncGetAttributes tells of a kernel.
struct cudaFuncAttributes {
  size_t sharedSizeBytes;
  size_t constSizeBytes;
  size_t localSizeBytes;
  int maxThreadsPerBlock;
  int numRegs;
  int ptxVersion;
  int binaryVersion;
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
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device);
// The error's name ("cudaErrorInvalidValue"); cudaGetErrorString gives its meaning.
const char* cudaGetErrorName(cudaError_t code);
cudaError_t cudaSetDeviceFlags(unsigned flags);
// Free and total device memory: the machine's memory, or the test cap, less what is allocated.
cudaError_t cudaMemGetInfo(size_t* free, size_t* total);
// Frees the current device's allocations and clears the sticky error, as a GPU's reset does.
cudaError_t cudaDeviceReset();
// Rows of width bytes, each starting a pitch (a multiple of 256) after the last.
cudaError_t cudaMallocPitch(void** ptr, size_t* pitch, size_t width, size_t height);
cudaError_t cudaMemcpy2D(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width, size_t height,
                         cudaMemcpyKind kind);

cudaError_t cudaMemset(void* ptr, int value, size_t bytes);
// Streams run in order on the host: the asynchronous calls have finished when they return.
cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind,
                            cudaStream_t stream = nullptr);
cudaError_t cudaMemsetAsync(void* ptr, int value, size_t bytes, cudaStream_t stream = nullptr);
cudaError_t cudaStreamCreate(cudaStream_t* stream);
cudaError_t cudaStreamDestroy(cudaStream_t stream);
cudaError_t cudaStreamSynchronize(cudaStream_t stream);
cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned flags);
// cudaSuccess: a stream's work has always finished (cudaErrorNotReady is never the answer).
cudaError_t cudaStreamQuery(cudaStream_t stream);
cudaError_t cudaEventCreate(cudaEvent_t* event);
cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream = nullptr);
cudaError_t cudaEventSynchronize(cudaEvent_t event);
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end);
cudaError_t cudaEventDestroy(cudaEvent_t event);
cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned flags);
cudaError_t cudaEventQuery(cudaEvent_t event);
// Page-locked host memory: host memory that kernels may also be given (guarded mode admits it).
cudaError_t cudaMallocHost(void** ptr, size_t bytes);
cudaError_t cudaFreeHost(void* ptr);
cudaError_t cudaHostAlloc(void** ptr, size_t bytes, unsigned flags);
// Pins bytes of host memory at ptr (kernels may then be given it) until cudaHostUnregister.
cudaError_t cudaHostRegister(void* ptr, size_t bytes, unsigned flags);
cudaError_t cudaHostUnregister(void* ptr);
// Pinned memory's address for kernels: the same address (the address space is unified).
cudaError_t cudaHostGetDevicePointer(void** device_ptr, void* host_ptr, unsigned flags);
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
cudaError_t cudaGetSymbolAddress(void** ptr, const T& symbol) {
  if (ptr == nullptr) return cudaErrorInvalidValue;
  *ptr = hostgpu::detail::symbol_address(symbol);
  return cudaSuccess;
}

// A kernel's attributes: no registers or local memory to count, a block of up to 1024 threads.
template <class... P>
cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attributes, void (*kernel)(P...)) {
  if (attributes == nullptr || kernel == nullptr) return cudaErrorInvalidValue;
  *attributes = cudaFuncAttributes{0, 0, 0, 1024, 0, 75, 75};
  return cudaSuccess;
}
// One block of the largest size allowed (block_size_limit, or 1024) on each CPU thread.
namespace hostgpu {
int pool_size();
}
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

namespace hostgpu {

// Number of CPU threads (workers plus the launching thread) that execute blocks.
int pool_size();

// True while the calling CPU thread runs a kernel thread.
bool in_kernel();

// Which view of a __host__ __device__ function that tests __CUDA_ARCH__ runs, in the file hostcu
// prepares: the device one in a kernel thread, the host one elsewhere and in constant evaluation.
constexpr bool device_view() { return !__builtin_is_constant_evaluated() && in_kernel(); }

}  // namespace hostgpu

#include "hostgpu/detail/device.hpp"
#include "hostgpu/detail/launch.hpp"
#include "hostgpu/detail/not_offered.hpp"

#undef HOSTGPU_HOSTGPU_HPP_INSIDE
