// hostgpu: a CPU stand-in for the part of the CUDA runtime that vuvuvera3 uses.
//
// Library code calls cudaMalloc, cudaMemcpy and the rest exactly as it would against the real
// runtime; kernels run on a persistent pool of CPU worker threads. Device memory is host memory
// recorded in a registry of live allocations, so bad frees and out-of-bounds copies fail with an
// error code instead of corrupting memory. The hostgpu::testing hooks inject faults for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

// Execution-space qualifiers have no meaning on the host: every function runs on the CPU.
#define __host__
#define __device__
#define __global__
#define __constant__

enum cudaError_t : int {
  cudaSuccess = 0,
  cudaErrorInvalidValue = 1,
  cudaErrorMemoryAllocation = 2,
  cudaErrorInvalidConfiguration = 9,
  cudaErrorInvalidDevicePointer = 17,
  cudaErrorInvalidMemcpyDirection = 21,
  cudaErrorInvalidDevice = 101,
};

enum cudaMemcpyKind : int {
  cudaMemcpyHostToHost = 0,
  cudaMemcpyHostToDevice = 1,
  cudaMemcpyDeviceToHost = 2,
  cudaMemcpyDeviceToDevice = 3,
};

struct uint3 {
  unsigned int x, y, z;
};

struct dim3 {
  unsigned int x, y, z;
  constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1)
      : x(vx), y(vy), z(vz) {}
};

// The launch indices of the kernel thread that the calling CPU thread is currently running.
extern thread_local uint3 threadIdx;
extern thread_local uint3 blockIdx;
extern thread_local dim3 blockDim;
extern thread_local dim3 gridDim;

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

template <class T>
cudaError_t cudaMalloc(T** ptr, size_t bytes) {
  return cudaMalloc(reinterpret_cast<void**>(ptr), bytes);
}

namespace hostgpu {

// Runs body(ctx) once for every (block, thread) pair of the grid, with the index variables set.
// Blocks are spread over the worker pool; the threads of one block run in order on one worker.
// Returns when the whole grid has finished. An invalid configuration runs nothing and leaves
// cudaErrorInvalidConfiguration pending.
void run_grid(dim3 grid, dim3 block, void (*body)(const void* ctx), const void* ctx);

// Number of CPU threads (workers plus the launching thread) that execute blocks.
int pool_size();

template <class... P>
class launch_t {
 public:
  launch_t(void (*kernel)(P...), dim3 grid, dim3 block) : kernel_(kernel), grid_(grid), block_(block) {}

  // Arguments are converted to the kernel's parameter types once, as a real launch copies them;
  // every kernel thread then receives its own copy of each parameter.
  template <class... A>
  void operator()(A&&... args) const {
    static_assert(sizeof...(A) == sizeof...(P), "kernel launched with the wrong number of arguments");
    const frame f{kernel_, std::tuple<std::decay_t<P>...>(std::forward<A>(args)...)};
    run_grid(grid_, block_, &invoke, &f);
  }

 private:
  struct frame {
    void (*kernel)(P...);
    std::tuple<std::decay_t<P>...> params;
  };
  static void invoke(const void* ctx) {
    const frame* f = static_cast<const frame*>(ctx);
    std::apply(f->kernel, f->params);
  }

  void (*kernel_)(P...);
  dim3 grid_, block_;
};

template <class... P>
launch_t<P...> launch(void (*kernel)(P...), dim3 grid, dim3 block) {
  return launch_t<P...>(kernel, grid, block);
}

// Guarded mode, for test runs: with HOSTGPU_CHECK=1 in the environment, each device allocation
// lives in a mapping of its own that hostgpu opens only while a copy or a kernel runs. Host code
// that dereferences a device address then faults at once, with a line on standard error naming
// the allocation, instead of quietly reading memory a GPU would never let it see. At exit,
// device allocations never freed are listed and the process ends with status 3.

// Hooks for tests only: device count, fault injection and the bookkeeping of live allocations.
namespace testing {

// Whether guarded mode is on (HOSTGPU_CHECK=1 when the runtime was first used).
bool guarded();

// Sets how many devices the runtime reports (default 1). Devices at or above the count become
// invalid; a thread whose current device is invalid falls back to device 0.
void set_device_count(int count);

// The k-th next call of the given kind fails (k = 1: the very next one); k <= 0 disarms.
// Allocations fail with cudaErrorMemoryAllocation, copies with cudaErrorInvalidValue.
void fail_nth_allocation(int k);
void fail_nth_copy(int k);
// Counts allocations and copies together: the k-th next of either fails.
void fail_nth_call(int k);

// Caps the bytes of emulated device memory that may be live at once; SIZE_MAX lifts the cap.
void set_memory_cap(size_t bytes);

// The device that was current when the live allocation holding p was made; -1 if none holds it.
int device_of(const void* p);

// Frees of pointers that were no live allocation (unknown, or freed already).
size_t invalid_frees();

// Live device allocations and their total size.
size_t live_allocations();
size_t live_bytes();

// Counters of runtime calls made so far (allocations, frees, copies), for tests that sweep faults.
size_t allocation_calls();
size_t copy_calls();

// Restores the defaults: one device, no armed faults, no cap, device 0 current on this thread,
// no pending error on this thread. Live allocations are left alone.
void reset();

}  // namespace testing
}  // namespace hostgpu
