#include "pool.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>

#include "block.hpp"
#include "errors.hpp"
#include "fault.hpp"
#include "fiber.hpp"
#include "hostgpu/hostgpu.hpp"
#include "registry.hpp"
#include "signal_safe.hpp"
#include "streams.hpp"
#include "watchdog.hpp"

__thread uint3 threadIdx = {0, 0, 0};
__thread uint3 blockIdx = {0, 0, 0};
__thread dim3 blockDim = dim3(1, 1, 1);
__thread dim3 gridDim = dim3(1, 1, 1);

namespace hostgpu::detail {
namespace {

uint64_t splitmix64(uint64_t& x) {
  uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t seed_from_environment() {
  const char* text = std::getenv("HOSTGPU_SHUFFLE");
  return text != nullptr ? std::strtoull(text, nullptr, 0) : 0;
}
std::atomic<uint64_t> shuffle{seed_from_environment()};
// The blocks a grid runs, [first, first + count), for tests; count 0: every block.
std::atomic<uint64_t> window_first{0}, window_count{0};

// A permutation of [0, n) drawn from a key: a keyed bijection of the smallest power-of-two range
// that holds n, walked until it lands inside [0, n).
struct block_order {
  uint64_t n, mask, keys[3];
  int shift;
  block_order(uint64_t count, uint64_t seed) : n(count), mask(0), keys{}, shift(1) {
    int bits = 0;
    while (bits < 64 && (uint64_t(1) << bits) < n) ++bits;
    mask = bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
    shift = bits / 2 + 1;
    uint64_t s = seed;
    for (auto& k : keys) k = splitmix64(s);
  }
  uint64_t operator()(uint64_t x) const {
    if (n <= 1) return x;
    do {
      for (uint64_t k : keys) {
        x = (x * (k | 1)) & mask;
        x ^= x >> shift;
        x = (x + (k >> 32)) & mask;
      }
    } while (x >= n);
    return x;
  }
};

struct grid_job {
  dim3 grid, block;
  void (*body)(const void*);
  const void* ctx;
  uint64_t total_blocks;
  const char* name;
  bool recover;   // guarded mode: a fault ends the grid instead of the process
  uint64_t seed;  // 0: natural order
  size_t shared_bytes;
  uint64_t window_first, window_end;  // the blocks that run; the others are skipped
  std::atomic<bool>* ended;           // set by the first failed block; later blocks do not run
  block_failure* failure;             // the first failed block's reason
  grid_watch* watch;                  // the watched top-level grid this one belongs to, or null
  bool nested;                        // launched by a kernel
};

void run_block(const grid_job& job, uint64_t linear) {
  const uint64_t gx = job.grid.x, gy = job.grid.y;
  blockIdx.x = static_cast<unsigned>(linear % gx);
  blockIdx.y = static_cast<unsigned>((linear / gx) % gy);
  blockIdx.z = static_cast<unsigned>(linear / (gx * gy));
  blockDim = job.block;
  gridDim = job.grid;
  block_failure failure;
  const block_job block{job.body,         job.ctx,  job.block,   linear,    job.seed,
                        job.shared_bytes, job.name, job.recover, job.nested};
  if (job.watch != nullptr) note_running_block(job.watch, job.nested ? kNestedBlock : linear);
  const bool ok = run_block_threads(block, &failure);
  if (job.watch != nullptr) note_running_block(nullptr, 0);
  if (ok) return;
  bool first = false;
  failure.block_index = blockIdx;
  if (job.ended->compare_exchange_strong(first, true)) *job.failure = failure;
}

// Takes blocks from next until none are left or the grid ended; returns how many it took.
uint64_t drain(const grid_job& job, std::atomic<uint64_t>& next) {
  const block_order order(job.total_blocks, job.seed);
  uint64_t taken = 0;
  for (;;) {
    const uint64_t b = next.fetch_add(1, std::memory_order_relaxed);
    if (b >= job.total_blocks) break;
    ++taken;
    if (job.ended->load(std::memory_order_relaxed)) continue;
    if (job.watch != nullptr && job.watch->timed_out.load(std::memory_order_relaxed)) continue;
    const uint64_t linear = job.seed == 0 ? b : order(b);
    if (linear < job.window_first || linear >= job.window_end) continue;
    run_block(job, linear);
  }
  return taken;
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
      drain(job, next);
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
    const uint64_t taken = drain(job, next_);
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
      drain(job, next);
    });
    helper.join();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// A GPU faults when a kernel dereferences host memory, but only then; hostgpu's kernel threads can
// reach all of it and cannot tell. So a pointer argument outside device memory (its allocations
// and their guard pages) and pinned memory is not refused, as a correct kernel may never use it,
// but named once per kernel and argument: a line that explains a kernel that works here and
// faults on a GPU.
std::mutex noted_mutex;
std::set<std::pair<std::string, size_t>> noted;

void note_host_pointers(const char* kernel, const void* const* pointers, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(pointers[i]);
    if (valid_kernel_pointer(pointers[i]) || in_guarded_mapping(a)) continue;
    {
      std::lock_guard<std::mutex> lock(noted_mutex);
      if (!noted.emplace(kernel, i).second) continue;
    }
    signal_safe_line line;
    line.text("hostgpu: kernel ").text(kernel).text(" is given ").hex(a).text(" (pointer parameter ").dec(i + 1);
    line.text("), which is no device memory: a GPU faults if the kernel dereferences it; hostgpu cannot tell");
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
  line.hex(a);
  line.text(a < f.shared_base ? ", offset -" : ", offset ")
      .dec(a < f.shared_base ? f.shared_base - a : a - f.shared_base);
  line.text(" of the ").dec(f.shared_bytes);
  if (f.shared_name != nullptr) {
    line.text(" bytes of shared variable ").text(f.shared_name).text(" of block (");
  } else {
    line.text(" bytes of dynamic shared memory of block (");
  }
  line.dec(f.block_index.x).text(", ").dec(f.block_index.y).text(", ").dec(f.block_index.z).text(")");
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
  if (guard) note_host_pointers(kernel, pointers, n);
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
  std::atomic<bool> ended{false};
  block_failure failure;
  const uint64_t total_blocks = uint64_t(grid.x) * grid.y * grid.z;
  const uint64_t first = window_first.load(), count = window_count.load();
  const grid_job job{grid,
                     block,
                     body,
                     ctx,
                     total_blocks,
                     kernel,
                     guard,
                     seed,
                     options.shared_bytes,
                     count == 0 ? 0 : first,
                     count == 0 || first + count < first ? total_blocks : first + count,
                     &ended,
                     &failure,
                     watched,
                     nested};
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
  if (ended.load()) {
    report_failed_block(kernel, failure);
  } else if (guard && !canaries_intact(kernel)) {
    set_sticky(cudaErrorIllegalAddress);
  }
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
