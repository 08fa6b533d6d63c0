#include "heap.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <new>

#include "access.hpp"
#include "registry.hpp"
#include "watchdog.hpp"

namespace hostgpu::detail {

std::atomic<uint64_t> heap_frees{0};

namespace {

struct device_heap {
  std::mutex mutex;
  std::map<uintptr_t, size_t> live;  // a block's start and size
  // The last blocks freed, for naming an access or a free that reaches one: a ring, newest at
  // next - 1.
  heap_block freed[64];
  size_t next = 0;
};
device_heap& heap() {
  static device_heap* h = new device_heap();  // never destroyed: kernels of late destructors may free
  return *h;
}

}  // namespace

bool heap_holding(uintptr_t a, size_t size, heap_block* out) {
  device_heap& h = heap();
  std::lock_guard<std::mutex> lock(h.mutex);
  auto it = h.live.upper_bound(a);
  if (it == h.live.begin()) return false;
  --it;
  if (a - it->first >= it->second || size > it->second - (a - it->first)) return false;
  *out = heap_block{it->first, it->second};
  return true;
}

bool freed_heap_block(uintptr_t a, heap_block* out) {
  device_heap& h = heap();
  std::lock_guard<std::mutex> lock(h.mutex);
  constexpr size_t n = sizeof h.freed / sizeof h.freed[0];
  for (size_t i = 1; i <= n; ++i) {
    const heap_block& b = h.freed[(h.next + n - i) % n];
    if (b.base != 0 && a - b.base < (b.bytes == 0 ? 1 : b.bytes)) {
      *out = b;
      return true;
    }
  }
  return false;
}

}  // namespace hostgpu::detail

namespace hostgpu {

// Runtime code while it holds the heap's lock: a timeout must not take the thread out of the
// kernel there.
void* device_malloc(size_t bytes) {
  using namespace detail;
  void* const p = std::malloc(bytes);
  if (p == nullptr || !accesses_checked) return p;
  fill_uninitialised(p, bytes);  // as a new device allocation is in guarded mode
  enter_runtime();
  bool recorded = true;
  {
    device_heap& h = heap();
    std::lock_guard<std::mutex> lock(h.mutex);
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    try {
      h.live[a] = bytes;
    } catch (const std::bad_alloc&) {
      recorded = false;
    }
    for (heap_block& b : h.freed)  // what the new block reuses is no longer a freed one's
      if (recorded && b.base < a + bytes && a < b.base + b.bytes) b = heap_block{};
  }
  leave_runtime();
  if (recorded) return p;
  std::free(p);  // a block the checks cannot know: no memory, as a full heap gives none
  return nullptr;
}

void device_free(void* p, const char* file, int line) {
  using namespace detail;
  if (p == nullptr) return;
  if (!accesses_checked) {
    std::free(p);
    return;
  }
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  enter_runtime();
  bool live = false;
  {
    device_heap& h = heap();
    std::lock_guard<std::mutex> lock(h.mutex);
    const auto it = h.live.find(a);
    if (it != h.live.end()) {
      live = true;
      h.freed[h.next] = heap_block{it->first, it->second};
      h.next = (h.next + 1) % (sizeof h.freed / sizeof h.freed[0]);
      h.live.erase(it);
      heap_frees.fetch_add(1, std::memory_order_relaxed);
    }
  }
  if (live) std::free(p);
  leave_runtime();
  // Never handed to the C library: a double free or a stranger's pointer would damage its heap.
  if (!live) report_invalid_free(a, file, line);
}

}  // namespace hostgpu
