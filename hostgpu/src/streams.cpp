#include "streams.hpp"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <new>
#include <set>

#include "errors.hpp"
#include "registry.hpp"

// A stream holds its flags and priority only: its work has finished when each call returns.
struct hostgpu_stream {
  unsigned flags;
  int priority;
  int device;
  unsigned long long id;
};
struct hostgpu_event {
  bool recorded;
  std::chrono::steady_clock::time_point when;
};

namespace hostgpu::detail {
namespace {

// Live handles, so that a destroyed or made-up one is refused rather than used.
struct handles_t {
  std::mutex mutex;
  std::set<const void*> streams, events;
};
handles_t& handles() {
  static handles_t* h = new handles_t();  // never destroyed, like the registry
  return *h;
}

bool live(const std::set<const void*>& set, const void* p) {
  std::lock_guard<std::mutex> lock(handles().mutex);
  return set.count(p) == 1;
}

}  // namespace

bool valid_stream(cudaStream_t stream) { return stream == nullptr || live(handles().streams, stream); }

cudaError_t check_stream(cudaStream_t stream) {
  if (const cudaError_t e = sticky_check()) return e;
  return valid_stream(stream) ? cudaSuccess : fail(cudaErrorInvalidResourceHandle);
}

}  // namespace hostgpu::detail

using namespace hostgpu::detail;

cudaError_t cudaStreamCreate(cudaStream_t* stream) { return cudaStreamCreateWithPriority(stream, 0, 0); }

cudaError_t cudaStreamCreateWithPriority(cudaStream_t* stream, unsigned flags, int priority) {
  if (stream == nullptr || (flags & ~cudaStreamNonBlocking) != 0) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = sticky_check()) return e;
  static std::atomic<unsigned long long> last_id{0};
  *stream = new (std::nothrow) hostgpu_stream{flags,
                                              priority > 0    ? 0
                                              : priority < -1 ? -1
                                                              : priority,
                                              current_device(), ++last_id};
  if (*stream == nullptr) return fail(cudaErrorMemoryAllocation);
  std::lock_guard<std::mutex> lock(handles().mutex);
  handles().streams.insert(*stream);
  return cudaSuccess;
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
  if (const cudaError_t e = sticky_check()) return e;
  {
    std::lock_guard<std::mutex> lock(handles().mutex);
    if (stream == nullptr || handles().streams.erase(stream) == 0) return fail(cudaErrorInvalidResourceHandle);
  }
  delete stream;
  return cudaSuccess;
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) { return check_stream(stream); }

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned flags) {
  return cudaStreamCreateWithPriority(stream, flags, 0);
}

cudaError_t cudaDeviceGetStreamPriorityRange(int* least, int* greatest) {
  if (const cudaError_t e = sticky_check()) return e;
  if (least != nullptr) *least = 0;
  if (greatest != nullptr) *greatest = -1;
  return cudaSuccess;
}

// The default stream has flags 0 and priority 0.
cudaError_t cudaStreamGetPriority(cudaStream_t stream, int* priority) {
  if (const cudaError_t e = check_stream(stream)) return e;
  if (priority == nullptr) return fail(cudaErrorInvalidValue);
  *priority = stream == nullptr ? 0 : stream->priority;
  return cudaSuccess;
}

cudaError_t cudaStreamGetId(cudaStream_t stream, unsigned long long* id) {
  if (const cudaError_t e = check_stream(stream)) return e;
  if (id == nullptr) return fail(cudaErrorInvalidValue);
  *id = stream == nullptr ? 0 : stream->id;
  return cudaSuccess;
}

cudaError_t cudaStreamGetDevice(cudaStream_t stream, int* device) {
  if (const cudaError_t e = check_stream(stream)) return e;
  if (device == nullptr) return fail(cudaErrorInvalidValue);
  *device = stream == nullptr ? current_device() : stream->device;
  return cudaSuccess;
}

cudaError_t cudaStreamGetFlags(cudaStream_t stream, unsigned* flags) {
  if (const cudaError_t e = check_stream(stream)) return e;
  if (flags == nullptr) return fail(cudaErrorInvalidValue);
  *flags = stream == nullptr ? cudaStreamDefault : stream->flags;
  return cudaSuccess;
}

cudaError_t cudaStreamQuery(cudaStream_t stream) { return cudaStreamSynchronize(stream); }

cudaError_t cudaEventCreate(cudaEvent_t* event) {
  if (event == nullptr) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = sticky_check()) return e;
  *event = new (std::nothrow) hostgpu_event{false, {}};
  if (*event == nullptr) return fail(cudaErrorMemoryAllocation);
  std::lock_guard<std::mutex> lock(handles().mutex);
  handles().events.insert(*event);
  return cudaSuccess;
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
  if (const cudaError_t e = sticky_check()) return e;
  if (!live(handles().events, event) || !valid_stream(stream)) return fail(cudaErrorInvalidResourceHandle);
  event->when = std::chrono::steady_clock::now();
  event->recorded = true;
  return cudaSuccess;
}

cudaError_t cudaEventRecordWithFlags(cudaEvent_t event, cudaStream_t stream, unsigned flags) {
  if ((flags & ~cudaEventRecordExternal) != 0) return fail(cudaErrorInvalidValue);
  return cudaEventRecord(event, stream);
}

cudaError_t cudaEventSynchronize(cudaEvent_t event) {
  if (const cudaError_t e = sticky_check()) return e;
  return live(handles().events, event) ? cudaSuccess : fail(cudaErrorInvalidResourceHandle);
}

cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) {
  if (ms == nullptr) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = sticky_check()) return e;
  if (!live(handles().events, start) || !live(handles().events, end) || !start->recorded || !end->recorded)
    return fail(cudaErrorInvalidResourceHandle);
  *ms = std::chrono::duration<float, std::milli>(end->when - start->when).count();
  return cudaSuccess;
}

cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned flags) {
  if ((flags & ~(cudaEventBlockingSync | cudaEventDisableTiming | cudaEventInterprocess)) != 0)
    return fail(cudaErrorInvalidValue);
  return cudaEventCreate(event);
}

cudaError_t cudaEventQuery(cudaEvent_t event) { return cudaEventSynchronize(event); }

cudaError_t cudaEventDestroy(cudaEvent_t event) {
  if (const cudaError_t e = sticky_check()) return e;
  {
    std::lock_guard<std::mutex> lock(handles().mutex);
    if (event == nullptr || handles().events.erase(event) == 0) return fail(cudaErrorInvalidResourceHandle);
  }
  delete event;
  return cudaSuccess;
}

cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned flags) {
  if (const cudaError_t e = check_stream(stream)) return e;
  if (!live(handles().events, event)) return fail(cudaErrorInvalidResourceHandle);
  return flags == cudaEventWaitDefault ? cudaSuccess : fail(cudaErrorInvalidValue);
}

cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* userData) {
  if (const cudaError_t e = check_stream(stream)) return e;
  if (fn == nullptr) return fail(cudaErrorInvalidValue);
  fn(userData);
  return cudaSuccess;
}

// The callback runs also after a fault, with the fault's error, as a GPU's does.
cudaError_t cudaStreamAddCallback(cudaStream_t stream, cudaStreamCallback_t callback, void* userData, unsigned flags) {
  if (!valid_stream(stream)) return fail(cudaErrorInvalidResourceHandle);
  if (callback == nullptr || flags != 0) return fail(cudaErrorInvalidValue);
  const cudaError_t status = sticky_check();
  callback(stream, status, userData);
  return status;
}

// ---- Stream-ordered allocation --------------------------------------------------------------------

// A device's pool: the bytes of its live allocations now and at most, and the release threshold,
// which it records (it keeps nothing back: a freed allocation is released at once).
struct hostgpu_mem_pool {
  uint64_t used = 0, used_high = 0, threshold = 0;
};

namespace {

constexpr int kMaxPools = 64;  // devices the test hook may make

struct pools_t {
  std::mutex mutex;
  hostgpu_mem_pool pools[kMaxPools];
  std::map<const void*, std::pair<hostgpu_mem_pool*, size_t>> allocations;  // what each pool handed out
};
pools_t& pools() {
  static pools_t* p = new pools_t();  // never destroyed, like the registry
  return *p;
}

bool known_pool(cudaMemPool_t pool) { return pool >= pools().pools && pool < pools().pools + kMaxPools; }

}  // namespace

namespace hostgpu::detail {

void forget_pool_allocations(int device) {
  if (device < 0 || device >= kMaxPools) return;
  pools_t& p = pools();
  std::lock_guard<std::mutex> lock(p.mutex);
  hostgpu_mem_pool* const pool = &p.pools[device];
  for (auto it = p.allocations.begin(); it != p.allocations.end();)
    it = it->second.first == pool ? p.allocations.erase(it) : std::next(it);
  *pool = hostgpu_mem_pool{};
}

}  // namespace hostgpu::detail

cudaError_t cudaDeviceGetDefaultMemPool(cudaMemPool_t* pool, int device) {
  if (pool == nullptr) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = sticky_check()) return e;
  if (device < 0 || device >= device_count() || device >= kMaxPools) return fail(cudaErrorInvalidDevice);
  *pool = &pools().pools[device];
  return cudaSuccess;
}

cudaError_t cudaDeviceGetMemPool(cudaMemPool_t* pool, int device) { return cudaDeviceGetDefaultMemPool(pool, device); }

cudaError_t cudaMallocFromPoolAsync(void** ptr, size_t bytes, cudaMemPool_t pool, cudaStream_t stream) {
  if (const cudaError_t e = check_stream(stream)) return e;
  if (ptr == nullptr || !known_pool(pool)) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = allocate(ptr, bytes)) return e;
  pools_t& p = pools();
  std::lock_guard<std::mutex> lock(p.mutex);
  // An entry left by a plain cudaFree of an earlier allocation at this address is forgotten.
  const auto stale = p.allocations.find(*ptr);
  if (stale != p.allocations.end()) stale->second.first->used -= stale->second.second;
  pool->used += bytes;
  if (pool->used > pool->used_high) pool->used_high = pool->used;
  p.allocations[*ptr] = {pool, bytes};
  return cudaSuccess;
}

cudaError_t cudaMallocAsync(void** ptr, size_t bytes, cudaStream_t stream) {
  cudaMemPool_t pool = nullptr;
  if (const cudaError_t e = cudaDeviceGetDefaultMemPool(&pool, current_device())) return e;
  return cudaMallocFromPoolAsync(ptr, bytes, pool, stream);
}

// Any allocation may be freed so, as on a GPU: cudaMalloc's too.
cudaError_t cudaFreeAsync(void* ptr, cudaStream_t stream) {
  if (const cudaError_t e = check_stream(stream)) return e;
  if (const cudaError_t e = release(ptr)) return e;
  pools_t& p = pools();
  std::lock_guard<std::mutex> lock(p.mutex);
  const auto it = p.allocations.find(ptr);
  if (it != p.allocations.end()) {
    it->second.first->used -= it->second.second;
    p.allocations.erase(it);
  }
  return cudaSuccess;
}

// The reserved memory is the used memory: the pool keeps none back.
cudaError_t cudaMemPoolGetAttribute(cudaMemPool_t pool, cudaMemPoolAttr attr, void* value) {
  if (!known_pool(pool) || value == nullptr) return fail(cudaErrorInvalidValue);
  std::lock_guard<std::mutex> lock(pools().mutex);
  uint64_t v = 0;
  switch (attr) {
    case cudaMemPoolAttrReleaseThreshold:
      v = pool->threshold;
      break;
    case cudaMemPoolAttrReservedMemCurrent:
    case cudaMemPoolAttrUsedMemCurrent:
      v = pool->used;
      break;
    case cudaMemPoolAttrReservedMemHigh:
    case cudaMemPoolAttrUsedMemHigh:
      v = pool->used_high;
      break;
    default:
      return fail(cudaErrorInvalidValue);
  }
  *static_cast<uint64_t*>(value) = v;
  return cudaSuccess;
}

// The threshold may be set; a high-water mark may be reset, to 0 only, which restarts it at the
// current value.
cudaError_t cudaMemPoolSetAttribute(cudaMemPool_t pool, cudaMemPoolAttr attr, void* value) {
  if (!known_pool(pool) || value == nullptr) return fail(cudaErrorInvalidValue);
  const uint64_t v = *static_cast<const uint64_t*>(value);
  std::lock_guard<std::mutex> lock(pools().mutex);
  if (attr == cudaMemPoolAttrReleaseThreshold) {
    pool->threshold = v;
  } else if ((attr == cudaMemPoolAttrReservedMemHigh || attr == cudaMemPoolAttrUsedMemHigh) && v == 0) {
    pool->used_high = pool->used;
  } else {
    return fail(cudaErrorInvalidValue);
  }
  return cudaSuccess;
}

cudaError_t cudaMemPoolTrimTo(cudaMemPool_t pool, size_t keep_bytes) {
  (void)keep_bytes;
  return known_pool(pool) ? cudaSuccess : fail(cudaErrorInvalidValue);
}
