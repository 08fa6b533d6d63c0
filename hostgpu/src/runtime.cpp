// The cuda* calls: thin entries into the registry, the error state and the device selection.
#include "hostgpu/hostgpu.hpp"

#include <cstdio>

#include <unistd.h>

#include "errors.hpp"
#include "pool.hpp"
#include "registry.hpp"
#include "streams.hpp"

using namespace hostgpu::detail;

cudaError_t cudaMalloc(void** ptr, size_t bytes) { return allocate(ptr, bytes); }

cudaError_t cudaFree(void* ptr) { return release(ptr); }

cudaError_t cudaMemcpy(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind) {
  return copy(dst, src, bytes, kind);
}

cudaError_t cudaMemset(void* ptr, int value, size_t bytes) { return fill(ptr, value, bytes); }

cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind, cudaStream_t stream) {
  if (!valid_stream(stream)) return fail(cudaErrorInvalidResourceHandle);
  return copy(dst, src, bytes, kind);
}

cudaError_t cudaMemsetAsync(void* ptr, int value, size_t bytes, cudaStream_t stream) {
  if (!valid_stream(stream)) return fail(cudaErrorInvalidResourceHandle);
  return fill(ptr, value, bytes);
}

cudaError_t cudaMallocHost(void** ptr, size_t bytes) { return allocate_host(ptr, bytes); }

cudaError_t cudaFreeHost(void* ptr) { return release_host(ptr); }

cudaError_t cudaPointerGetAttributes(cudaPointerAttributes* attributes, const void* ptr) {
  return pointer_attributes(attributes, ptr);
}

// Every launch has finished when it returns; what is left is the sticky error of a faulted one.
cudaError_t cudaDeviceSynchronize() { return sticky_check(); }

cudaError_t cudaGetLastError() { return take_pending(); }

cudaError_t cudaPeekAtLastError() { return peek_pending(); }

const char* cudaGetErrorString(cudaError_t code) {
  switch (code) {
    case cudaSuccess:
      return "no error";
    case cudaErrorInvalidValue:
      return "invalid value passed to a runtime call";
    case cudaErrorMemoryAllocation:
      return "device memory exhausted";
    case cudaErrorInvalidConfiguration:
      return "invalid kernel launch configuration";
    case cudaErrorInvalidDevicePointer:
      return "not a live device allocation";
    case cudaErrorInvalidMemcpyDirection:
      return "invalid copy direction";
    case cudaErrorInvalidDevice:
      return "no such device";
    case cudaErrorInvalidResourceHandle:
      return "not a live stream or event, or an event not recorded";
    case cudaErrorIllegalAddress:
      return "a kernel made an illegal memory access";
    case cudaErrorLaunchOutOfResources:
      return "too many resources requested for launch (no thread for a grid launched by a kernel)";
    case cudaErrorLaunchTimeout:
      return "a kernel ran longer than HOSTGPU_TIMEOUT and was ended";
    case cudaErrorLaunchFailure:
      return "a kernel's block could not go on (a barrier not all its threads reach)";
  }
  return "unrecognised error code";
}

cudaError_t cudaGetDeviceCount(int* count) {
  if (count == nullptr) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = sticky_check()) return e;
  *count = device_count();
  return cudaSuccess;
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
  if (prop == nullptr) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = sticky_check()) return e;
  if (device < 0 || device >= device_count()) return fail(cudaErrorInvalidDevice);
  *prop = cudaDeviceProp{};
  std::snprintf(prop->name, sizeof prop->name, "hostgpu (CPU, %d threads)", hostgpu::pool_size());
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  prop->totalGlobalMem = pages > 0 && page > 0 ? size_t(pages) * size_t(page) : 0;
  prop->sharedMemPerBlock = max_shared_bytes;
  prop->sharedMemPerMultiprocessor = max_shared_bytes;
  prop->regsPerBlock = 65536;
  prop->warpSize = warpSize;
  prop->maxThreadsPerBlock = 1024;
  prop->maxThreadsDim[0] = 1024;
  prop->maxThreadsDim[1] = 1024;
  prop->maxThreadsDim[2] = 64;
  prop->maxGridSize[0] = 0x7FFFFFFF;
  prop->maxGridSize[1] = 65535;
  prop->maxGridSize[2] = 65535;
  prop->maxThreadsPerMultiProcessor = 1024;  // one block at a time on each CPU thread
  prop->multiProcessorCount = hostgpu::pool_size();
  prop->major = 7;  // the compute capability the cuda backend builds for by default
  prop->minor = 5;
  return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) {
  if (device == nullptr) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = sticky_check()) return e;
  *device = current_device();
  return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
  if (const cudaError_t e = sticky_check()) return e;
  if (device < 0 || device >= device_count()) return fail(cudaErrorInvalidDevice);
  select_device(device);
  return cudaSuccess;
}
