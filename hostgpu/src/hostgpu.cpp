#include "hostgpu/hostgpu.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

thread_local uint3 threadIdx = {0, 0, 0};
thread_local uint3 blockIdx = {0, 0, 0};
thread_local dim3 blockDim = dim3(1, 1, 1);
thread_local dim3 gridDim = dim3(1, 1, 1);

namespace {

constexpr size_t kAlignment = 256;
// Large allocations sit on transparent huge pages: kernels walk buffers with a stride of
// thousands of elements, and with 4 KiB pages nearly every access would miss the TLB.
constexpr size_t kHugePage = size_t(2) << 20;

thread_local cudaError_t pending_error = cudaSuccess;
thread_local int current_device = 0;

cudaError_t fail(cudaError_t code) {
  pending_error = code;
  return code;
}

// ---- Device memory registry ----------------------------------------------------------------

struct allocation {
  size_t bytes;
  int device;
  size_t mapped;   // guarded mode: length of the allocation's own mapping
  int open_count;  // guarded mode: copies and kernels now allowed to touch it
};

struct registry_t {
  std::mutex mutex;
  std::map<uintptr_t, allocation> live;
  size_t live_bytes = 0;
  size_t cap = SIZE_MAX;
  size_t allocation_calls = 0;
  size_t copy_calls = 0;
  // Fault injection countdowns: 0 = disarmed, otherwise the number of calls until one fails.
  long fail_alloc_in = 0;
  long fail_copy_in = 0;
  long fail_any_in = 0;
  int device_count = 1;
  size_t invalid_frees = 0;
  // Guarded mode (HOSTGPU_CHECK=1): every allocation lives in a mapping of its own that is open
  // only while a copy or a kernel may touch it, and allocations alive at exit are reported.
  bool guarded = false;
  int kernels_running = 0;
  registry_t();
};

// Never destroyed: the exit-time leak report and late frees from static destructors elsewhere
// must still find it.
registry_t& registry() {
  static registry_t* r = new registry_t();
  return *r;
}

// ---- Guarded mode ------------------------------------------------------------------------------

size_t page_size() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

void set_open(uintptr_t base, const allocation& a, bool open) {
  mprotect(reinterpret_cast<void*>(base), a.mapped, open ? PROT_READ | PROT_WRITE : PROT_NONE);
}

// Open or close one allocation for one user. Caller holds the mutex.
void open_one(uintptr_t base, allocation& a) {
  if (a.open_count++ == 0) set_open(base, a, true);
}
void close_one(uintptr_t base, allocation& a) {
  if (--a.open_count == 0) set_open(base, a, false);
}

// Async-signal-safe output of a text and a number in hex.
void write_text(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  ssize_t ignored = write(STDERR_FILENO, text, n);
  (void)ignored;
}
void write_hex(uintptr_t v) {
  char buf[2 + 2 * sizeof v + 1];
  buf[0] = '0';
  buf[1] = 'x';
  for (size_t i = 0; i < 2 * sizeof v; ++i) buf[2 + i] = "0123456789abcdef"[(v >> (4 * (2 * sizeof v - 1 - i))) & 0xF];
  buf[sizeof buf - 1] = '\0';
  write_text(buf);
}
void write_dec(size_t v) {
  char buf[24];
  int i = 23;
  buf[i] = '\0';
  do {
    buf[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && i > 0);
  write_text(buf + i);
}

struct sigaction previous_segv;

// A host access to a closed device allocation lands here: name the allocation, then let the
// fault take its ordinary course.
void on_segv(int sig, siginfo_t* info, void* context) {
  registry_t& r = registry();
  const uintptr_t addr = reinterpret_cast<uintptr_t>(info->si_addr);
  if (r.mutex.try_lock()) {
    auto it = r.live.upper_bound(addr);
    if (it != r.live.begin()) {
      --it;
      if (addr >= it->first && addr - it->first < it->second.mapped) {
        write_text("hostgpu: host code touched device allocation ");
        write_hex(it->first);
        write_text(" (");
        write_dec(it->second.bytes);
        write_text(" bytes, device ");
        write_dec(static_cast<size_t>(it->second.device));
        write_text(") at ");
        write_hex(addr);
        write_text(" outside a copy or a kernel\n");
      }
    }
    r.mutex.unlock();
  }
  sigaction(SIGSEGV, &previous_segv, nullptr);
  if (previous_segv.sa_flags & SA_SIGINFO) {
    if (previous_segv.sa_sigaction != nullptr) previous_segv.sa_sigaction(sig, info, context);
  } else if (previous_segv.sa_handler != SIG_DFL && previous_segv.sa_handler != SIG_IGN) {
    previous_segv.sa_handler(sig);
  }
  // Returning re-runs the access under the previous disposition.
}

// At exit in guarded mode: device memory still allocated is a leak; report it and fail.
void report_leaks_at_exit() {
  registry_t& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.live.empty()) return;
  write_text("hostgpu: ");
  write_dec(r.live.size());
  write_text(" device allocation(s) never freed, ");
  write_dec(r.live_bytes);
  write_text(" bytes:");
  size_t shown = 0;
  for (const auto& entry : r.live) {
    if (shown++ == 8) {
      write_text(" ...");
      break;
    }
    write_text(" ");
    write_hex(entry.first);
    write_text("/");
    write_dec(entry.second.bytes);
  }
  write_text("\n");
  fflush(nullptr);
  _exit(3);
}

registry_t::registry_t() {
  const char* check = std::getenv("HOSTGPU_CHECK");
  guarded = check != nullptr && check[0] == '1';
  if (!guarded) return;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = on_segv;
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, &previous_segv);
  std::atexit(report_leaks_at_exit);
}

// One countdown step; true when this call is the one that must fail. Caller holds the mutex.
bool count_down(long& countdown) {
  if (countdown <= 0) return false;
  return --countdown == 0;
}

// True when [p, p + bytes) lies inside one live allocation. Caller holds the mutex.
bool inside_live(const registry_t& r, const void* p, size_t bytes) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  auto it = r.live.upper_bound(a);
  if (it == r.live.begin()) return false;
  --it;
  const uintptr_t base = it->first;
  const size_t size = it->second.bytes;
  return a >= base && a - base <= size && bytes <= size - (a - base);
}

// ---- Worker pool -------------------------------------------------------------------------------

struct grid_job {
  dim3 grid, block;
  void (*body)(const void*);
  const void* ctx;
  uint64_t total_blocks;
};

void run_block(const grid_job& job, uint64_t linear) {
  const uint64_t gx = job.grid.x, gy = job.grid.y;
  blockIdx.x = static_cast<unsigned>(linear % gx);
  blockIdx.y = static_cast<unsigned>((linear / gx) % gy);
  blockIdx.z = static_cast<unsigned>(linear / (gx * gy));
  blockDim = job.block;
  gridDim = job.grid;
  for (unsigned tz = 0; tz < job.block.z; ++tz)
    for (unsigned ty = 0; ty < job.block.y; ++ty)
      for (unsigned tx = 0; tx < job.block.x; ++tx) {
        threadIdx = {tx, ty, tz};
        job.body(job.ctx);
      }
}

class worker_pool {
 public:
  worker_pool() {
    const unsigned hw = std::thread::hardware_concurrency();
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
      for (uint64_t b = 0; b < job.total_blocks; ++b) run_block(job, b);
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
    drain(job);
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return done_.load(std::memory_order_acquire) == job.total_blocks; });
  }

 private:
  // Takes blocks until none are left; returns how many this thread ran.
  void drain(const grid_job& job) {
    uint64_t ran = 0;
    for (;;) {
      const uint64_t b = next_.fetch_add(1, std::memory_order_relaxed);
      if (b >= job.total_blocks) break;
      run_block(job, b);
      ++ran;
    }
    if (ran == 0) return;
    if (done_.fetch_add(ran, std::memory_order_acq_rel) + ran == job.total_blocks) {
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
      drain(job);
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

bool valid_configuration(dim3 grid, dim3 block) {
  if (grid.x < 1 || grid.y < 1 || grid.z < 1) return false;
  if (grid.x > 0x7FFFFFFFu || grid.y > 65535u || grid.z > 65535u) return false;
  if (block.x < 1 || block.y < 1 || block.z < 1) return false;
  if (block.x > 1024u || block.y > 1024u || block.z > 64u) return false;
  return uint64_t(block.x) * block.y * block.z <= 1024u;
}

}  // namespace

// ---- Runtime calls -------------------------------------------------------------------------------

cudaError_t cudaMalloc(void** ptr, size_t bytes) {
  if (ptr == nullptr) return fail(cudaErrorInvalidValue);
  *ptr = nullptr;
  registry_t& r = registry();
  std::unique_lock<std::mutex> lock(r.mutex);
  ++r.allocation_calls;
  const bool injected = count_down(r.fail_alloc_in) | count_down(r.fail_any_in);
  if (injected || bytes > r.cap || r.live_bytes > r.cap - bytes) {
    lock.unlock();
    return fail(cudaErrorMemoryAllocation);
  }
  if (bytes == 0) return cudaSuccess;  // like the runtime: success, and no storage
  if (r.guarded) {
    const size_t mapped = (bytes + page_size() - 1) / page_size() * page_size();
    const int open = r.kernels_running;  // a kernel running now may touch it
    void* p = mmap(nullptr, mapped, open > 0 ? PROT_READ | PROT_WRITE : PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      lock.unlock();
      return fail(cudaErrorMemoryAllocation);
    }
    r.live.emplace(reinterpret_cast<uintptr_t>(p), allocation{bytes, current_device, mapped, open});
    r.live_bytes += bytes;
    *ptr = p;
    return cudaSuccess;
  }
  const size_t alignment = bytes >= kHugePage ? kHugePage : kAlignment;
  const size_t rounded = (bytes + alignment - 1) / alignment * alignment;
  if (rounded < bytes) {
    lock.unlock();
    return fail(cudaErrorMemoryAllocation);
  }
  void* p = std::aligned_alloc(alignment, rounded);
  if (p == nullptr) {
    lock.unlock();
    return fail(cudaErrorMemoryAllocation);
  }
  if (alignment == kHugePage) {
    madvise(p, rounded, MADV_HUGEPAGE);  // a hint; failure is harmless
    // Back the pages now, as a GPU allocation is backed when it returns: otherwise the first
    // kernel to touch the buffer pays for faulting it in, and its timing shows it.
    std::memset(p, 0, rounded);
  }
  r.live.emplace(reinterpret_cast<uintptr_t>(p), allocation{bytes, current_device, 0, 0});
  r.live_bytes += bytes;
  *ptr = p;
  return cudaSuccess;
}

cudaError_t cudaFree(void* ptr) {
  if (ptr == nullptr) return cudaSuccess;
  registry_t& r = registry();
  std::unique_lock<std::mutex> lock(r.mutex);
  auto it = r.live.find(reinterpret_cast<uintptr_t>(ptr));
  if (it == r.live.end()) {
    ++r.invalid_frees;
    lock.unlock();
    return fail(cudaErrorInvalidDevicePointer);
  }
  const size_t mapped = it->second.mapped;
  r.live_bytes -= it->second.bytes;
  r.live.erase(it);
  lock.unlock();
  if (mapped > 0) {
    munmap(ptr, mapped);
  } else {
    std::free(ptr);
  }
  return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind) {
  registry_t& r = registry();
  std::unique_lock<std::mutex> lock(r.mutex);
  ++r.copy_calls;
  const bool injected = count_down(r.fail_copy_in) | count_down(r.fail_any_in);
  if (injected) {
    lock.unlock();
    return fail(cudaErrorInvalidValue);
  }
  if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDeviceToDevice) {
    lock.unlock();
    return fail(cudaErrorInvalidMemcpyDirection);
  }
  if (bytes == 0) return cudaSuccess;
  if (dst == nullptr || src == nullptr) {
    lock.unlock();
    return fail(cudaErrorInvalidValue);
  }
  const bool dst_device = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
  const bool src_device = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
  if ((dst_device && !inside_live(r, dst, bytes)) || (src_device && !inside_live(r, src, bytes))) {
    lock.unlock();
    return fail(cudaErrorInvalidValue);
  }
  if (!r.guarded) {
    lock.unlock();
    std::memmove(dst, src, bytes);
    return cudaSuccess;
  }
  // Open the allocations the copy touches for its duration only.
  const void* touched[2] = {dst_device ? dst : nullptr, src_device ? src : nullptr};
  auto holder = [&](const void* p) { return std::prev(r.live.upper_bound(reinterpret_cast<uintptr_t>(p))); };
  for (const void* p : touched)
    if (p != nullptr) open_one(holder(p)->first, holder(p)->second);
  lock.unlock();
  std::memmove(dst, src, bytes);
  lock.lock();
  for (const void* p : touched)
    if (p != nullptr && inside_live(r, p, 1)) close_one(holder(p)->first, holder(p)->second);
  return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize() { return cudaSuccess; }  // every launch has already finished

cudaError_t cudaGetLastError() {
  const cudaError_t e = pending_error;
  pending_error = cudaSuccess;
  return e;
}

cudaError_t cudaPeekAtLastError() { return pending_error; }

const char* cudaGetErrorString(cudaError_t code) {
  switch (code) {
    case cudaSuccess: return "no error";
    case cudaErrorInvalidValue: return "invalid value passed to a runtime call";
    case cudaErrorMemoryAllocation: return "device memory exhausted";
    case cudaErrorInvalidConfiguration: return "invalid kernel launch configuration";
    case cudaErrorInvalidDevicePointer: return "not a live device allocation";
    case cudaErrorInvalidMemcpyDirection: return "invalid copy direction";
    case cudaErrorInvalidDevice: return "no such device";
  }
  return "unrecognised error code";
}

cudaError_t cudaGetDeviceCount(int* count) {
  if (count == nullptr) return fail(cudaErrorInvalidValue);
  registry_t& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  *count = r.device_count;
  return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) {
  if (device == nullptr) return fail(cudaErrorInvalidValue);
  int count = 1;
  cudaGetDeviceCount(&count);
  *device = current_device < count ? current_device : 0;
  return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
  int count = 1;
  cudaGetDeviceCount(&count);
  if (device < 0 || device >= count) return fail(cudaErrorInvalidDevice);
  current_device = device;
  return cudaSuccess;
}

namespace hostgpu {

void run_grid(dim3 grid, dim3 block, void (*body)(const void*), const void* ctx) {
  if (!valid_configuration(grid, block)) {
    fail(cudaErrorInvalidConfiguration);
    return;
  }
  const grid_job job{grid, block, body, ctx, uint64_t(grid.x) * grid.y * grid.z};
  // The launching thread's own indices are restored afterwards: it is not a kernel thread.
  const uint3 saved_thread = threadIdx, saved_block = blockIdx;
  const dim3 saved_bdim = blockDim, saved_gdim = gridDim;
  registry_t& r = registry();
  if (r.guarded) {  // a kernel may touch any allocation
    std::lock_guard<std::mutex> lock(r.mutex);
    ++r.kernels_running;
    for (auto& entry : r.live) open_one(entry.first, entry.second);
  }
  pool().run(job);
  if (r.guarded) {
    std::lock_guard<std::mutex> lock(r.mutex);
    --r.kernels_running;
    for (auto& entry : r.live) close_one(entry.first, entry.second);
  }
  threadIdx = saved_thread;
  blockIdx = saved_block;
  blockDim = saved_bdim;
  gridDim = saved_gdim;
}

int pool_size() { return pool().size(); }

namespace testing {

// Runs f on the registry under its mutex.
template <class F>
auto locked(F f) {
  registry_t& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return f(r);
}

void set_device_count(int count) {
  locked([&](registry_t& r) { r.device_count = std::max(count, 1); });
}
void fail_nth_allocation(int k) {
  locked([&](registry_t& r) { r.fail_alloc_in = k > 0 ? k : 0; });
}
void fail_nth_copy(int k) {
  locked([&](registry_t& r) { r.fail_copy_in = k > 0 ? k : 0; });
}
void fail_nth_call(int k) {
  locked([&](registry_t& r) { r.fail_any_in = k > 0 ? k : 0; });
}
void set_memory_cap(size_t bytes) {
  locked([&](registry_t& r) { r.cap = bytes; });
}

int device_of(const void* p) {
  return locked([&](registry_t& r) {
    if (!inside_live(r, p, 1)) return -1;
    return std::prev(r.live.upper_bound(reinterpret_cast<uintptr_t>(p)))->second.device;
  });
}

bool guarded() { return registry().guarded; }

size_t invalid_frees() {
  return locked([](registry_t& r) { return r.invalid_frees; });
}
size_t live_allocations() {
  return locked([](registry_t& r) { return r.live.size(); });
}
size_t live_bytes() {
  return locked([](registry_t& r) { return r.live_bytes; });
}
size_t allocation_calls() {
  return locked([](registry_t& r) { return r.allocation_calls; });
}
size_t copy_calls() {
  return locked([](registry_t& r) { return r.copy_calls; });
}

void reset() {
  locked([](registry_t& r) {
    r.device_count = 1;
    r.fail_alloc_in = r.fail_copy_in = r.fail_any_in = 0;
    r.cap = SIZE_MAX;
  });
  current_device = 0;
  pending_error = cudaSuccess;
}

}  // namespace testing
}  // namespace hostgpu
