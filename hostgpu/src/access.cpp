#include "access.hpp"

#include <link.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "block.hpp"
#include "fault.hpp"
#include "fiber.hpp"
#include "hazards.hpp"
#include "heap.hpp"
#include "progress.hpp"
#include "registry.hpp"
#include "shared.hpp"
#include "signal_safe.hpp"
#include "watchdog.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace hostgpu::detail {

bool accesses_checked = guarded_by_environment();

namespace {

// [base, base + bytes) holds all of [a, a + size).
inline bool holds(uintptr_t base, size_t bytes, uintptr_t a, size_t size) {
  return a - base < bytes && size <= bytes - (a - base);
}

// ---- The CPU thread's own stack ----------------------------------------------------------------

struct cpu_stack {
  uintptr_t lo = 0, top = 0;
  bool known = false;
};
thread_local cpu_stack own_stack;

// ---- Static data: the loaded segments of the program and its libraries ---------------------------
// Read once and again when an access finds none of them and the loader has since loaded or
// unloaded a module. Each reading stays while the process lives, so that a thread that loaded the
// newest one can go on reading it without a lock.

struct segment {
  uintptr_t lo, hi;
  bool read_only;  // read-only data, or made so after relocation (RELRO)
};
struct loaded_segments {
  std::vector<segment> ranges;  // sorted by lo
  unsigned long long adds = 0, subs = 0;
};
struct segment_readings {
  std::mutex mutex;
  std::vector<std::unique_ptr<loaded_segments>> made;
  std::atomic<const loaded_segments*> newest{nullptr};
};
segment_readings& readings() {
  static segment_readings* r = new segment_readings();  // never destroyed, like the registry
  return *r;
}

// The loader's counts of modules loaded and unloaded.
void loader_counts(unsigned long long* adds, unsigned long long* subs) {
  struct counts {
    unsigned long long adds, subs;
  } c{0, 0};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        *static_cast<counts*>(data) = counts{info->dlpi_adds, info->dlpi_subs};
        return 1;
      },
      &c);
  *adds = c.adds;
  *subs = c.subs;
}

// Every loaded segment that is not code: data, read-only data, bss.
std::unique_ptr<loaded_segments> read_segments() {
  auto s = std::make_unique<loaded_segments>();
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        loaded_segments& s = *static_cast<loaded_segments*>(data);
        s.adds = info->dlpi_adds;
        s.subs = info->dlpi_subs;
        uintptr_t relro_lo = 0, relro_hi = 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& h = info->dlpi_phdr[i];
          if (h.p_type != PT_GNU_RELRO) continue;
          relro_lo = info->dlpi_addr + h.p_vaddr;
          relro_hi = relro_lo + h.p_memsz;
        }
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& h = info->dlpi_phdr[i];
          if (h.p_type != PT_LOAD || (h.p_flags & PF_X) != 0 || h.p_memsz == 0) continue;
          const uintptr_t lo = info->dlpi_addr + h.p_vaddr, hi = lo + h.p_memsz;
          if ((h.p_flags & PF_W) == 0) {
            s.ranges.push_back(segment{lo, hi, true});
            continue;
          }
          // The part of a writable segment that relocation leaves read-only, then the rest.
          const uintptr_t cut = relro_lo <= lo && relro_hi > lo ? std::min(relro_hi, hi) : lo;
          if (cut > lo) s.ranges.push_back(segment{lo, cut, true});
          if (hi > cut) s.ranges.push_back(segment{cut, hi, false});
        }
        return 0;
      },
      s.get());
  std::sort(s->ranges.begin(), s->ranges.end(), [](const segment& x, const segment& y) { return x.lo < y.lo; });
  return s;
}

bool in_segments(const loaded_segments* s, uintptr_t a, size_t size, place* out) {
  if (s == nullptr) return false;
  auto it =
      std::upper_bound(s->ranges.begin(), s->ranges.end(), a, [](uintptr_t v, const segment& r) { return v < r.lo; });
  if (it == s->ranges.begin()) return false;
  --it;
  if (!holds(it->lo, it->hi - it->lo, a, size)) return false;
  *out = place{place_kind::static_data, it->lo, it->hi - it->lo, nullptr, 0};
  out->read_only = it->read_only;
  return true;
}

// The newest reading, read again first when there is none or (refresh) the modules changed.
const loaded_segments* segments(bool refresh) {
  segment_readings& r = readings();
  const loaded_segments* s = r.newest.load(std::memory_order_acquire);
  if (s != nullptr && !refresh) return s;
  std::lock_guard<std::mutex> lock(r.mutex);
  s = r.newest.load(std::memory_order_relaxed);
  if (s != nullptr) {
    unsigned long long adds = 0, subs = 0;
    loader_counts(&adds, &subs);
    if (adds == s->adds && subs == s->subs) return s;
  }
  r.made.push_back(read_segments());
  s = r.made.back().get();
  r.newest.store(s, std::memory_order_release);
  return s;
}

}  // namespace

void forget_unloaded_modules() {
  segment_readings& r = readings();
  const loaded_segments* const s = r.newest.load(std::memory_order_acquire);
  if (s == nullptr) return;
  unsigned long long adds = 0, subs = 0;
  loader_counts(&adds, &subs);
  if (subs == s->subs) return;
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.newest.load(std::memory_order_relaxed) == s) r.newest.store(nullptr, std::memory_order_release);
}

namespace {

// The calling thread's block of thread-local storage of every module that has one allocated
// (those a library opened later has are not in the static block).
bool in_module_tls(uintptr_t a, size_t size, place* out) {
  struct query {
    uintptr_t a;
    size_t size;
    place* out;
    bool found;
  } q{a, size, out, false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        query& q = *static_cast<query*>(data);
        const uintptr_t block = reinterpret_cast<uintptr_t>(info->dlpi_tls_data);
        if (block == 0) return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& h = info->dlpi_phdr[i];
          if (h.p_type != PT_TLS || !holds(block, h.p_memsz, q.a, q.size)) continue;
          *q.out = place{place_kind::thread_local_storage, block, h.p_memsz, nullptr, 0};
          q.found = true;
          return 1;
        }
        return 0;
      },
      &q);
  return q.found;
}

// ---- The last device allocation or pinned memory this CPU thread's kernels reached -------------

struct cached_holding {
  holding h{0, 0, 0, false};
  uint64_t frees = ~uint64_t(0);  // frees_made when it was found
};
thread_local cached_holding last_held;

place place_of(const holding& h) {
  return place{h.pinned ? place_kind::pinned_host : place_kind::device_allocation, h.base, h.bytes, nullptr, h.device};
}

// The same for the device heap block this CPU thread's kernels last reached.
struct cached_heap_block {
  heap_block b;
  uint64_t frees = ~uint64_t(0);  // heap_frees when it was found
};
thread_local cached_heap_block last_heap_block;

place place_of(const heap_block& b) { return place{place_kind::device_heap, b.base, b.bytes, nullptr, 0}; }

// The slow path: the registry, under its lock; the device heap, under its own; the static
// segments read again; the thread-local storage of libraries opened later; the sanitizer's
// stand-in frames.
place classify_slowly(uintptr_t a, size_t size) {
  holding h{};
  if (held(a, size, &h)) {
    last_held = cached_holding{h, frees_made.load(std::memory_order_relaxed)};
    return place_of(h);
  }
  // Before the loader is asked again: a block lies in no module, and device code reaches its
  // blocks more often than a library opened late.
  const uint64_t frees = heap_frees.load(std::memory_order_acquire);
  heap_block b;
  if (heap_holding(a, size, &b)) {
    last_heap_block = cached_heap_block{b, frees};
    return place_of(b);
  }
  place p;
  if (in_segments(segments(true), a, size, &p) || in_module_tls(a, size, &p)) return p;
#if defined(__SANITIZE_ADDRESS__)
  // A local whose frame AddressSanitizer moved off the stack (detecting uses after return).
  void *beg = nullptr, *end = nullptr;
  if (__asan_addr_is_in_fake_stack(__asan_get_current_fake_stack(), reinterpret_cast<void*>(a), &beg, &end) != nullptr)
    return place{place_kind::stack, reinterpret_cast<uintptr_t>(beg),
                 static_cast<size_t>(static_cast<char*>(end) - static_cast<char*>(beg)), nullptr, 0};
#endif
  return place{};
}

// ---- The line of an access that may not happen ---------------------------------------------------

// What an address in no place is near: a null pointer, a freed allocation, shared memory's
// guards, a device allocation; or host memory.
void describe_nowhere(signal_safe_line& line, uintptr_t a) {
  uintptr_t freed = 0;
  size_t freed_bytes = 0;
  block_failure f;
  nearest n{};
  heap_block freed_block;
  if (a < 65536) {
    line.text("a null pointer");
  } else if (freed_allocation(a, &freed, &freed_bytes)) {
    if (a != freed) line.text(a < freed ? "offset -" : "offset ").dec(a < freed ? freed - a : a - freed).text(" of ");
    line.text("a freed allocation ").hex(freed).text(" of ").dec(freed_bytes).text(" bytes");
  } else if (freed_heap_block(a, &freed_block)) {
    if (a != freed_block.base) line.text("offset ").dec(a - freed_block.base).text(" of ");
    line.text("a freed device heap block ").hex(freed_block.base).text(" of ").dec(freed_block.bytes).text(" bytes");
  } else if (name_dynamic_shared_fault(a, &f) || name_static_shared_fault(a, &f)) {
    describe_shared_place(line, a, f.shared_base, f.shared_bytes, f.shared_name, blockIdx);
  } else if (near_allocation(a, &n)) {
    describe_address(line, a);
    line.text(a < n.base ? ", before its start" : ", past its end");
  } else {
    line.text("host memory");
  }
}

void describe_place(signal_safe_line& line, uintptr_t a, const place& where) {
  switch (where.kind) {
    case place_kind::device_allocation:
      describe_address(line, a);
      break;
    case place_kind::pinned_host:
      line.text("offset ").dec(a - where.base).text(" of pinned host memory ").hex(where.base).text(" (");
      line.dec(where.bytes).text(" bytes)");
      break;
    case place_kind::dynamic_shared:
    case place_kind::static_shared:
      describe_shared_place(line, a, where.base, where.bytes, where.name, blockIdx);
      break;
    case place_kind::stack:
      line.text("the thread's stack");
      break;
    case place_kind::thread_local_storage:
      line.text("thread-local storage");
      break;
    case place_kind::static_data:
      line.text(where.read_only ? "read-only static data" : "static data");
      break;
    case place_kind::device_heap:
      line.text("offset ").dec(a - where.base).text(" of device heap block ").hex(where.base).text(" (");
      line.dec(where.bytes).text(" bytes)");
      break;
    case place_kind::none:
      describe_nowhere(line, a);
      break;
  }
}

// Ends the grid with what the line says of an access and where the thread made it.
[[noreturn]] void end_with_line(signal_safe_line& line, block_failure::kind_t kind, const char* file, int line_number) {
  line.text(", in thread (").dec(threadIdx.x).text(", ").dec(threadIdx.y).text(", ").dec(threadIdx.z);
  line.text(") of block (").dec(blockIdx.x).text(", ").dec(blockIdx.y).text(", ").dec(blockIdx.z).text(")");
  if (file != nullptr)
    line.text(" at ").text(file).text(":").dec(static_cast<uint64_t>(line_number < 0 ? 0 : line_number));
  end_kernel_thread(kind, line.view());
}

[[noreturn]] void end_with_access(bool misaligned, uintptr_t a, size_t size, const place& where, const char* file,
                                  int line_number) {
  enter_runtime();  // naming the place takes locks; the thread leaves the kernel at the end
  signal_safe_line line;
  if (misaligned) {
    line.text(" made a misaligned access of ").dec(size).text(" bytes at ");
  } else {
    line.text(" made an illegal access at ");
  }
  line.hex(a).text(", ");
  describe_place(line, a, where);
  end_with_line(line, misaligned ? block_failure::misaligned_access : block_failure::illegal_access, file, line_number);
}

// A legal access, with its place: the race and initialisation checks hear of those in shared and
// device memory.
inline void note_legal_access(const place& where, uintptr_t a, size_t size, access_kind kind, const char* file,
                              int line) {
  if (where.kind == place_kind::dynamic_shared || where.kind == place_kind::static_shared)
    note_shared_access(reinterpret_cast<const void*>(where.base), where.bytes, where.name, a, size, kind, file, line);
  else if (where.kind == place_kind::device_allocation)
    note_device_access(where.base, where.bytes, a, size, kind, file, line);
}

}  // namespace

void set_kernel_stack_top(uintptr_t top) {
  cpu_stack& s = own_stack;
  if (!s.known) {
    s.known = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* lo = nullptr;
      size_t bytes = 0;
      if (pthread_attr_getstack(&attr, &lo, &bytes) == 0) s.lo = reinterpret_cast<uintptr_t>(lo);
      pthread_attr_destroy(&attr);
    }
  }
  s.top = top;
}

namespace {

place classify_further(uintptr_t a, size_t size) {
  const block_local_ranges& local = block_local;
  place p;
  if (static_shared_holding(a, size, &p)) return p;
  if (holds(local.tls_lo, local.tls_span, a, size))
    return place{place_kind::thread_local_storage, local.tls_lo, local.tls_span, nullptr, 0};
  if (in_segments(segments(false), a, size, &p)) return p;
  return classify_slowly(a, size);
}

// The rest, out of line: this CPU thread's static shared variables, its thread-local storage,
// static data, and the slow path. Runtime code: a timeout must not take the thread out of the
// kernel while it holds the registry's lock.
__attribute__((noinline)) place classify_elsewhere(uintptr_t a, size_t size) {
  enter_runtime();
  const place p = classify_further(a, size);
  leave_runtime();
  return p;
}

// The common places first, from thread-local bounds and inline in check_access: the block's
// dynamic shared memory, the thread's stack, the allocation and the device heap block the last
// look-ups found.
__attribute__((always_inline)) inline place classify_here(uintptr_t a, size_t size) {
  const block_local_ranges& local = block_local;
  if (holds(local.dynamic_lo, local.dynamic_span, a, size))
    return place{place_kind::dynamic_shared, local.dynamic_lo, local.dynamic_span, nullptr, 0};
  const context* const running = running_context;
  if (running != nullptr && running->guard != 0) {
    const uintptr_t lo = reinterpret_cast<uintptr_t>(running->stack_bottom);
    if (holds(lo, running->stack_size, a, size)) return place{place_kind::stack, lo, running->stack_size, nullptr, 0};
  } else if (holds(own_stack.lo, own_stack.top - own_stack.lo, a, size)) {
    return place{place_kind::stack, own_stack.lo, own_stack.top - own_stack.lo, nullptr, 0};
  }
  const cached_holding& last = last_held;
  if (holds(last.h.base, last.h.bytes, a, size) && last.frees == frees_made.load(std::memory_order_relaxed))
    return place_of(last.h);
  const cached_heap_block& heap = last_heap_block;
  if (holds(heap.b.base, heap.b.bytes, a, size) && heap.frees == heap_frees.load(std::memory_order_acquire))
    return place_of(heap.b);
  return classify_elsewhere(a, size);
}

}  // namespace

place classify_access(uintptr_t a, size_t size) { return classify_here(a, size); }

void report_invalid_free(uintptr_t a, const char* file, int line_number) {
  if (running_kernel() == nullptr) {
    signal_safe_line line;
    line.text("hostgpu: host code made an invalid device free of ").hex(a).text(", no live device heap block");
    if (file != nullptr)
      line.text(", at ").text(file).text(":").dec(static_cast<uint64_t>(line_number < 0 ? 0 : line_number));
    line.emit();
    return;
  }
  const place where = classify_here(a, 1);
  enter_runtime();  // as end_with_access
  signal_safe_line line;
  line.text(" made an invalid free of ").hex(a).text(", ");
  describe_place(line, a, where);
  end_with_line(line, block_failure::illegal_access, file, line_number);
}

void check_access(const volatile void* address, size_t size, size_t align, access_kind kind, const char* file,
                  int line) noexcept {
  if (running_kernel() == nullptr) return;  // host code calling a __host__ __device__ function
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  const place where = classify_here(a, size);
  if (where.kind == place_kind::none || (where.read_only && kind != access_kind::read && kind != access_kind::touch))
    end_with_access(false, a, size, where, file, line);
  if (align > 1 && (a & (align - 1)) != 0) end_with_access(true, a, size, where, file, line);
  note_legal_access(where, a, size, kind, file, line);
  // Checked, a load of a flag is reloaded however plain it is: a spin on it can give way.
  note_spin_candidate(address, kind);
}

void check_atomic_access(const volatile void* address, size_t size, size_t align, bool reads, const char* file,
                         int line) noexcept {
  if (running_kernel() == nullptr) return;
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  const place where = classify_here(a, size);
  if (where.kind == place_kind::none || where.read_only) end_with_access(false, a, size, where, file, line);
  if (align > 1 && (a & (align - 1)) != 0) end_with_access(true, a, size, where, file, line);
  if (where.kind == place_kind::dynamic_shared || where.kind == place_kind::static_shared)
    note_shared_atomic(reinterpret_cast<const void*>(where.base), where.bytes, where.name, a, size, reads, file, line);
  else if (where.kind == place_kind::device_allocation)
    note_device_atomic(where.base, where.bytes, a, size, reads, file, line);
}

}  // namespace hostgpu::detail
