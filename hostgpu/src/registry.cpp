#include "registry.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <vector>

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "errors.hpp"
#include "fault.hpp"
#include "hazards.hpp"
#include "pool.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define HOSTGPU_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define HOSTGPU_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define HOSTGPU_POISON(p, n) ((void)(p), (void)(n))
#define HOSTGPU_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace hostgpu::detail {
namespace {

constexpr size_t kAlignment = 256;
// Large allocations sit on transparent huge pages: kernels walk buffers with a stride of
// thousands of elements, and with 4 KiB pages nearly every access would miss the TLB.
constexpr size_t kHugePage = size_t(2) << 20;
constexpr unsigned char kCanary = 0xBD;
// Past this distance from the nearest allocation an address is described as in none.
constexpr size_t kFar = size_t(1) << 20;

size_t page_size() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// Rounds n up to a multiple of unit; false when that overflows.
bool round_up(size_t n, size_t unit, size_t* out) {
  if (n > SIZE_MAX - (unit - 1)) return false;
  *out = (n + unit - 1) / unit * unit;
  return true;
}

// ---- What the fault handler may read: live allocations in lock-free slots -------------------
// The registry's map needs its mutex, which a signal handler must not take; every registered
// allocation is mirrored here, published last by its base and withdrawn first.

struct slot {
  std::atomic<uintptr_t> base{0};
  std::atomic<size_t> bytes{0};
  std::atomic<uintptr_t> map_base{0};
  std::atomic<size_t> map_len{0};
  std::atomic<int> device{0};
};
constexpr int kSlots = 1 << 14;
slot slots[kSlots];
std::atomic<int> slots_in_use{0};  // high-water mark
std::vector<int> free_slots;       // guarded by the registry mutex
std::map<uintptr_t, int> slot_of;  // guarded by the registry mutex

void publish(uintptr_t base, const allocation& a) {
  int i;
  if (!free_slots.empty()) {
    i = free_slots.back();
    free_slots.pop_back();
  } else {
    i = slots_in_use.load(std::memory_order_relaxed);
    if (i == kSlots) return;  // the handler will not name this one; nothing else depends on it
    slots_in_use.store(i + 1, std::memory_order_release);
  }
  slot& s = slots[i];
  s.bytes.store(a.bytes, std::memory_order_relaxed);
  s.map_base.store(a.map_base, std::memory_order_relaxed);
  s.map_len.store(a.map_len, std::memory_order_relaxed);
  s.device.store(a.device, std::memory_order_relaxed);
  s.base.store(base, std::memory_order_release);
  slot_of[base] = i;
}

void withdraw(uintptr_t base) {
  auto it = slot_of.find(base);
  if (it == slot_of.end()) return;
  slots[it->second].base.store(0, std::memory_order_release);
  free_slots.push_back(it->second);
  slot_of.erase(it);
}

// ---- Guarded mappings ---------------------------------------------------------------------

uintptr_t user_base(const allocation& a, size_t rounded) { return a.data_base + a.data_len - rounded; }

void set_open(const allocation& a, bool open) {
  // Closing cannot fail on pages that exist, and opening them again only restores what they had.
  mprotect(reinterpret_cast<void*>(a.data_base), a.data_len, open ? PROT_READ | PROT_WRITE : PROT_NONE);
}
void open_one(allocation& a) {
  if (a.open_count++ == 0) set_open(a, true);
}
void close_one(allocation& a) {
  if (--a.open_count == 0) set_open(a, false);
}

// A freed allocation's address range stays reserved and no-access for a while (its pages are
// given back), so that a later use of the freed pointer faults instead of reaching whatever a
// new mapping put there. The bound is on address space, not memory.
constexpr size_t kQuarantineBytes = size_t(1) << 30;
struct retired {
  uintptr_t map_base;
  size_t map_len;
  uintptr_t base;  // the allocation as its user knew it, to name a freed pointer
  size_t bytes;
};
struct quarantine_t {
  std::mutex mutex;
  std::deque<retired> ranges;
  size_t bytes = 0;
};
quarantine_t& quarantine() {
  static quarantine_t* q = new quarantine_t();  // never destroyed, like the registry
  return *q;
}

void retire_mapping(const allocation& a, uintptr_t user) {
  // A fresh no-access mapping over the old one: the pages go back, the addresses stay taken.
  void* m = mmap(reinterpret_cast<void*>(a.map_base), a.map_len, PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) {
    munmap(reinterpret_cast<void*>(a.map_base), a.map_len);
    return;
  }
  quarantine_t& q = quarantine();
  std::lock_guard<std::mutex> lock(q.mutex);
  q.ranges.push_back(retired{a.map_base, a.map_len, user, a.bytes});
  q.bytes += a.map_len;
  while (q.bytes > kQuarantineBytes && !q.ranges.empty()) {
    munmap(reinterpret_cast<void*>(q.ranges.front().map_base), q.ranges.front().map_len);
    q.bytes -= q.ranges.front().map_len;
    q.ranges.pop_front();
  }
}

// Maps | gap | data pages | guard | with the data pages writable, and fills them: canaries in the
// slacks, the uninitialised pattern in between. Runs outside the registry lock: filling a large
// allocation takes a while.
bool map_guarded(size_t bytes, allocation* a, uintptr_t* base) {
  const size_t page = page_size();
  size_t rounded = 0, data_len = 0;
  if (!round_up(bytes, kAlignment, &rounded) || !round_up(rounded, page, &data_len)) return false;
  if (data_len > SIZE_MAX - 2 * page) return false;
  const size_t map_len = data_len + 2 * page;
  void* m = mmap(nullptr, map_len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return false;
  const uintptr_t map_base = reinterpret_cast<uintptr_t>(m);
  // Making the pages writable is what commits memory: this is where an allocation larger than
  // the machine can hold fails.
  if (mprotect(reinterpret_cast<void*>(map_base + page), data_len, PROT_READ | PROT_WRITE) != 0) {
    munmap(m, map_len);
    return false;
  }
  *a = allocation{bytes, 0, map_base, map_len, map_base + page, data_len, 0};
  *base = user_base(*a, rounded);
  unsigned char* data = reinterpret_cast<unsigned char*>(a->data_base);
  unsigned char* user = reinterpret_cast<unsigned char*>(*base);
  std::memset(data, kCanary, static_cast<size_t>(user - data));
  fill_uninitialised(user, bytes);
  std::memset(user + bytes, kCanary, rounded - bytes);
  return true;
}

// The first damaged canary byte of an allocation, or 0. The allocation must be open.
uintptr_t damaged_canary(uintptr_t base, const allocation& a) {
  size_t rounded = 0;
  round_up(a.bytes, kAlignment, &rounded);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a.data_base);
  const unsigned char* user = reinterpret_cast<const unsigned char*>(base);
  for (; p < user; ++p)
    if (*p != kCanary) return reinterpret_cast<uintptr_t>(p);
  for (p = user + a.bytes; p < user + rounded; ++p)
    if (*p != kCanary) return reinterpret_cast<uintptr_t>(p);
  return 0;
}

void restore_canaries(uintptr_t base, const allocation& a) {
  size_t rounded = 0;
  round_up(a.bytes, kAlignment, &rounded);
  unsigned char* data = reinterpret_cast<unsigned char*>(a.data_base);
  unsigned char* user = reinterpret_cast<unsigned char*>(base);
  std::memset(data, kCanary, static_cast<size_t>(user - data));
  std::memset(user + a.bytes, kCanary, rounded - a.bytes);
}

void report_damage(const char* kernel, uintptr_t addr) {
  signal_safe_line line;
  line.text("hostgpu: kernel ").text(kernel).text(" wrote outside its allocation at ").hex(addr).text(", ");
  describe_address(line, addr);
  append_shuffle_seed(line);
  line.emit();
}

// One countdown step; true when this call is the one that must fail. Caller holds the mutex.
bool count_down(long& countdown) {
  if (countdown <= 0) return false;
  return --countdown == 0;
}

// The live allocation holding [p, p + bytes), or end(). Caller holds the mutex.
std::map<uintptr_t, allocation>::iterator holder(registry_t& r, const void* p, size_t bytes) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  auto it = r.live.upper_bound(a);
  if (it == r.live.begin()) return r.live.end();
  --it;
  const size_t size = it->second.bytes;
  if (a - it->first <= size && bytes <= size - (a - it->first)) return it;
  return r.live.end();
}

// At exit in guarded mode: device memory still allocated is a leak; report it and fail. A race or
// a read of uninitialised memory reported while the program ran fails it too.
void report_leaks_at_exit() {
  const bool hazards = report_hazards_at_exit();
  registry_t& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.live.empty()) {
    if (!hazards) return;
    fflush(nullptr);
    _exit(4);
  }
  signal_safe_line line;
  line.text("hostgpu: ")
      .dec(r.live.size())
      .text(" device allocation(s) never freed, ")
      .dec(r.live_bytes)
      .text(" bytes:");
  size_t shown = 0;
  for (const auto& entry : r.live) {
    if (shown++ == 8) {
      line.text(" ...");
      break;
    }
    line.text(" ").hex(entry.first).text("/").dec(entry.second.bytes);
  }
  line.emit();
  fflush(nullptr);
  _exit(3);
}

}  // namespace

std::atomic<uint64_t> frees_made{0};

void fill_uninitialised(void* p, size_t bytes) {
  const uint32_t word = uninitialised_word;
  const unsigned char* const pattern = reinterpret_cast<const unsigned char*>(&word);
  unsigned char* b = static_cast<unsigned char*>(p);
  unsigned char* const end = b + bytes;
  for (; b != end && reinterpret_cast<uintptr_t>(b) % 4 != 0; ++b) *b = pattern[reinterpret_cast<uintptr_t>(b) % 4];
  for (; end - b >= 4; b += 4) std::memcpy(b, &word, 4);
  for (; b != end; ++b) *b = pattern[reinterpret_cast<uintptr_t>(b) % 4];
}

bool guarded_by_environment() {
  const char* check = std::getenv("HOSTGPU_CHECK");
  return check != nullptr && check[0] == '1';
}

registry_t::registry_t() {
  guarded = guarded_by_environment();
  install_fault_handler();
  if (guarded) std::atexit(report_leaks_at_exit);
}

registry_t& registry() {
  static registry_t* r = new registry_t();
  return *r;
}

bool guarded() { return registry().guarded; }

int device_count() {
  return locked([](registry_t& r) { return r.device_count; });
}

cudaError_t allocate(void** ptr, size_t bytes) {
  if (ptr == nullptr) return fail(cudaErrorInvalidValue);
  *ptr = nullptr;
  if (const cudaError_t e = sticky_check()) return e;
  const int device = current_device();
  registry_t& r = registry();
  std::unique_lock<std::mutex> lock(r.mutex);
  ++r.allocation_calls;
  const bool injected = count_down(r.fail_alloc_in) | count_down(r.fail_any_in);
  const size_t in_use = r.live_bytes + r.reserved_bytes;
  if (injected || bytes > r.cap || in_use > r.cap - bytes) {
    lock.unlock();
    return fail(cudaErrorMemoryAllocation);
  }
  if (bytes == 0) return cudaSuccess;  // like the runtime: success, and no storage
  r.reserved_bytes += bytes;
  const bool guard = r.guarded;
  lock.unlock();

  // Map and fill outside the lock, so that a large allocation does not hold up every other call.
  allocation a{bytes, device, 0, 0, 0, 0, 0};
  uintptr_t base = 0;
  bool made = false;
  if (guard) {
    made = map_guarded(bytes, &a, &base);
    a.device = device;
    if (made) a.written = make_written_bytes(bytes);
  } else {
    const size_t alignment = bytes >= kHugePage ? kHugePage : kAlignment;
    size_t rounded = 0;
    void* p = round_up(bytes, alignment, &rounded) ? std::aligned_alloc(alignment, rounded) : nullptr;
    if (p != nullptr) {
      made = true;
      base = reinterpret_cast<uintptr_t>(p);
      if (alignment == kHugePage) {
        madvise(p, rounded, MADV_HUGEPAGE);  // a hint; failure is harmless
        // Back the pages now, as a GPU allocation is backed when it returns: otherwise the first
        // kernel to touch the buffer pays for faulting it in, and its timing shows it.
        std::memset(p, 0, rounded);
      }
      // The rounding is not the caller's: let AddressSanitizer see an overrun into it.
      HOSTGPU_POISON(static_cast<char*>(p) + bytes, rounded - bytes);
    }
  }

  lock.lock();
  r.reserved_bytes -= bytes;
  if (!made) {
    lock.unlock();
    return fail(cudaErrorMemoryAllocation);
  }
  if (guard) {
    a.open_count = r.kernels_running;  // a kernel running now may touch it
    if (a.open_count == 0) set_open(a, false);
  }
  r.live.emplace(base, a);
  r.live_bytes += bytes;
  publish(base, a);
  *ptr = reinterpret_cast<void*>(base);
  return cudaSuccess;
}

// After a kernel fault the free still returns the sticky error, but releases the storage: on a
// GPU it goes with the lost context, and code that frees on its error path must not leak here.
cudaError_t allocate_aliased(void** ptr, size_t bytes, size_t window) {
  if (ptr == nullptr) return fail(cudaErrorInvalidValue);
  *ptr = nullptr;
  const size_t page = page_size();
  if (bytes == 0 || bytes % page != 0 || window == 0 || window % page != 0) return fail(cudaErrorInvalidValue);
  const int fd = static_cast<int>(syscall(SYS_memfd_create, "hostgpu-alias", 0));
  if (fd < 0) return fail(cudaErrorMemoryAllocation);
  const size_t map_len = bytes + page;  // and a guard page after the end
  void* m = ftruncate(fd, static_cast<off_t>(window)) == 0
                ? mmap(nullptr, map_len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                : MAP_FAILED;
  bool mapped = m != MAP_FAILED;
  const uintptr_t base = mapped ? reinterpret_cast<uintptr_t>(m) : 0;
  for (size_t at = 0; mapped && at < bytes; at += window) {
    void* v = mmap(reinterpret_cast<void*>(base + at), std::min(window, bytes - at), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_FIXED, fd, 0);
    mapped = v != MAP_FAILED;
  }
  close(fd);  // the mappings keep the memory
  if (!mapped) {
    if (m != MAP_FAILED) munmap(m, map_len);
    return fail(cudaErrorMemoryAllocation);
  }
  const allocation a{bytes, current_device(), base, map_len, base, bytes, 0};
  return locked([&](registry_t& r) {
    allocation entry = a;
    if (r.guarded) {
      entry.open_count = r.kernels_running;
      if (entry.open_count == 0) set_open(entry, false);
    }
    r.live.emplace(base, entry);
    r.live_bytes += bytes;
    publish(base, entry);
    *ptr = reinterpret_cast<void*>(base);
    return cudaSuccess;
  });
}

cudaError_t release(void* ptr) {
  if (ptr == nullptr) return cudaSuccess;
  const cudaError_t sticky = sticky_check();
  registry_t& r = registry();
  std::unique_lock<std::mutex> lock(r.mutex);
  auto it = r.live.find(reinterpret_cast<uintptr_t>(ptr));
  if (it == r.live.end()) {
    ++r.invalid_frees;
    lock.unlock();
    return sticky != cudaSuccess ? sticky : fail(cudaErrorInvalidDevicePointer);
  }
  const allocation a = it->second;
  frees_made.fetch_add(1, std::memory_order_relaxed);
  withdraw(it->first);
  r.live_bytes -= a.bytes;
  r.live.erase(it);
  if (a.written != nullptr) {
    retire_written_bytes();
    if (r.kernels_running == 0) {
      free_written_bytes(a.written);
    } else {
      a.written->next_retired = r.retired_written;  // a running kernel may still read it
      r.retired_written = a.written;
    }
  }
  lock.unlock();
  if (a.map_len == 0) {
    size_t rounded = a.bytes;
    round_up(a.bytes, a.bytes >= kHugePage ? kHugePage : kAlignment, &rounded);
    HOSTGPU_UNPOISON(ptr, rounded);
    std::free(ptr);
    return sticky;
  }
  // A write past the end that no kernel end caught (one made by a kernel still running on
  // another thread, say) is still reported.
  if (a.open_count == 0) set_open(a, true);
  if (const uintptr_t bad = damaged_canary(reinterpret_cast<uintptr_t>(ptr), a)) {
    report_damage("(unknown)", bad);
    set_sticky(cudaErrorIllegalAddress);
  }
  retire_mapping(a, reinterpret_cast<uintptr_t>(ptr));
  return sticky;
}

cudaError_t copy(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind) {
  if (const cudaError_t e = sticky_check()) return e;
  registry_t& r = registry();
  std::unique_lock<std::mutex> lock(r.mutex);
  ++r.copy_calls;
  const bool injected = count_down(r.fail_copy_in) | count_down(r.fail_any_in);
  if (injected) {
    lock.unlock();
    return fail(cudaErrorInvalidValue);
  }
  if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) {
    lock.unlock();
    return fail(cudaErrorInvalidMemcpyDirection);
  }
  if (bytes == 0) return cudaSuccess;
  if (dst == nullptr || src == nullptr) {
    lock.unlock();
    return fail(cudaErrorInvalidValue);
  }
  // With one address space, a pointer inside a live allocation is device memory.
  const bool dst_device = kind == cudaMemcpyDefault
                              ? holder(r, dst, 1) != r.live.end()
                              : kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
  const bool src_device = kind == cudaMemcpyDefault
                              ? holder(r, src, 1) != r.live.end()
                              : kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
  auto to = dst_device ? holder(r, dst, bytes) : r.live.end();
  auto from = src_device ? holder(r, src, bytes) : r.live.end();
  if ((dst_device && to == r.live.end()) || (src_device && from == r.live.end())) {
    lock.unlock();
    return fail(cudaErrorInvalidValue);
  }
  if (!r.guarded) {
    lock.unlock();
    std::memmove(dst, src, bytes);
    return cudaSuccess;
  }
  // Open the allocations the copy touches for its duration only. A concurrent free of one of
  // them is the caller's race, as on a GPU; the bases are looked up again before closing.
  const uintptr_t touched[2] = {dst_device ? to->first : 0, src_device ? from->first : 0};
  for (uintptr_t b : touched)
    if (b != 0) open_one(r.live.find(b)->second);
  lock.unlock();
  std::memmove(dst, src, bytes);
  lock.lock();
  for (uintptr_t b : touched) {
    auto it = b != 0 ? r.live.find(b) : r.live.end();
    if (it != r.live.end()) close_one(it->second);
  }
  auto written = dst_device ? r.live.find(touched[0]) : r.live.end();
  if (written != r.live.end())
    mark_written(written->second.written, reinterpret_cast<uintptr_t>(dst) - touched[0], bytes);
  return cudaSuccess;
}

namespace {

// Inside (or at the end of) a range of pinned host memory; the registry's lock is held.
bool in_pinned(const registry_t& r, uintptr_t a) {
  const auto it = r.pinned.upper_bound(a);
  return it != r.pinned.begin() && a - std::prev(it)->first <= std::prev(it)->second;
}

}  // namespace

bool held(uintptr_t addr, size_t size, holding* out) {
  return locked([&](registry_t& r) {
    const auto it = holder(r, reinterpret_cast<const void*>(addr), size);
    if (it != r.live.end()) {
      *out = holding{it->first, it->second.bytes, it->second.device, false};
      return true;
    }
    const auto next = r.pinned.upper_bound(addr);
    if (next == r.pinned.begin()) return false;
    const auto range = std::prev(next);
    if (addr - range->first >= range->second || size > range->second - (addr - range->first)) return false;
    *out = holding{range->first, range->second, -1, true};
    return true;
  });
}

bool valid_kernel_pointer(const void* p) {
  if (p == nullptr) return true;
  return locked(
      [&](registry_t& r) { return holder(r, p, 0) != r.live.end() || in_pinned(r, reinterpret_cast<uintptr_t>(p)); });
}

cudaError_t pointer_attributes(cudaPointerAttributes* attributes, const void* p) {
  if (attributes == nullptr) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = sticky_check()) return e;
  const int device = current_device();  // takes the registry's lock itself
  *attributes = locked([&](registry_t& r) {
    void* const q = const_cast<void*>(p);
    if (p != nullptr) {
      const auto it = holder(r, p, 0);
      if (it != r.live.end()) return cudaPointerAttributes{cudaMemoryTypeDevice, it->second.device, q, nullptr};
      if (in_pinned(r, reinterpret_cast<uintptr_t>(p))) return cudaPointerAttributes{cudaMemoryTypeHost, device, q, q};
    }
    return cudaPointerAttributes{cudaMemoryTypeUnregistered, -2, nullptr, q};
  });
  return cudaSuccess;
}

cudaError_t fill(void* dst, int value, size_t bytes) {
  if (const cudaError_t e = sticky_check()) return e;
  registry_t& r = registry();
  std::unique_lock<std::mutex> lock(r.mutex);
  ++r.copy_calls;  // a transfer like a copy, for fault injection
  if (count_down(r.fail_copy_in) | count_down(r.fail_any_in)) {
    lock.unlock();
    return fail(cudaErrorInvalidValue);
  }
  if (bytes == 0) return cudaSuccess;
  auto to = holder(r, dst, bytes);
  if (dst == nullptr || to == r.live.end()) {
    lock.unlock();
    return fail(cudaErrorInvalidValue);
  }
  if (r.guarded) open_one(to->second);
  const uintptr_t base = to->first;
  lock.unlock();
  std::memset(dst, value, bytes);
  if (!r.guarded) return cudaSuccess;
  lock.lock();
  auto it = r.live.find(base);
  if (it != r.live.end()) {
    close_one(it->second);
    mark_written(it->second.written, reinterpret_cast<uintptr_t>(dst) - base, bytes);
  }
  return cudaSuccess;
}

cudaError_t allocate_host(void** ptr, size_t bytes) {
  if (ptr == nullptr) return fail(cudaErrorInvalidValue);
  *ptr = nullptr;
  if (const cudaError_t e = sticky_check()) return e;
  if (bytes == 0) return cudaSuccess;
  size_t rounded = 0;
  void* p = round_up(bytes, kAlignment, &rounded) ? std::aligned_alloc(kAlignment, rounded) : nullptr;
  if (p == nullptr) return fail(cudaErrorMemoryAllocation);
  locked([&](registry_t& r) { r.pinned.emplace(reinterpret_cast<uintptr_t>(p), bytes); });
  *ptr = p;
  return cudaSuccess;
}

cudaError_t register_host(void* ptr, size_t bytes) {
  if (ptr == nullptr || bytes == 0) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = sticky_check()) return e;
  const uintptr_t a = reinterpret_cast<uintptr_t>(ptr);
  const bool added = locked([&](registry_t& r) {
    // No overlap with pinned memory already known.
    auto next = r.pinned.lower_bound(a);
    if (next != r.pinned.end() && next->first < a + bytes) return false;
    if (next != r.pinned.begin() && std::prev(next)->first + std::prev(next)->second > a) return false;
    r.pinned.emplace(a, bytes);
    r.registered.insert(a);
    return true;
  });
  return added ? cudaSuccess : fail(cudaErrorInvalidValue);
}

cudaError_t unregister_host(void* ptr) {
  if (const cudaError_t e = sticky_check()) return e;
  const uintptr_t a = reinterpret_cast<uintptr_t>(ptr);
  const bool known = locked([&](registry_t& r) {
    if (r.registered.erase(a) == 0) return false;
    r.pinned.erase(a);
    frees_made.fetch_add(1, std::memory_order_relaxed);
    return true;
  });
  return known ? cudaSuccess : fail(cudaErrorInvalidValue);
}

void release_device_allocations(int device) {
  std::vector<uintptr_t> bases;
  locked([&](registry_t& r) {
    for (const auto& entry : r.live)
      if (entry.second.device == device) bases.push_back(entry.first);
  });
  for (uintptr_t base : bases) release(reinterpret_cast<void*>(base));
}

size_t machine_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? size_t(pages) * size_t(page) : 0;
}

void memory_info(size_t* live, size_t* limit) {
  const size_t machine = machine_memory();
  locked([&](registry_t& r) {
    *live = r.live_bytes;
    *limit = std::min(machine, r.cap);
  });
}

cudaError_t release_host(void* ptr) {
  if (ptr == nullptr) return cudaSuccess;
  const cudaError_t sticky = sticky_check();
  const bool known = locked([&](registry_t& r) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(ptr);
    if (r.registered.count(a) != 0 || r.pinned.erase(a) != 1) return false;  // registered memory is the caller's
    frees_made.fetch_add(1, std::memory_order_relaxed);
    return true;
  });
  if (!known) return sticky != cudaSuccess ? sticky : fail(cudaErrorInvalidValue);
  std::free(ptr);
  return sticky;
}

void open_for_kernel() {
  locked([](registry_t& r) {
    ++r.kernels_running;
    for (auto& entry : r.live) open_one(entry.second);
  });
}

void close_after_kernel() {
  locked([](registry_t& r) {
    --r.kernels_running;
    for (auto& entry : r.live) close_one(entry.second);
    if (r.kernels_running != 0) return;
    while (written_bytes* w = r.retired_written) {
      r.retired_written = w->next_retired;
      free_written_bytes(w);
    }
  });
}

written_bytes* written_bytes_of(uintptr_t base) {
  return locked([&](registry_t& r) {
    const auto it = r.live.find(base);
    return it != r.live.end() ? it->second.written : nullptr;
  });
}

void mark_live_allocations_written() {
  locked([](registry_t& r) {
    for (auto& entry : r.live) mark_all_written(entry.second.written);
  });
}

bool canaries_intact(const char* kernel) {
  return locked([&](registry_t& r) {
    bool intact = true;
    for (auto& entry : r.live) {
      const uintptr_t bad = damaged_canary(entry.first, entry.second);
      if (bad == 0) continue;
      if (intact) report_damage(kernel, bad);
      intact = false;
      restore_canaries(entry.first, entry.second);
    }
    return intact;
  });
}

namespace {
// How far addr lies from [base, base + bytes); 0 inside it.
size_t distance(uintptr_t addr, uintptr_t base, size_t bytes) {
  if (addr < base) return base - addr;
  return addr - base < bytes ? 0 : addr - base - bytes + 1;
}
}  // namespace

// Calls f with a consistent copy of every published slot; a slot reused while it was read is
// skipped. Async-signal-safe.
struct published {
  uintptr_t base, map_base;
  size_t bytes, map_len;
  int device;
};
template <class F>
void for_each_published(F f) {
  const int n = slots_in_use.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i) {
    const slot& s = slots[i];
    const uintptr_t base = s.base.load(std::memory_order_acquire);
    if (base == 0) continue;
    const published p{base, s.map_base.load(std::memory_order_relaxed), s.bytes.load(std::memory_order_relaxed),
                      s.map_len.load(std::memory_order_relaxed), s.device.load(std::memory_order_relaxed)};
    if (s.base.load(std::memory_order_acquire) != base) continue;
    f(p);
  }
}

bool nearest_allocation(uintptr_t addr, nearest* out) {
  size_t best_distance = SIZE_MAX;
  for_each_published([&](const published& p) {
    const size_t d = distance(addr, p.base, p.bytes);
    if (d < best_distance) {
      best_distance = d;
      *out = nearest{p.base, p.bytes, p.device};
    }
  });
  return best_distance != SIZE_MAX;
}

bool near_allocation(uintptr_t addr, nearest* out) {
  return nearest_allocation(addr, out) && distance(addr, out->base, out->bytes) <= kFar;
}

void describe_address(signal_safe_line& line, uintptr_t addr) {
  nearest a{};
  if (addr < 65536) {
    line.text("a null pointer");
  } else if (!near_allocation(addr, &a)) {
    line.text("outside every device allocation");
  } else {
    line.text(addr < a.base ? "offset -" : "offset ").dec(addr < a.base ? a.base - addr : addr - a.base);
    line.text(" of device allocation ").hex(a.base).text(" (").dec(a.bytes).text(" bytes, device ");
    line.dec(static_cast<uint64_t>(a.device)).text(")");
  }
}

bool freed_allocation(uintptr_t addr, uintptr_t* base, size_t* bytes) {
  quarantine_t& q = quarantine();
  std::lock_guard<std::mutex> lock(q.mutex);
  // The most recent first: its addresses are the ones a stale pointer most likely holds.
  for (auto it = q.ranges.rbegin(); it != q.ranges.rend(); ++it) {
    if (addr < it->map_base || addr - it->map_base >= it->map_len) continue;
    *base = it->base;
    *bytes = it->bytes;
    return true;
  }
  return false;
}

bool in_guarded_mapping(uintptr_t addr) {
  bool inside = false;
  for_each_published([&](const published& p) {
    inside = inside || (p.map_len != 0 && addr >= p.map_base && addr - p.map_base < p.map_len);
  });
  return inside;
}

}  // namespace hostgpu::detail
