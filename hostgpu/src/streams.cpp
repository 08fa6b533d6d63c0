#include "streams.hpp"

#include <chrono>
#include <mutex>
#include <new>
#include <set>

#include "errors.hpp"

// A stream holds nothing: its work has finished when each call returns.
struct hostgpu_stream {
  int unused;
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

}  // namespace hostgpu::detail

using namespace hostgpu::detail;

cudaError_t cudaStreamCreate(cudaStream_t* stream) {
  if (stream == nullptr) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = sticky_check()) return e;
  *stream = new (std::nothrow) hostgpu_stream{0};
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

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
  if (const cudaError_t e = sticky_check()) return e;
  return valid_stream(stream) ? cudaSuccess : fail(cudaErrorInvalidResourceHandle);
}

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned flags) {
  if ((flags & ~cudaStreamNonBlocking) != 0) return fail(cudaErrorInvalidValue);
  return cudaStreamCreate(stream);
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
