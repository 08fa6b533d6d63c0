#include "pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>

#include "access.hpp"
#include "block.hpp"
#include "errors.hpp"
#include "fault.hpp"
#include "fiber.hpp"
#include "hazards.hpp"
#include "heap.hpp"
#include "hostgpu/hostgpu.hpp"
#include "registry.hpp"
#include "shared.hpp"
#include "signal_safe.hpp"
#include "streams.hpp"
#include "watchdog.hpp"

__thread uint3 threadIdx = {0, 0, 0};
__thread uint3 blockIdx = {0, 0, 0};
__thread dim3 blockDim = dim3(1, 1, 1);
__thread dim3 gridDim = dim3(1, 1, 1);

namespace hostgpu::detail {
namespace {

uint64_t seed_from_environment() {
  const char* text = std::getenv("HOSTGPU_SHUFFLE");
  return text != nullptr ? std::strtoull(text, nullptr, 0) : 0;
}
std::atomic<uint64_t> shuffle{seed_from_environment()};

bool flag_from_environment(const char* name, bool unset) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return unset;
  return std::strcmp(text, "0") != 0;
}
// Kernels compiled into thread loops run so (HOSTGPU_COMPILED=0: every kernel as fibers).
std::atomic<bool> compiled_forms{flag_from_environment("HOSTGPU_COMPILED", true)};
const bool verbose = flag_from_environment("HOSTGPU_VERBOSE", false);

// HOSTGPU_VERBOSE: how each kernel's blocks run, once a kernel, on standard error.
void note_block_path(const char* kernel, const launch_options& options, bool guard) {
  static std::mutex mutex;
  static std::set<std::string>* noted_kernels = new std::set<std::string>();
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!noted_kernels->insert(kernel).second) return;
  }
  if (options.block_body != nullptr && !guard && compiled_forms.load(std::memory_order_relaxed))
    std::fprintf(stderr, "hostgpu: kernel %s runs compiled into thread loops\n", kernel);
  else if (options.block_body != nullptr)
    std::fprintf(stderr, "hostgpu: kernel %s runs its threads as fibers: %s\n", kernel,
                 guard ? "guarded mode checks each thread's accesses there" : "HOSTGPU_COMPILED=0");
  else
    std::fprintf(
        stderr, "hostgpu: kernel %s runs its threads as fibers: %s\n", kernel,
        options.fiber_reason != nullptr ? options.fiber_reason : "hostcu did not compile it into thread loops");
}
// The blocks a grid runs, [first, first + count), for tests; count 0: every block.
std::atomic<uint64_t> window_first{0}, window_count{0};

struct grid_job {
  block_job blocks;
  uint64_t total_blocks = 0;
  std::atomic<bool>* ended = nullptr;  // set by the first failed block
  block_failure* failure = nullptr;    // the first failed block's reason
};

// The first failed block of a grid ends it.
void record_failure(const grid_job& job, const block_failure& failure) {
  bool first = false;
  if (job.ended->compare_exchange_strong(first, true)) *job.failure = failure;
}

// The next range of positions for a CPU thread, [*first, *end): a share of what is left, so that
// the threads of a huge grid take their blocks a few times each and a grid of few long blocks
// still spreads them one by one.
bool claim(std::atomic<uint64_t>& next, uint64_t total, unsigned threads, uint64_t* first, uint64_t* end) {
  uint64_t b = next.load(std::memory_order_relaxed);
  for (;;) {
    if (b >= total) return false;
    const uint64_t share = (total - b) / (4 * uint64_t(threads));
    const uint64_t n = share > 0 ? share : 1;
    if (next.compare_exchange_weak(b, b + n, std::memory_order_relaxed)) {
      *first = b;
      *end = b + n;
      return true;
    }
  }
}

// Runs ranges of blocks from next until none are left or the grid ended, when it takes what is
// left at once; returns how many blocks it took.
uint64_t drain(const grid_job& job, std::atomic<uint64_t>& next, unsigned threads) {
  uint64_t taken = 0, first = 0, end = 0;
  while (claim(next, job.total_blocks, threads, &first, &end)) {
    taken += end - first;
    if (job.blocks.seed == 0) {  // in the natural order positions are blocks: only the window's run
      first = std::max(first, job.blocks.window_first);
      end = std::min(end, job.blocks.window_end);
    }
    block_failure failure;
    if (first < end && !run_blocks(job.blocks, first, end, &failure)) record_failure(job, failure);
    if (job.ended->load(std::memory_order_relaxed)) break;
    if (job.blocks.watch != nullptr && job.blocks.watch->timed_out.load(std::memory_order_relaxed)) break;
  }
  const uint64_t left = next.exchange(job.total_blocks, std::memory_order_relaxed);
  return left < job.total_blocks ? taken + (job.total_blocks - left) : taken;
}

// The CPUs this process may run on (taskset, a container's quota of cores), not all the
// machine has: more workers than that would only take turns.
unsigned usable_cpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::thread::hardware_concurrency();
}

class worker_pool {
 public:
  worker_pool() {
    const unsigned hw = usable_cpus();
    const unsigned workers = hw > 1 ? hw - 1 : 0;  // the launching thread works too
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }

  ~worker_pool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }

  int size() const { return static_cast<int>(threads_.size()) + 1; }

  void run(const grid_job& job) {
    if (threads_.empty() || job.total_blocks == 1) {
      std::atomic<uint64_t> next{0};
      drain(job, next, 1);
      return;
    }
    std::lock_guard<std::mutex> serial(launch_mutex_);  // one grid at a time, as on one stream
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // A worker that woke late for the previous grid may still hold it; wait until none does.
      idle_.wait(lock, [this] { return busy_ == 0; });
      job_ = job;
      next_.store(0, std::memory_order_relaxed);
      done_.store(0, std::memory_order_relaxed);
      ++generation_;
    }
    wake_.notify_all();
    finish(job);
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return done_.load(std::memory_order_acquire) == job.total_blocks; });
  }

 private:
  void finish(const grid_job& job) {
    const uint64_t taken = drain(job, next_, static_cast<unsigned>(size()));
    if (taken == 0) return;
    if (done_.fetch_add(taken, std::memory_order_acq_rel) + taken == job.total_blocks) {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_.notify_all();
    }
  }

  void work() {
    uint64_t seen = 0;
    for (;;) {
      grid_job job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        job = job_;
        ++busy_;
      }
      finish(job);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--busy_ == 0) idle_.notify_all();
      }
    }
  }

  std::vector<std::thread> threads_;
  std::mutex launch_mutex_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_, idle_;
  grid_job job_{};
  uint64_t generation_ = 0;
  int busy_ = 0;
  bool stop_ = false;
  std::atomic<uint64_t> next_{0};
  std::atomic<uint64_t> done_{0};
};

worker_pool& pool() {
  static worker_pool p;
  return p;
}

// A launch from inside a kernel runs its blocks one after another on a thread of its own, which the
// launching kernel thread waits for: its blocks then have their own __shared__ variables (thread-
// local storage) and do not overwrite the launching block's. False when no thread could be had.
bool run_nested(const grid_job& job) {
  try {
    std::thread helper([&job] {
      std::atomic<uint64_t> next{0};
      drain(job, next, 1);
    });
    helper.join();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// A GPU faults when a kernel dereferences host memory, but only then; where a kernel's accesses
// are not checked (the library's kernels, sources not prepared), hostgpu's kernel threads can
// reach all of it and cannot tell. So a pointer argument outside device memory (its allocations
// and their guard pages, the device heap's blocks) and pinned memory is not refused, as a correct
// kernel may never use it, but named once per kernel and argument, when such a grid ends (before
// its failure, if it failed): a line that explains a kernel that works here and faults on a GPU.
// A pointer into a freed allocation is named as that, by the allocation. A grid whose accesses
// were checked needs no note: a dereference ended it with its own line.
std::mutex noted_mutex;
std::set<std::pair<std::string, size_t>> noted;

void note_host_pointers(const char* kernel, const void* const* pointers, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(pointers[i]);
    if (valid_kernel_pointer(pointers[i])) continue;
    heap_block b;  // in a device heap block, or at its end
    if (heap_holding(a, 1, &b) || (a != 0 && heap_holding(a - 1, 1, &b))) continue;
    uintptr_t freed = 0;
    size_t bytes = 0;
    const bool was_freed = freed_allocation(a, &freed, &bytes);
    if (!was_freed && in_guarded_mapping(a)) continue;
    {
      std::lock_guard<std::mutex> lock(noted_mutex);
      if (!noted.emplace(kernel, i).second) continue;
    }
    signal_safe_line line;
    line.text("hostgpu: kernel ").text(kernel).text(" is given ").hex(a).text(" (pointer parameter ").dec(i + 1);
    if (was_freed) {
      // Its addresses stay no-access for a while, so a use faults here as on a GPU.
      line.text("), ");
      if (a != freed) line.text(a < freed ? "offset -" : "offset ").dec(a < freed ? freed - a : a - freed).text(" of ");
      line.text("a freed allocation ").hex(freed).text(" of ").dec(bytes);
      line.text(" bytes: a GPU faults if the kernel dereferences it");
    } else {
      line.text("), which is no device memory: a GPU faults if the kernel dereferences it; hostgpu cannot tell");
    }
    line.emit();
  }
}

bool valid_configuration(dim3 grid, dim3 block) {
  if (grid.x < 1 || grid.y < 1 || grid.z < 1) return false;
  if (grid.x > 0x7FFFFFFFu || grid.y > 65535u || grid.z > 65535u) return false;
  if (block.x < 1 || block.y < 1 || block.z < 1) return false;
  if (block.x > 1024u || block.y > 1024u || block.z > 64u) return false;
  return uint64_t(block.x) * block.y * block.z <= 1024u;
}

// The sticky error and its one line; later faults of a lost context add nothing.
void report_illegal_address(const char* kernel, const char* what, uintptr_t addr) {
  if (!set_sticky(cudaErrorIllegalAddress)) return;
  signal_safe_line line;
  line.text("hostgpu: kernel ").text(kernel).text(what).hex(addr).text(", ");
  describe_address(line, addr);
  append_shuffle_seed(line);
  line.emit();
}

// A fault at or beside a block's guarded shared memory, named by its offset in the region.
void report_shared_fault(const char* kernel, const block_failure& f) {
  if (!set_sticky(cudaErrorIllegalAddress)) return;
  const uintptr_t a = f.address;
  signal_safe_line line;
  line.text("hostgpu: kernel ").text(kernel);
  if (f.shared_canary && f.shared_name != nullptr) {
    line.text(" wrote outside its shared variable ").text(f.shared_name).text(" at ");
  } else {
    line.text(f.shared_canary ? " wrote outside its dynamic shared memory at " : " made an illegal access at ");
  }
  line.hex(a).text(", ");
  describe_shared_place(line, a, f.shared_base, f.shared_bytes, f.shared_name, f.block_index);
  append_shuffle_seed(line);
  line.emit();
}

// The first failed block of a grid: the sticky error its failure makes and one line. A bad access
// and an exhausted stack lose the context (a GPU's illegal address); a trapped integer division,
// for which a GPU computes some value, and a block whose threads cannot all go on, which would
// hang or misbehave there, are launch failures.
void report_failed_block(const char* kernel, const block_failure& f) {
  if (f.kind == block_failure::timeout) return;  // the watchdog's line and error said it
  if (f.kind == block_failure::fault && f.address >= f.guard_low && f.address < f.guard_high) {
    report_shared_fault(kernel, f);
    return;
  }
  if (f.kind == block_failure::fault) {
    report_illegal_address(kernel, " made an illegal access at ", f.address);
    return;
  }
  if (f.kind == block_failure::illegal_access || f.kind == block_failure::misaligned_access) {
    // A checked access, described in full where it was made.
    if (!set_sticky(f.kind == block_failure::illegal_access ? cudaErrorIllegalAddress : cudaErrorMisalignedAddress))
      return;
    signal_safe_line line;
    line.text("hostgpu: kernel ").text(kernel).text(f.message);
    append_shuffle_seed(line);
    line.emit();
    return;
  }
  if (!set_sticky(f.kind == block_failure::overflow    ? cudaErrorIllegalAddress
                  : f.kind == block_failure::assertion ? cudaErrorAssert
                                                       : cudaErrorLaunchFailure))
    return;
  const uint3 b = f.block_index;
  signal_safe_line line;
  line.text("hostgpu: kernel ").text(kernel);
  if (f.kind == block_failure::assertion || f.kind == block_failure::trap) {
    line.text(": ").text(f.message);
    append_shuffle_seed(line);
    line.emit();
    return;
  }
  if (f.kind == block_failure::arithmetic) {
    line.text(" divided an integer by zero or the most negative value by -1 in block (");
  } else if (f.kind == block_failure::overflow) {
    line.text(": a thread of block (");
  } else {
    line.text(": block (");
  }
  line.dec(b.x).text(", ").dec(b.y).text(", ").dec(b.z).text(")");
  if (f.kind == block_failure::arithmetic) {
    line.text(", at instruction ").hex(f.address);
  } else if (f.kind == block_failure::overflow) {
    line.text(" overflowed its stack of ").dec(fiber_stack_bytes()).text(" bytes at ").hex(f.address);
  } else {
    line.text(" cannot go on: ").text(f.message);
  }
  append_shuffle_seed(line);
  line.emit();
}

}  // namespace

uint64_t shuffle_seed() { return shuffle.load(std::memory_order_relaxed); }

void append_shuffle_seed(signal_safe_line& line) {
  const uint64_t seed = shuffle_seed();
  if (seed != 0) line.text(" (HOSTGPU_SHUFFLE=").dec(seed).text(")");
}
void set_shuffle_seed(uint64_t seed) { shuffle.store(seed, std::memory_order_relaxed); }
void set_compiled_kernels(bool on) { compiled_forms.store(on, std::memory_order_relaxed); }
bool compiled_kernels() { return compiled_forms.load(std::memory_order_relaxed); }

void forget_noted_pointers() {
  std::lock_guard<std::mutex> lock(noted_mutex);
  noted.clear();
}

void set_block_window(uint64_t first, uint64_t count) {
  window_first.store(first);
  window_count.store(count);
}

}  // namespace hostgpu::detail

namespace hostgpu {

using namespace detail;

void run_grid(dim3 grid, dim3 block, void (*body)(const void*), const void* ctx, const launch_options& options,
              const void* const* pointers, size_t n) {
  if (sticky_check() != cudaSuccess) return;
  if (!valid_configuration(grid, block)) {
    fail(cudaErrorInvalidConfiguration);
    return;
  }
  if (options.shared_bytes > options.shared_limit || !valid_stream(options.stream)) {
    fail(options.shared_bytes > options.shared_limit ? cudaErrorInvalidValue : cudaErrorInvalidResourceHandle);
    return;
  }
  const char* const kernel = options.name;
  const bool guard = guarded();
  if (guard) forget_unloaded_modules();
  const uint64_t seed = shuffle_seed();
  // A grid a kernel launches belongs to the launching one's watch; a top-level grid is watched
  // when a timeout is set.
  const bool nested = running_kernel() != nullptr;
  const double timeout = watchdog_timeout();
  grid_watch watch{kernel, grid, {}, guard};
  grid_watch* const watched = nested ? running_watch() : timeout > 0 ? &watch : nullptr;
  if (!nested && watched != nullptr) {
    watch.deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                            std::chrono::duration<double>(timeout));
    watch_grid(&watch);
  }
  std::atomic<bool> ended{false}, checked{false};
  block_failure failure;
  const uint64_t total_blocks = uint64_t(grid.x) * grid.y * grid.z;
  const uint64_t first = window_first.load(), count = window_count.load();
  grid_job job;
  job.blocks.body = body;
  if (!guard && compiled_forms.load(std::memory_order_relaxed)) job.blocks.block_body = options.block_body;
  if (verbose) note_block_path(kernel, options, guard);
  job.blocks.ctx = ctx;
  job.blocks.grid = grid;
  job.blocks.block = block;
  job.blocks.seed = seed;
  job.blocks.order = block_order(total_blocks, seed);
  job.blocks.window_first = count == 0 ? 0 : first;
  job.blocks.window_end = count == 0 || first + count < first ? total_blocks : first + count;
  job.blocks.shared_bytes = options.shared_bytes;
  job.blocks.kernel = kernel;
  job.blocks.recover_faults = guard;
  job.blocks.nested = nested;
  job.blocks.watch = watched;
  job.blocks.ended = &ended;
  job.blocks.checked = &checked;
  job.total_blocks = total_blocks;
  job.ended = &ended;
  job.failure = &failure;
  // The launching thread's own indices are restored afterwards: it is not a kernel thread, or
  // it is one that launched a grid of its own and goes on with its kernel.
  const uint3 saved_thread = threadIdx, saved_block = blockIdx;
  const dim3 saved_bdim = blockDim, saved_gdim = gridDim;
  if (guard) open_for_kernel();
  bool ran = true;
  if (nested) {
    enter_runtime();
    ran = run_nested(job);
  } else {
    pool().run(job);
    if (watched != nullptr) unwatch_grid(&watch);
  }
  if (guard && !checked.load()) note_host_pointers(kernel, pointers, n);
  if (ended.load()) {
    report_failed_block(kernel, failure);
  } else if (guard && !canaries_intact(kernel)) {
    set_sticky(cudaErrorIllegalAddress);
  }
  // A grid whose kernel is not a prepared source's wrote what the initialisation check never saw.
  if (guard && !checked.load()) mark_live_allocations_written();
  if (guard) close_after_kernel();
  sticky_check();  // a failure in this grid or another leaves the error pending here too
  if (!ran) fail(cudaErrorLaunchOutOfResources);
  threadIdx = saved_thread;
  blockIdx = saved_block;
  blockDim = saved_bdim;
  gridDim = saved_gdim;
  if (nested) leave_runtime();  // last: a timeout may leave the kernel from here
}

void run_grid(dim3 grid, dim3 block, void (*body)(const void*), const void* ctx) {
  run_grid(grid, block, body, ctx, launch_options{}, nullptr, 0);
}

int pool_size() { return pool().size(); }

bool in_kernel() { return running_kernel() != nullptr; }

}  // namespace hostgpu
