// The cuda* calls: thin entries into the registry, the error state and the device selection.
#include "hostgpu/hostgpu.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "errors.hpp"
#include "fiber.hpp"
#include "pool.hpp"
#include "registry.hpp"
#include "streams.hpp"
#include "watchdog.hpp"

using namespace hostgpu::detail;

namespace {
// What cudaFuncSetAttribute may raise a kernel's dynamic shared memory to, as a GPU of compute
// capability 7.5 allows.
constexpr size_t max_shared_optin = 64 * 1024;
}  // namespace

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

cudaError_t cudaHostAlloc(void** ptr, size_t bytes, unsigned flags) {
  if ((flags & ~(cudaHostAllocPortable | cudaHostAllocMapped | cudaHostAllocWriteCombined)) != 0)
    return fail(cudaErrorInvalidValue);
  return allocate_host(ptr, bytes);
}

cudaError_t cudaHostRegister(void* ptr, size_t bytes, unsigned flags) {
  if ((flags & ~(cudaHostRegisterPortable | cudaHostRegisterMapped)) != 0) return fail(cudaErrorInvalidValue);
  return register_host(ptr, bytes);
}

cudaError_t cudaHostUnregister(void* ptr) { return unregister_host(ptr); }

cudaError_t cudaHostGetDevicePointer(void** device_ptr, void* host_ptr, unsigned flags) {
  if (device_ptr == nullptr || flags != 0) return fail(cudaErrorInvalidValue);
  *device_ptr = nullptr;
  cudaPointerAttributes a{};
  if (const cudaError_t e = pointer_attributes(&a, host_ptr)) return e;
  if (a.type != cudaMemoryTypeHost) return fail(cudaErrorInvalidValue);
  *device_ptr = host_ptr;
  return cudaSuccess;
}

cudaError_t cudaMemGetInfo(size_t* free, size_t* total) {
  if (free == nullptr || total == nullptr) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = sticky_check()) return e;
  size_t live = 0, limit = 0;
  memory_info(&live, &limit);
  *total = limit;
  *free = limit > live ? limit - live : 0;
  return cudaSuccess;
}

namespace {
void reset_settings();
}  // namespace

// A reset also forgets what the calls below set: limits, hints, flags, kernels' attributes.
cudaError_t cudaDeviceReset() {
  release_device_allocations(current_device());
  forget_pool_allocations(current_device());
  reset_settings();
  clear_errors();
  return cudaSuccess;
}

cudaError_t cudaThreadExit() { return cudaDeviceReset(); }

cudaError_t cudaMallocPitch(void** ptr, size_t* pitch, size_t width, size_t height) {
  if (ptr == nullptr || pitch == nullptr) return fail(cudaErrorInvalidValue);
  *pitch = (width + 255) / 256 * 256;
  if (height != 0 && *pitch > SIZE_MAX / height) return fail(cudaErrorMemoryAllocation);
  return allocate(ptr, *pitch * height);
}

cudaError_t cudaMemset2D(void* ptr, size_t pitch, int value, size_t width, size_t height) {
  if (height > 0 && width > pitch) return fail(cudaErrorInvalidValue);
  for (size_t row = 0; row < height; ++row)
    if (const cudaError_t e = fill(static_cast<char*>(ptr) + row * pitch, value, width)) return e;
  return cudaSuccess;
}

cudaError_t cudaMemset2DAsync(void* ptr, size_t pitch, int value, size_t width, size_t height, cudaStream_t stream) {
  if (const cudaError_t e = check_stream(stream)) return e;
  return cudaMemset2D(ptr, pitch, value, width, height);
}

cudaError_t cudaMemcpy2DAsync(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width, size_t height,
                              cudaMemcpyKind kind, cudaStream_t stream) {
  if (const cudaError_t e = check_stream(stream)) return e;
  return cudaMemcpy2D(dst, dpitch, src, spitch, width, height, kind);
}

// Row by row through cudaMemcpy, which checks each row against the allocations it touches.
cudaError_t cudaMemcpy2D(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width, size_t height,
                         cudaMemcpyKind kind) {
  if (height > 0 && (width > dpitch || width > spitch)) return fail(cudaErrorInvalidValue);
  for (size_t row = 0; row < height; ++row) {
    const cudaError_t e =
        copy(static_cast<char*>(dst) + row * dpitch, static_cast<const char*>(src) + row * spitch, width, kind);
    if (e != cudaSuccess) return e;
  }
  return cudaSuccess;
}

namespace hostgpu::detail {

cudaError_t copy_symbol(void* symbol, size_t symbol_bytes, size_t offset, void* other, size_t count, bool to_symbol) {
  if (const cudaError_t e = sticky_check()) return e;
  if (offset > symbol_bytes || count > symbol_bytes - offset || (other == nullptr && count > 0))
    return fail(cudaErrorInvalidValue);
  if (count == 0) return cudaSuccess;
  char* const at = static_cast<char*>(symbol) + offset;
  std::memmove(to_symbol ? at : other, to_symbol ? other : at, count);
  return cudaSuccess;
}

}  // namespace hostgpu::detail

cudaError_t cudaPointerGetAttributes(cudaPointerAttributes* attributes, const void* ptr) {
  return pointer_attributes(attributes, ptr);
}

// Every launch has finished when it returns; what is left is the sticky error of a faulted one.
cudaError_t cudaDeviceSynchronize() { return sticky_check(); }

cudaError_t cudaThreadSynchronize() { return cudaDeviceSynchronize(); }

cudaError_t cudaGetLastError() { return take_pending(); }

cudaError_t cudaPeekAtLastError() { return peek_pending(); }

const char* cudaGetErrorName(cudaError_t code) {
  switch (code) {
#define HOSTGPU_NAME(name, value) \
  case name:                      \
    return #name;
    HOSTGPU_ERROR_CODES(HOSTGPU_NAME)
#undef HOSTGPU_NAME
  }
  return "cudaErrorUnknown";
}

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
    case cudaErrorNotReady:
      return "work not yet finished";
    case cudaErrorInvalidResourceHandle:
      return "not a live stream or event, or an event not recorded";
    case cudaErrorIllegalAddress:
      return "a kernel made an illegal memory access";
    case cudaErrorMisalignedAddress:
      return "a kernel made a misaligned memory access";
    case cudaErrorLaunchOutOfResources:
      return "too many resources requested for launch (no thread for a grid launched by a kernel)";
    case cudaErrorLaunchTimeout:
      return "a kernel ran longer than HOSTGPU_TIMEOUT and was ended";
    case cudaErrorLaunchFailure:
      return "a kernel's block could not go on (a barrier not all its threads reach, or a __trap())";
    case cudaErrorInitializationError:
      return "the runtime could not be initialised";
    case cudaErrorInvalidSymbol:
      return "not a device symbol";
    case cudaErrorMissingConfiguration:
      return "a kernel launched without its configuration";
    case cudaErrorInvalidDeviceFunction:
      return "not a kernel that can be launched";
    case cudaErrorNoDevice:
      return "no device";
    case cudaErrorUnsupportedLimit:
      return "a limit this device does not have";
    case cudaErrorAssert:
      return "a device-side assertion failed";
    case cudaErrorCooperativeLaunchTooLarge:
      return "more blocks than can be resident at once for a cooperative launch";
    case cudaErrorNotPermitted:
      return "operation not permitted";
    case cudaErrorNotSupported:
      return "operation not supported";
    case cudaErrorUnknown:
      return "unknown error";
    default:
      break;
  }
  // A code hostgpu never returns: its name says what it is.
  return cudaGetErrorName(code) != std::string_view("cudaErrorUnknown") ? cudaGetErrorName(code)
                                                                        : "unrecognised error code";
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
  prop->totalGlobalMem = machine_memory();
  prop->sharedMemPerBlock = max_shared_bytes;
  prop->sharedMemPerMultiprocessor = max_shared_optin;
  prop->sharedMemPerBlockOptin = max_shared_optin;
  prop->regsPerBlock = 65536;
  prop->regsPerMultiprocessor = 65536;
  prop->warpSize = warpSize;
  prop->maxThreadsPerBlock = 1024;
  prop->maxThreadsDim[0] = 1024;
  prop->maxThreadsDim[1] = 1024;
  prop->maxThreadsDim[2] = 64;
  prop->maxGridSize[0] = 0x7FFFFFFF;
  prop->maxGridSize[1] = 65535;
  prop->maxGridSize[2] = 65535;
  prop->maxThreadsPerMultiProcessor = 1024;  // one block at a time on each CPU thread
  prop->maxBlocksPerMultiProcessor = 1;
  prop->multiProcessorCount = hostgpu::pool_size();
  prop->major = 7;  // the compute capability the cuda backend builds for by default
  prop->minor = 5;
  prop->totalConstMem = 65536;
  prop->memPitch = SIZE_MAX;
  prop->textureAlignment = 512;
  prop->clockRate = 1000000;
  prop->memoryClockRate = 1000000;
  prop->memoryBusWidth = 64;
  prop->l2CacheSize = 0;
  prop->deviceOverlap = 1;
  prop->asyncEngineCount = 0;  // copies and kernels do not overlap: each has finished on return
  prop->concurrentKernels = 0;
  prop->kernelExecTimeoutEnabled = hostgpu::detail::watchdog_timeout() > 0;
  prop->integrated = 1;  // device memory is host memory
  prop->canMapHostMemory = 1;
  prop->unifiedAddressing = 1;
  prop->computeMode = cudaComputeModeDefault;
  prop->ECCEnabled = 0;
  prop->cooperativeLaunch = 1;
  prop->memoryPoolsSupported = 1;
  return cudaSuccess;
}

cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device) {
  if (value == nullptr) return fail(cudaErrorInvalidValue);
  cudaDeviceProp p{};
  if (const cudaError_t e = cudaGetDeviceProperties(&p, device)) return e;
  const auto clamp = [](size_t v) { return v > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(v); };
  switch (attr) {
    case cudaDevAttrMaxThreadsPerBlock:
      *value = p.maxThreadsPerBlock;
      break;
    case cudaDevAttrMaxBlockDimX:
    case cudaDevAttrMaxBlockDimY:
    case cudaDevAttrMaxBlockDimZ:
      *value = p.maxThreadsDim[attr - cudaDevAttrMaxBlockDimX];
      break;
    case cudaDevAttrMaxGridDimX:
    case cudaDevAttrMaxGridDimY:
    case cudaDevAttrMaxGridDimZ:
      *value = p.maxGridSize[attr - cudaDevAttrMaxGridDimX];
      break;
    case cudaDevAttrMaxSharedMemoryPerBlock:
      *value = clamp(p.sharedMemPerBlock);
      break;
    case cudaDevAttrMaxSharedMemoryPerMultiprocessor:
      *value = clamp(p.sharedMemPerMultiprocessor);
      break;
    case cudaDevAttrTotalConstantMemory:
      *value = clamp(p.totalConstMem);
      break;
    case cudaDevAttrWarpSize:
      *value = p.warpSize;
      break;
    case cudaDevAttrMaxRegistersPerBlock:
      *value = p.regsPerBlock;
      break;
    case cudaDevAttrClockRate:
      *value = p.clockRate;
      break;
    case cudaDevAttrMultiProcessorCount:
      *value = p.multiProcessorCount;
      break;
    case cudaDevAttrKernelExecTimeout:
      *value = p.kernelExecTimeoutEnabled;
      break;
    case cudaDevAttrIntegrated:
      *value = p.integrated;
      break;
    case cudaDevAttrCanMapHostMemory:
      *value = p.canMapHostMemory;
      break;
    case cudaDevAttrComputeMode:
      *value = p.computeMode;
      break;
    case cudaDevAttrConcurrentKernels:
      *value = p.concurrentKernels;
      break;
    case cudaDevAttrMaxThreadsPerMultiProcessor:
      *value = p.maxThreadsPerMultiProcessor;
      break;
    case cudaDevAttrUnifiedAddressing:
      *value = p.unifiedAddressing;
      break;
    case cudaDevAttrComputeCapabilityMajor:
      *value = p.major;
      break;
    case cudaDevAttrComputeCapabilityMinor:
      *value = p.minor;
      break;
    case cudaDevAttrMaxPitch:
      *value = clamp(p.memPitch);
      break;
    case cudaDevAttrTextureAlignment:
      *value = clamp(p.textureAlignment);
      break;
    case cudaDevAttrGpuOverlap:
      *value = p.deviceOverlap;
      break;
    case cudaDevAttrEccEnabled:
      *value = p.ECCEnabled;
      break;
    case cudaDevAttrPciBusId:
      *value = p.pciBusID;
      break;
    case cudaDevAttrPciDeviceId:
      *value = p.pciDeviceID;
      break;
    case cudaDevAttrPciDomainId:
      *value = p.pciDomainID;
      break;
    case cudaDevAttrMemoryClockRate:
      *value = p.memoryClockRate;
      break;
    case cudaDevAttrGlobalMemoryBusWidth:
      *value = p.memoryBusWidth;
      break;
    case cudaDevAttrL2CacheSize:
      *value = p.l2CacheSize;
      break;
    case cudaDevAttrAsyncEngineCount:
      *value = p.asyncEngineCount;
      break;
    case cudaDevAttrMaxRegistersPerMultiprocessor:
      *value = p.regsPerMultiprocessor;
      break;
    case cudaDevAttrCooperativeLaunch:
      *value = p.cooperativeLaunch;
      break;
    case cudaDevAttrMaxSharedMemoryPerBlockOptin:
      *value = clamp(p.sharedMemPerBlockOptin);
      break;
    case cudaDevAttrMaxBlocksPerMultiprocessor:
      *value = p.maxBlocksPerMultiProcessor;
      break;
    case cudaDevAttrMemoryPoolsSupported:
      *value = p.memoryPoolsSupported;
      break;
    default:
      return fail(cudaErrorInvalidValue);
  }
  return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) {
  if (device == nullptr) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = sticky_check()) return e;
  *device = current_device();
  return cudaSuccess;
}

cudaError_t cudaChooseDevice(int* device, const cudaDeviceProp* prop) {
  if (device == nullptr || prop == nullptr) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = sticky_check()) return e;
  *device = current_device();
  return cudaSuccess;
}

cudaError_t cudaDeviceGetPCIBusId(char* id, int length, int device) {
  cudaDeviceProp p{};
  if (id == nullptr || length <= 0) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = cudaGetDeviceProperties(&p, device)) return e;
  std::snprintf(id, size_t(length), "%04x:%02x:%02x.0", unsigned(p.pciDomainID), unsigned(p.pciBusID),
                unsigned(p.pciDeviceID));
  return cudaSuccess;
}

// The first device with the address: domain, bus and device in hexadecimal, the domain optional.
cudaError_t cudaDeviceGetByPCIBusId(int* device, const char* id) {
  if (device == nullptr || id == nullptr) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = sticky_check()) return e;
  unsigned domain = 0, bus = 0, slot = 0, function = 0;
  const bool parsed = std::sscanf(id, "%x:%x:%x.%x", &domain, &bus, &slot, &function) == 4 ||
                      (domain = 0, std::sscanf(id, "%x:%x.%x", &bus, &slot, &function) == 3);
  if (!parsed) return fail(cudaErrorInvalidValue);
  for (int d = 0; d < device_count(); ++d) {
    cudaDeviceProp p{};
    if (const cudaError_t e = cudaGetDeviceProperties(&p, d)) return e;
    if (unsigned(p.pciDomainID) == domain && unsigned(p.pciBusID) == bus && unsigned(p.pciDeviceID) == slot) {
      *device = d;
      return cudaSuccess;
    }
  }
  return fail(cudaErrorInvalidDevice);
}

cudaError_t cudaInitDevice(int device, unsigned device_flags, unsigned flags) {
  if (const cudaError_t e = sticky_check()) return e;
  if (device < 0 || device >= device_count()) return fail(cudaErrorInvalidDevice);
  return device_flags == 0 && flags == 0 ? cudaSuccess : fail(cudaErrorInvalidValue);
}

cudaError_t cudaSetDevice(int device) {
  if (const cudaError_t e = sticky_check()) return e;
  if (device < 0 || device >= device_count()) return fail(cudaErrorInvalidDevice);
  select_device(device);
  return cudaSuccess;
}

namespace {

// What the calls below set: hints this device records and reports back, the limits, and the
// flags of cudaSetDeviceFlags. One set for the process, as for its one device.
constexpr size_t default_limits[7] = {1024, 1 << 20, 8 << 20, 2, 2048, 32, 0};
struct settings_t {
  std::atomic<int> cache_config{cudaFuncCachePreferNone};
  std::atomic<int> shared_config{cudaSharedMemBankSizeFourByte};
  std::atomic<unsigned> device_flags{0};
  std::atomic<size_t> limits[7] = {{default_limits[0]}, {default_limits[1]}, {default_limits[2]}, {default_limits[3]},
                                   {default_limits[4]}, {default_limits[5]}, {default_limits[6]}};
};
settings_t& settings() {
  static settings_t s;
  return s;
}

// Kernels whose dynamic shared-memory limit cudaFuncSetAttribute changed.
struct shared_limits_t {
  std::mutex mutex;
  std::map<const void*, size_t> bytes;
  std::atomic<bool> any{false};  // so that launches of a program that sets none take no lock
};
shared_limits_t& shared_limits() {
  static shared_limits_t* l = new shared_limits_t();  // never destroyed: launches may outlive statics
  return *l;
}

void reset_settings() {
  settings_t& s = settings();
  s.cache_config.store(cudaFuncCachePreferNone);
  s.shared_config.store(cudaSharedMemBankSizeFourByte);
  s.device_flags.store(0);
  for (size_t i = 0; i < 7; ++i) s.limits[i].store(default_limits[i]);
  shared_limits_t& l = shared_limits();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.bytes.clear();
}

}  // namespace

cudaError_t cudaSetDeviceFlags(unsigned flags) {
  if (const cudaError_t e = sticky_check()) return e;
  if ((flags & ~(cudaDeviceScheduleSpin | cudaDeviceScheduleYield | cudaDeviceScheduleBlockingSync | cudaDeviceMapHost |
                 cudaDeviceLmemResizeToMax)) != 0)
    return fail(cudaErrorInvalidValue);
  settings().device_flags.store(flags);
  return cudaSuccess;
}

cudaError_t cudaGetDeviceFlags(unsigned* flags) {
  if (flags == nullptr) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = sticky_check()) return e;
  *flags = settings().device_flags.load() | cudaDeviceMapHost;
  return cudaSuccess;
}

cudaError_t cudaRuntimeGetVersion(int* version) {
  if (version == nullptr) return fail(cudaErrorInvalidValue);
  *version = CUDART_VERSION;
  return cudaSuccess;
}

cudaError_t cudaDriverGetVersion(int* version) { return cudaRuntimeGetVersion(version); }

cudaError_t cudaDeviceSetCacheConfig(cudaFuncCache config) {
  if (const cudaError_t e = sticky_check()) return e;
  if (config < cudaFuncCachePreferNone || config > cudaFuncCachePreferEqual) return fail(cudaErrorInvalidValue);
  settings().cache_config.store(config);
  return cudaSuccess;
}

cudaError_t cudaDeviceGetCacheConfig(cudaFuncCache* config) {
  if (config == nullptr) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = sticky_check()) return e;
  *config = static_cast<cudaFuncCache>(settings().cache_config.load());
  return cudaSuccess;
}

cudaError_t cudaDeviceSetSharedMemConfig(cudaSharedMemConfig config) {
  if (const cudaError_t e = sticky_check()) return e;
  if (config < cudaSharedMemBankSizeDefault || config > cudaSharedMemBankSizeEightByte)
    return fail(cudaErrorInvalidValue);
  // The default is the device's own width, four bytes.
  settings().shared_config.store(config == cudaSharedMemBankSizeDefault ? cudaSharedMemBankSizeFourByte : config);
  return cudaSuccess;
}

cudaError_t cudaDeviceGetSharedMemConfig(cudaSharedMemConfig* config) {
  if (config == nullptr) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = sticky_check()) return e;
  *config = static_cast<cudaSharedMemConfig>(settings().shared_config.load());
  return cudaSuccess;
}

cudaError_t cudaDeviceSetLimit(cudaLimit limit, size_t value) {
  if (const cudaError_t e = sticky_check()) return e;
  switch (limit) {
    case cudaLimitStackSize:
      if (value > fiber_stack_bytes()) return fail(cudaErrorMemoryAllocation);
      break;
    case cudaLimitMaxL2FetchGranularity:
      if (value > 128) return fail(cudaErrorInvalidValue);
      break;
    case cudaLimitPersistingL2CacheSize:
      if (value != 0) return fail(cudaErrorUnsupportedLimit);
      break;
    case cudaLimitPrintfFifoSize:
    case cudaLimitMallocHeapSize:
    case cudaLimitDevRuntimeSyncDepth:
    case cudaLimitDevRuntimePendingLaunchCount:
      break;
    default:
      return fail(cudaErrorUnsupportedLimit);
  }
  settings().limits[limit].store(value);
  return cudaSuccess;
}

cudaError_t cudaDeviceGetLimit(size_t* value, cudaLimit limit) {
  if (value == nullptr) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = sticky_check()) return e;
  if (limit < cudaLimitStackSize || limit > cudaLimitPersistingL2CacheSize) return fail(cudaErrorUnsupportedLimit);
  *value = settings().limits[limit].load();
  return cudaSuccess;
}

namespace hostgpu::detail {

size_t kernel_shared_limit(const void* kernel) {
  shared_limits_t& l = shared_limits();
  if (!l.any.load(std::memory_order_acquire)) return max_shared_bytes;
  std::lock_guard<std::mutex> lock(l.mutex);
  const auto it = l.bytes.find(kernel);
  return it == l.bytes.end() ? max_shared_bytes : it->second;
}

cudaError_t set_kernel_shared_limit(const void* kernel, int bytes) {
  if (kernel == nullptr || bytes < 0 || size_t(bytes) > max_shared_optin) return fail(cudaErrorInvalidValue);
  shared_limits_t& l = shared_limits();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.bytes[kernel] = size_t(bytes);
  l.any.store(true, std::memory_order_release);
  return cudaSuccess;
}

cudaError_t resident_blocks(int* blocks, const void* kernel, int block_size, size_t dynamic_shared) {
  if (blocks == nullptr || kernel == nullptr) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = sticky_check()) return e;
  *blocks = block_size >= 1 && block_size <= 1024 && dynamic_shared <= kernel_shared_limit(kernel) ? 1 : 0;
  return cudaSuccess;
}

}  // namespace hostgpu::detail
