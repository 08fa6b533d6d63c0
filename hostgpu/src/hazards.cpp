#include "hazards.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "fault.hpp"
#include "pool.hpp"
#include "registry.hpp"
#include "shared.hpp"
#include "signal_safe.hpp"
#include "watchdog.hpp"

namespace hostgpu::detail {

__thread hazard_epochs epochs = {};

namespace {

constexpr unsigned kWarp = 32;
constexpr size_t kWordBytes = 4;
constexpr unsigned kCachedAllocations = 8;

// One access as a word's shadow keeps it; bytes 0: none.
struct access_note {
  const char* file;  // null: an atomic, which has no line of its own
  int line;
  uint32_t epoch, warp_epoch;  // the block's barrier epoch, the thread's warp's epoch
  uint16_t thread;             // linear index in the block
  uint8_t bytes;               // of the word, one bit each
  bool atomic;
};

struct word_shadow {
  uint64_t generation;  // the block whose notes these are; any other: the word is untouched
  access_note write, read;
  uint8_t written;  // bytes written since the block started
};

// The shadow of one region of shared memory of this CPU thread's blocks.
struct region_shadow {
  uintptr_t base = 0;
  size_t bytes = 0;
  const char* name = nullptr;  // null: dynamic shared memory
  std::vector<word_shadow> words;
  // The kernel whose race, and whose read of uninitialised memory, here was reported (in the
  // reports' era): later ones skip the lock of the reported set.
  const char* race_kernel = nullptr;
  const char* init_kernel = nullptr;
  uint64_t race_era = 0, init_era = 0;
};

struct cpu_thread_hazards {
  uint64_t generation = 0;  // of the running block, from 1: a word of generation 0 is untouched
  std::atomic<bool>* grid_checked = nullptr;
  bool block_checked = false;  // a thread of the running block said it is checked
  region_shadow* last = nullptr;
  std::vector<std::unique_ptr<region_shadow>> regions;
  // The device allocations of the last accesses (a kernel reads and writes a few buffers at a
  // time), valid while no allocation was freed since: without them each access would take the
  // registry's lock.
  struct cached_allocation {
    uintptr_t base;
    size_t bytes;
    written_bytes* written;
  } cached[kCachedAllocations] = {};
  unsigned next_cached = 0;  // the entry the next miss replaces
  uint64_t cached_frees = ~uint64_t(0);
  const char* device_kernel = nullptr;  // the last report of a device read, by kernel and allocation
  uintptr_t device_reported = 0;
  uint64_t device_era = 0;
};

thread_local std::unique_ptr<cpu_thread_hazards> owned;
thread_local cpu_thread_hazards* here = nullptr;

std::atomic<size_t> races{0}, uninitialised_reads{0};
std::atomic<uint64_t> era{1};    // bumped when a test takes the reports: every cache forgets them
std::atomic<uint64_t> frees{0};  // bitmaps retired so far

struct reported_t {
  std::mutex mutex;
  std::set<std::string> keys;
};
reported_t& reported() {
  static reported_t* r = new reported_t();  // never destroyed: reports may come late
  return *r;
}

// True the first time kind is reported of what in kernel. Called inside a runtime section: a
// timeout must not take the thread out of the kernel while it holds the lock.
bool first_report(char kind, const char* kernel, const char* what, uintptr_t base) {
  reported_t& r = reported();
  try {
    std::string key(1, kind);
    key.append(kernel).append(1, '\0').append(what != nullptr ? what : "").append(1, '\0').append(std::to_string(base));
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.keys.insert(std::move(key)).second;
  } catch (const std::bad_alloc&) {
    return true;  // no memory to remember it: said again rather than never
  }
}

unsigned linear_thread() { return (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x; }

void append_thread(signal_safe_line& line, unsigned linear) {
  const unsigned x = linear % blockDim.x, y = linear / blockDim.x % blockDim.y, z = linear / (blockDim.x * blockDim.y);
  line.text("thread (").dec(x).text(", ").dec(y).text(", ").dec(z).text(")");
}
void append_block(signal_safe_line& line) {
  line.text("block (").dec(blockIdx.x).text(", ").dec(blockIdx.y).text(", ").dec(blockIdx.z).text(")");
}
void append_where(signal_safe_line& line, const char* file, int line_number) {
  if (file == nullptr) {
    line.text(" with an atomic");
  } else {
    line.text(" at ").text(file).text(":").dec(static_cast<uint64_t>(line_number < 0 ? 0 : line_number));
  }
}
void append_region(signal_safe_line& line, const region_shadow& r) {
  if (r.name != nullptr) {
    line.text("shared variable ").text(r.name);
  } else {
    line.text("dynamic shared memory");
  }
}

const char* kernel_name() {
  const kernel_context* k = running_kernel();
  return k != nullptr && k->name != nullptr ? k->name : "(unknown)";
}

// A copy field by field: the note was just made field by field, and a copy in wider moves would
// wait for those narrow stores (a fifth of an access's time).
__attribute__((always_inline)) inline void keep(access_note& to, const access_note& from) {
  to.file = from.file;
  to.line = from.line;
  to.epoch = from.epoch;
  to.warp_epoch = from.warp_epoch;
  to.thread = from.thread;
  to.bytes = from.bytes;
  to.atomic = from.atomic;
}

// Whether nothing orders note n before an access of thread self at these epochs.
bool concurrent(const access_note& n, unsigned self, uint32_t epoch, uint32_t warp_epoch) {
  if (n.bytes == 0 || n.thread == self || n.epoch != epoch) return false;
  if (n.thread / kWarp != self / kWarp || n.warp_epoch == warp_epoch) return true;
  if (warp_epoch - n.warp_epoch > warp_masks) return false;  // their masks are gone: taken as ordered
  const unsigned both = 1u << (n.thread % kWarp) | 1u << (self % kWarp);
  const uint32_t(&masks)[warp_masks] = epochs.mask[self / kWarp % kWarp];
  for (uint32_t e = n.warp_epoch + 1; e != warp_epoch + 1; ++e)
    if ((masks[e % warp_masks] & both) == both) return false;
  return true;
}
bool conflicts(const access_note& earlier, const access_note& now) {
  return (earlier.bytes & now.bytes) != 0 && !(earlier.atomic && now.atomic) &&
         concurrent(earlier, now.thread, now.epoch, now.warp_epoch);
}

// A report's end: ", in thread (x, y, z) of block (x, y, z) at f.cu:12", the shuffle seed, and the
// line written.
void end_report(signal_safe_line& line, const char* file, int line_number) {
  line.text(", in ");
  append_thread(line, linear_thread());
  line.text(" of ");
  append_block(line);
  append_where(line, file, line_number);
  append_shuffle_seed(line);
  line.emit();
}

// The first report of kind ('r' a race, 'i' an uninitialised read) of kernel in region r: the
// region remembers the last kernel (and era) it reported, so that a kernel's many threads ask the
// process-wide set, under its lock, once.
bool first_in_region(const char* kernel, char kind, const region_shadow& r, const char** last_kernel,
                     uint64_t* last_era) {
  const uint64_t e = era.load(std::memory_order_relaxed);
  if (*last_kernel == kernel && *last_era == e) return false;
  *last_kernel = kernel;
  *last_era = e;
  enter_runtime();
  const bool first = first_report(kind, kernel, r.name != nullptr ? r.name : "", 0);
  leave_runtime();
  return first;
}

void report_race(region_shadow& r, uintptr_t address, const access_note& earlier, bool earlier_wrote,
                 const access_note& now, bool now_writes) {
  const char* const kernel = kernel_name();
  if (!first_in_region(kernel, 'r', r, &r.race_kernel, &r.race_era)) return;
  races.fetch_add(1, std::memory_order_relaxed);
  signal_safe_line line;
  line.text("hostgpu: kernel ").text(kernel).text(": race on ");
  append_region(line, r);
  line.text(" at ").hex(address).text(", offset ").dec(address - r.base).text(": ");
  append_thread(line, earlier.thread);
  line.text(earlier_wrote ? " wrote it" : " read it");
  append_where(line, earlier.file, earlier.line);
  line.text(", ");
  append_thread(line, now.thread);
  line.text(now_writes ? " wrote it" : " read it");
  append_where(line, now.file, now.line);
  line.text(earlier.thread / kWarp == now.thread / kWarp ? ", no barrier or warp sync between, in "
                                                         : ", no barrier between, in ");
  append_block(line);
  append_shuffle_seed(line);
  line.emit();
}

void report_uninitialised_shared(region_shadow& r, uintptr_t address, const char* file, int line_number) {
  const char* const kernel = kernel_name();
  if (!first_in_region(kernel, 'i', r, &r.init_kernel, &r.init_era)) return;
  uninitialised_reads.fetch_add(1, std::memory_order_relaxed);
  signal_safe_line line;
  line.text("hostgpu: kernel ").text(kernel).text(" read uninitialised memory at ").hex(address);
  line.text(", offset ").dec(address - r.base).text(" of the ").dec(r.bytes).text(" bytes of ");
  append_region(line, r);
  end_report(line, file, line_number);
}

void report_uninitialised_device(cpu_thread_hazards& h, uintptr_t base, uintptr_t address, const char* file,
                                 int line_number) {
  const char* const kernel = kernel_name();
  const uint64_t e = era.load(std::memory_order_relaxed);
  if (h.device_kernel == kernel && h.device_reported == base && h.device_era == e) return;
  h.device_kernel = kernel;
  h.device_reported = base;
  h.device_era = e;
  enter_runtime();
  const bool first = first_report('d', kernel, nullptr, base);
  leave_runtime();
  if (!first) return;
  uninitialised_reads.fetch_add(1, std::memory_order_relaxed);
  signal_safe_line line;
  line.text("hostgpu: kernel ").text(kernel).text(" read uninitialised memory at ").hex(address).text(", ");
  describe_address(line, address);
  end_report(line, file, line_number);
}

// The shadow of the region [base, base + bytes), made at its first access. The block's dynamic
// shared memory may move between blocks: its shadow follows it. Null when there is no memory for
// one (the region goes unchecked).
region_shadow* region_for(cpu_thread_hazards& h, uintptr_t base, size_t bytes, const char* name) {
  if (h.last != nullptr && h.last->base == base && h.last->bytes == bytes) return h.last;
  region_shadow* r = nullptr;
  for (const auto& each : h.regions) {
    if (each->base == base && each->bytes == bytes) {
      h.last = each.get();
      return h.last;
    }
    if (name == nullptr && each->name == nullptr) r = each.get();
  }
  try {
    if (r == nullptr) {
      h.regions.push_back(std::make_unique<region_shadow>());
      r = h.regions.back().get();
    }
    r->words.assign((bytes + kWordBytes - 1) / kWordBytes, word_shadow{});
  } catch (const std::bad_alloc&) {
    if (r != nullptr) r->bytes = 0;
    return nullptr;
  }
  r->base = base;
  r->bytes = bytes;
  r->name = name;
  h.last = r;
  return r;
}

// One access of a region, word by word: the race check against the word's notes, the
// initialisation check of what it reads, and the notes it leaves.
void note_region_access(cpu_thread_hazards& h, region_shadow& r, uintptr_t address, size_t size, bool reads,
                        bool writes, bool atomic, const char* file, int line) {
  const unsigned self = linear_thread();
  const uint32_t epoch = epochs.barrier, warp_epoch = epochs.warp[self / kWarp % kWarp];
  size_t offset = address - r.base;
  const size_t end = std::min(offset + size, r.bytes);
  bool raced = false, uninitialised = false;  // one line per access at most
  while (offset < end) {
    const size_t first = offset % kWordBytes, n = std::min(kWordBytes - first, end - offset);
    const access_note now{
        file,  line, epoch, warp_epoch, static_cast<uint16_t>(self), static_cast<uint8_t>(((1u << n) - 1) << first),
        atomic};
    word_shadow& s = r.words[offset / kWordBytes];
    if (s.generation != h.generation) s = word_shadow{h.generation, {}, {}, 0};
    const uintptr_t at = r.base + offset;
    if (reads) {
      if (!uninitialised && h.block_checked && (s.written & now.bytes) != now.bytes) {
        uninitialised = true;
        const unsigned missing = now.bytes & ~s.written;
        report_uninitialised_shared(r, r.base + offset - first + static_cast<unsigned>(__builtin_ctz(missing)), file,
                                    line);
      }
      // (An atomic's conflict is its write's: it is described so.)
      if (!raced && !atomic && conflicts(s.write, now)) {
        raced = true;
        report_race(r, at, s.write, true, now, false);
      }
      // A read by another thread that nothing has ordered since stays: a later write of this
      // thread's races with it, which this thread's own read in its place would hide.
      if (!concurrent(s.read, self, now.epoch, now.warp_epoch)) keep(s.read, now);
    }
    if (writes) {
      if (!raced && conflicts(s.write, now)) {
        raced = true;
        report_race(r, at, s.write, true, now, true);
      } else if (!raced && conflicts(s.read, now)) {
        raced = true;
        report_race(r, at, s.read, false, now, true);
      }
      keep(s.write, now);
      s.written |= now.bytes;
    }
    offset += n;
  }
}

// The cache of allocations, emptied when one was freed since it was filled.
void forget_freed(cpu_thread_hazards& h) {
  const uint64_t f = frees.load(std::memory_order_acquire);
  if (h.cached_frees == f) return;
  for (auto& c : h.cached) c = cpu_thread_hazards::cached_allocation{0, 0, nullptr};
  h.cached_frees = f;
}

// The bitmap of the live allocation at base.
written_bytes* device_shadow(cpu_thread_hazards& h, uintptr_t base, size_t bytes) {
  forget_freed(h);
  for (const auto& c : h.cached)
    if (c.base == base) return c.written;
  enter_runtime();  // the registry's lock, which a timeout must not find held
  written_bytes* const w = written_bytes_of(base);
  leave_runtime();
  h.cached[h.next_cached++ % kCachedAllocations] = cpu_thread_hazards::cached_allocation{base, bytes, w};
  return w;
}

// The first byte of [offset, offset + n) not written, or n when all are.
size_t first_unwritten(const written_bytes& w, size_t offset, size_t n) {
  for (size_t i = offset; i < offset + n;) {
    const uint64_t word = w.bits[i / 64].load(std::memory_order_relaxed);
    const size_t bit = i % 64, take = std::min<size_t>(64 - bit, offset + n - i);
    const uint64_t mask = (take == 64 ? ~uint64_t(0) : (uint64_t(1) << take) - 1) << bit;
    if ((word & mask) != mask) return i - offset + static_cast<size_t>(__builtin_ctzll(~word & mask)) - bit;
    i += take;
  }
  return n;
}

void note_device(cpu_thread_hazards& h, uintptr_t base, size_t bytes, uintptr_t address, size_t size, bool reads,
                 bool writes, const char* file, int line) {
  written_bytes* const w = device_shadow(h, base, bytes);
  if (w == nullptr || address < base || address - base >= w->bytes) return;
  const size_t offset = address - base, n = std::min(size, w->bytes - offset);
  if (w->all.load(std::memory_order_relaxed)) return;
  if (reads && h.block_checked) {
    const size_t missing = first_unwritten(*w, offset, n);
    if (missing != n) report_uninitialised_device(h, base, address + missing, file, line);
  }
  if (writes) mark_written(w, offset, n);
}

}  // namespace

void start_block_hazards(std::atomic<bool>* grid_checked) noexcept {
  if (here == nullptr) {
    owned.reset(new (std::nothrow) cpu_thread_hazards());
    here = owned.get();
    if (here == nullptr) return;  // no memory: this CPU thread's blocks go unchecked
  }
  ++here->generation;
  here->grid_checked = grid_checked;
  here->block_checked = false;
}

void note_checked_kernel() noexcept {
  cpu_thread_hazards* const h = here;
  if (h == nullptr || running_kernel() == nullptr || h->block_checked) return;
  h->block_checked = true;
  if (h->grid_checked != nullptr && !h->grid_checked->load(std::memory_order_relaxed))
    h->grid_checked->store(true, std::memory_order_relaxed);
}

void note_shared_access(const void* region_base, size_t region_bytes, const char* name, uintptr_t address, size_t size,
                        access_kind kind, const char* file, int line) noexcept {
  cpu_thread_hazards* const h = here;
  if (kind == access_kind::touch || h == nullptr) return;
  region_shadow* const r = region_for(*h, reinterpret_cast<uintptr_t>(region_base), region_bytes, name);
  if (r == nullptr || address < r->base) return;
  note_region_access(*h, *r, address, size, kind != access_kind::write, kind != access_kind::read, false, file, line);
}

void note_device_access(uintptr_t allocation_base, size_t allocation_bytes, uintptr_t address, size_t size,
                        access_kind kind, const char* file, int line) noexcept {
  cpu_thread_hazards* const h = here;
  if (kind == access_kind::touch || h == nullptr) return;
  note_device(*h, allocation_base, allocation_bytes, address, size, kind != access_kind::write,
              kind != access_kind::read, file, line);
}

void note_shared_atomic(const void* region_base, size_t region_bytes, const char* name, uintptr_t address, size_t size,
                        bool reads, const char* file, int line) noexcept {
  cpu_thread_hazards* const h = here;
  if (h == nullptr || !h->block_checked) return;
  region_shadow* const r = region_for(*h, reinterpret_cast<uintptr_t>(region_base), region_bytes, name);
  if (r == nullptr || address < r->base) return;
  note_region_access(*h, *r, address, size, reads, true, true, file, line);
}

void note_device_atomic(uintptr_t allocation_base, size_t allocation_bytes, uintptr_t address, size_t size, bool reads,
                        const char* file, int line) noexcept {
  cpu_thread_hazards* const h = here;
  if (h == nullptr || !h->block_checked) return;
  note_device(*h, allocation_base, allocation_bytes, address, size, reads, true, file, line);
}

written_bytes* make_written_bytes(size_t bytes) noexcept {
  auto* w = new (std::nothrow) written_bytes();
  if (w == nullptr) return nullptr;
  w->bytes = bytes;
  w->bits = new (std::nothrow) std::atomic<uint64_t>[(bytes + 63) / 64]();
  if (w->bits == nullptr) {
    delete w;
    return nullptr;
  }
  return w;
}

void retire_written_bytes() noexcept { frees.fetch_add(1, std::memory_order_acq_rel); }

void free_written_bytes(written_bytes* w) noexcept {
  if (w == nullptr) return;
  delete[] w->bits;
  delete w;
}

void mark_written(written_bytes* w, size_t offset, size_t n) noexcept {
  if (w == nullptr || n == 0 || offset >= w->bytes || w->all.load(std::memory_order_relaxed)) return;
  n = std::min(n, w->bytes - offset);
  if (offset == 0 && n == w->bytes) {
    w->all.store(true, std::memory_order_relaxed);
    return;
  }
  for (size_t i = offset; i < offset + n;) {
    const size_t bit = i % 64, take = std::min<size_t>(64 - bit, offset + n - i);
    const uint64_t mask = (take == 64 ? ~uint64_t(0) : (uint64_t(1) << take) - 1) << bit;
    std::atomic<uint64_t>& word = w->bits[i / 64];
    // Read first: a word already written is not made to bounce between the CPUs that read it.
    if ((word.load(std::memory_order_relaxed) & mask) != mask) word.fetch_or(mask, std::memory_order_relaxed);
    i += take;
  }
}

bool report_hazards_at_exit() noexcept {
  const size_t r = races.load(), u = uninitialised_reads.load();
  if (r + u == 0) return false;
  signal_safe_line line;
  line.text("hostgpu: guarded mode reported ").dec(r).text(" race(s) on shared memory and ").dec(u);
  line.text(" read(s) of uninitialised memory");
  line.emit();
  return true;
}

size_t take_hazard_reports() noexcept {
  reported_t& r = reported();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.keys.clear();
  era.fetch_add(1, std::memory_order_relaxed);
  return races.exchange(0) + uninitialised_reads.exchange(0);
}

}  // namespace hostgpu::detail
