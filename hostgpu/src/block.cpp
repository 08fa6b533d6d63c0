#include "block.hpp"

#include <assert.h>
#include <errno.h>

#include <algorithm>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include "access.hpp"
#include "fault.hpp"
#include "fiber.hpp"
#include "hazards.hpp"
#include "progress.hpp"
#include "registry.hpp"
#include "shared.hpp"
#include "watchdog.hpp"

namespace hostgpu::detail {
namespace {

constexpr unsigned kMaxThreads = 1024;
constexpr unsigned kWarp = 32;
constexpr int kGroupsPerWarp = 8;

// While no call of coalesced_threads() waits, nothing reads whether a thread waits at the barrier
// or is ready: barriers' short way writes neither, and the states of the positions queued or
// waiting at the barrier are left as they were (see release_barrier and begin_coalescing).
enum class thread_state : uint8_t { ready, at_barrier, at_tile, at_warp, done };
constexpr unsigned kMinWideTile = 64;

// Lanes of one warp waiting at one call of coalesced_threads().
struct coalesce_wait_at {
  const char* file;
  int line;
  unsigned arrived;
};

// Lanes of one warp waiting at one operation with one mask.
struct warp_group {
  unsigned mask, arrived;
  warp_op op;
  int width;
};

struct warp_record {
  warp_group groups[kGroupsPerWarp];
  int ngroups;
  uint64_t value[kWarp];
  int arg[kWarp];
  uint64_t result[kWarp];  // a lane's result stays until that lane takes part in the next one
  // coalesced_threads(): the lanes waiting at each call (file and line) for the others to arrive
  // there or stop elsewhere, and the group each lane was given.
  coalesce_wait_at coalescing[kGroupsPerWarp];
  int ncoalescing;
  unsigned coalesced[kWarp];
};

// Threads waiting at the sync of a tile wider than a warp, by the tile's first thread / 64.
struct wide_tile_wait {
  unsigned size, arrived;
};

// One block in progress on this CPU thread. Positions are the order in which threads start (the
// natural order, or the shuffled one); the fiber of a position runs that position's thread.
struct block_state {
  const block_job* job = nullptr;
  block_failure* failure = nullptr;
  unsigned threads = 0;
  uint16_t thread_at[kMaxThreads];    // position -> linear thread index
  uint16_t position_of[kMaxThreads];  // linear thread index -> position
  unsigned position = 0;              // the running thread's position
  // threadIdx of each position, made when the order or the block's shape changes: a switch
  // copies it instead of dividing.
  uint3 index_at[kMaxThreads];
  dim3 indexed_shape{0, 0, 0};  // the shape index_at holds in the natural order; x 0: none

  // Cooperative mode (see cooperative below).
  unsigned main_position = 0;  // the thread that runs on the CPU thread's own stack
  thread_state state[kMaxThreads];
  unsigned at_barrier = 0, at_tile = 0, at_warp = 0, done = 0;
  unsigned votes = 0, counted = 0;  // __syncthreads_count: the votes so far, the last barrier's count
  wide_tile_wait tiles[kMaxThreads / kMinWideTile];
  unsigned long long scratch[kMaxThreads];  // block_scratch()
  // Ready positions, first in first out, and the positions waiting at the barrier in the order
  // they arrived: two buffers, which a barrier that finds nothing queued swaps instead of copying.
  // A position queued by a barrier keeps the state at_barrier until it runs, unless calls of
  // coalesced_threads() wait (they need to see it ready): see release_barrier.
  uint16_t buffers[2][kMaxThreads];
  uint16_t* queue = buffers[0];
  uint16_t* waiting = buffers[1];
  unsigned head = 0, tail = 0;  // the queue is [head, tail), indices taken modulo kMaxThreads
  warp_record warps[kMaxThreads / kWarp];
  std::unique_ptr<fiber[]> fibers;
  context* contexts[kMaxThreads] = {};  // position -> its fiber's context, or main's
  unsigned coalescing = 0;              // calls of coalesced_threads() waiting, in all warps
  unsigned tokens = 0;                  // fibers taken from the process's budget
  context main;
  sigjmp_buf* escape = nullptr;           // on the CPU thread's own stack
  sigjmp_buf* recover[kMaxThreads] = {};  // each fiber's own, on its stack

  kernel_context kernel{};
  std::vector<unsigned char> shared;  // dynamic shared memory, 16-byte aligned start
  guarded_region checked_shared;      // guarded mode's instead
  // Flags last, together, so that they pad nothing.
  bool shuffled = false;
  bool cooperative = false;  // entered at the first barrier or warp operation of a block
  bool aborted = false;
  bool watched = false;         // the grid has a watch: barriers mark their runtime sections
  bool recover_faults = false;  // the job's, at hand for every switch
  bool shared_checked = false;  // this block uses checked_shared
  bool compiled = false;        // the block runs its kernel's compiled form: nothing may wait
};

// Fibers in use in the process, against fiber_budget(): a block that would pass the bound waits
// for others to finish (a nested block never waits, its outer block holds fibers already).
struct fiber_tokens {
  std::mutex mutex;
  std::condition_variable freed;
  unsigned in_use = 0;
};
fiber_tokens& tokens() {
  static fiber_tokens* t = new fiber_tokens();
  return *t;
}
void take_tokens(unsigned n, bool may_wait) {
  if (fiber_budget() == ~0u) return;
  fiber_tokens& t = tokens();
  std::unique_lock<std::mutex> lock(t.mutex);
  if (may_wait) t.freed.wait(lock, [&] { return t.in_use == 0 || t.in_use + n <= fiber_budget(); });
  t.in_use += n;
}
void give_tokens(unsigned n) {
  if (fiber_budget() == ~0u || n == 0) return;
  fiber_tokens& t = tokens();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    t.in_use -= n;
  }
  t.freed.notify_all();
}

// The block this CPU thread runs. A CPU thread runs one block at a time: a grid that a kernel
// launches runs on a thread of its own (see run_nested), so a block's state is never nested.
thread_local std::unique_ptr<block_state> this_threads_block;
thread_local block_state* current = nullptr;
// The same block while its barriers may take the short way (see block_barrier): cooperative, its
// grid unwatched, no call of coalesced_threads() waiting; null otherwise.
thread_local block_state* quick_barriers = nullptr;

unsigned thread_index(const block_state& b, unsigned position) { return b.shuffled ? b.thread_at[position] : position; }
unsigned position_index(const block_state& b, unsigned thread) { return b.shuffled ? b.position_of[thread] : thread; }

void set_thread_indices(const block_state& b, unsigned position) { threadIdx = b.index_at[position]; }

// index_at for the block's order of threads.
void make_thread_indices(block_state& b) {
  const dim3 shape = b.job->block;
  unsigned x = 0, y = 0, z = 0;  // stepped through the natural order, without divisions
  for (unsigned t = 0; t < b.threads; ++t) {
    b.index_at[position_index(b, t)] = uint3{x, y, z};
    if (++x < shape.x) continue;
    x = 0;
    if (++y < shape.y) continue;
    y = 0;
    ++z;
  }
  b.indexed_shape = b.shuffled ? dim3(0, 0, 0) : shape;
}

uint64_t splitmix64(uint64_t& x) {
  uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

void push(block_state& b, unsigned position) { b.queue[b.tail++ % kMaxThreads] = static_cast<uint16_t>(position); }
bool pop(block_state& b, unsigned* position) {
  if (b.head == b.tail) return false;
  *position = b.queue[b.head++ % kMaxThreads];
  return true;
}

context& context_of(block_state& b, unsigned position) { return *b.contexts[position]; }

void fiber_entry(void* arg);

// The fiber of position p is to run its thread from the start: a parked fiber goes on where it
// waits for its next thread; any other one (new, abandoned in a failed block, or without the
// landing that guarded mode's grids need) starts afresh.
void start_fiber(block_state& b, unsigned p) {
  fiber& f = b.fibers[p];
  if (f.parked && (!b.recover_faults || b.recover[p] != nullptr)) return;
  b.recover[p] = nullptr;
  if (!prepare_fiber(&f, fiber_entry, &b)) {
    std::fprintf(stderr, "hostgpu: no memory for a kernel thread's stack\n");
    std::abort();
  }
}

// Gives the CPU to the thread at position to (its fiber was made ready when the block turned
// cooperative); returns when something gives it back to from. Inlined, as run_others is, into
// the waits that call them: each frame fewer is one cache line less that a resumed thread brings
// back from L2 (a fifth of a barrier's time).
__attribute__((always_inline)) inline void hand_over(block_state& b, unsigned from, unsigned to, bool finishing) {
  b.position = to;
  set_thread_indices(b, to);
  if (b.recover_faults) b.kernel.recover = to == b.main_position ? b.escape : b.recover[to];
  switch_context(&context_of(b, from), &context_of(b, to), finishing);
}

// The same, the thread marked ready.
__attribute__((always_inline)) inline void resume(block_state& b, unsigned from, unsigned to, bool finishing) {
  b.state[to] = thread_state::ready;
  hand_over(b, from, to, finishing);
}

// Ends the block: the thread on the CPU thread's own stack jumps back to the block's start,
// any other one hands over to it first.
[[noreturn]] void leave(block_state& b, unsigned self) {
  if (!b.cooperative || self == b.main_position) siglongjmp(*b.escape, 1);
  b.fibers[self].parked = false;  // it may have been done, waiting for its next thread
  b.position = b.main_position;
  if (b.recover_faults) b.kernel.recover = b.escape;
  switch_context(&context_of(b, self), &b.main, true);
  std::abort();  // an abandoned fiber is never resumed
}

void abort_stuck(block_state& b) {
  b.aborted = true;
  b.failure->kind = block_failure::stuck;
  const int n = std::snprintf(b.failure->message, sizeof b.failure->message,
                              "%u of %u threads wait at __syncthreads, %u at a warp operation, %u returned",
                              b.at_barrier, b.threads, b.at_warp, b.done);
  if (b.at_tile != 0 && n > 0 && size_t(n) < sizeof b.failure->message)
    std::snprintf(b.failure->message + n, sizeof b.failure->message - size_t(n), ", %u at a tile's sync", b.at_tile);
}

// The running thread cannot go on (it waits, or it is done): runs the others until it is ready
// again. The thread on the CPU thread's own stack also waits here, once done, for all the others.
__attribute__((always_inline)) inline void run_others(block_state& b, bool finishing) {
  const unsigned self = b.position;
  for (;;) {
    unsigned next = 0;
    if (!pop(b, &next)) {
      if (b.done != b.threads) {
        abort_stuck(b);
        leave(b, self);
      }
      if (self == b.main_position) return;
      next = b.main_position;  // the block is done; a later one may resume this fiber
    }
    resume(b, self, next, finishing);
    if (b.aborted) leave(b, self);
    if (b.state[self] != thread_state::done) return;
  }
}

void unblock_fault_signals() {
  sigset_t faults;
  sigemptyset(&faults);
  sigaddset(&faults, SIGSEGV);
  sigaddset(&faults, SIGFPE);
  pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
}

// The block's first fault, as the handler left it in the kernel's context.
void note_fault(const kernel_context& k, block_failure* failure) {
  if (failure->kind != block_failure::none) return;
  failure->kind = k.fault == arithmetic_fault ? block_failure::arithmetic
                  : k.fault == stack_fault    ? block_failure::overflow
                  : k.fault == timeout_fault  ? block_failure::timeout
                                              : block_failure::fault;
  failure->address = k.fault_address;
}

void settle_coalesce(block_state& b, unsigned warp);

void thread_done(block_state& b, unsigned self) {
  b.state[self] = thread_state::done;
  ++b.done;
  if (b.cooperative && b.coalescing != 0) settle_coalesce(b, thread_index(b, self) / kWarp);
}

// A fiber's threads, one per block: the loop of fiber_entry, in a frame of its own below the
// landing's, so that no sigsetjmp keeps the block's state out of registers. Only a watched grid's
// timeout looks at the runtime sections: elsewhere the kernel's code runs inside the one the
// block loop entered.
__attribute__((noinline)) void run_fiber(block_state& b, unsigned self, fiber& f) {
  for (;;) {
    const bool watched = b.watched;
    if (watched) leave_runtime();  // started from a switch inside the runtime
    spin_forget();                 // this context's last thread was another block's
    b.job->body(b.job->ctx);
    if (watched) enter_runtime();
    thread_done(b, self);
    f.parked = true;
    run_others(b, false);
    f.parked = false;
  }
}

// A fiber runs the threads of its position, one per block, for as long as blocks end well: once
// its thread is done it waits inside run_others until a later block starts its next one. Only
// guarded mode jumps out of a kernel (a fault, a timeout): there the fiber sets its landing once,
// here; elsewhere a fault ends the process and a fiber needs none.
void fiber_entry(void* arg) {
  block_state& b = *static_cast<block_state*>(arg);
  const unsigned self = b.position;
  fiber& f = b.fibers[self];
  fiber_arrived(&f.ctx);
  sigjmp_buf recover;
  if (b.job->recover_faults) {
    if (sigsetjmp(recover, 0) != 0) {
      forget_abandoned_frames(f, __builtin_frame_address(0));
      unblock_fault_signals();  // see run_blocks
      runtime_code_resumes();
      note_fault(b.kernel, b.failure);
      b.aborted = true;
      b.recover[self] = nullptr;
      thread_done(b, self);
      leave(b, self);  // the fiber starts afresh if ever run again
      std::abort();
    }
    b.recover[self] = &recover;
    b.kernel.recover = &recover;
  }
  run_fiber(b, self, f);  // a call, not a jump: the landing's frame stays
  std::abort();
}

void enter_cooperative(block_state& b) {
  b.cooperative = true;
  b.main_position = b.position;
  b.aborted = false;
  b.at_barrier = b.at_tile = b.at_warp = 0;
  b.votes = 0;
  for (wide_tile_wait& t : b.tiles) t.arrived = 0;
  b.queue = b.buffers[0];
  b.waiting = b.buffers[1];
  for (unsigned p = 0; p < b.position; ++p) b.state[p] = thread_state::done;
  b.state[b.position] = thread_state::ready;
  b.done = b.position;
  for (unsigned w = 0; w < (b.threads + kWarp - 1) / kWarp; ++w) {
    b.warps[w].ngroups = 0;
    b.warps[w].ncoalescing = 0;
  }
  b.coalescing = 0;
  if (!b.fibers) {
    b.fibers.reset(new fiber[kMaxThreads]);
    for (unsigned p = 0; p < kMaxThreads; ++p) b.contexts[p] = &b.fibers[p].ctx;
  }
  b.contexts[b.main_position] = &b.main;
  b.tokens = b.threads - b.position - 1;
  take_tokens(b.tokens, !b.job->nested);
  adopt_current_thread(&b.main);
  // The later positions queued in order, each fiber ready before the first switch, so that no
  // switch asks whether its thread started.
  b.head = 0;
  b.tail = b.threads - b.position - 1;
  for (unsigned p = b.position + 1, i = 0; p < b.threads; ++p, ++i) {
    b.state[p] = thread_state::ready;
    b.queue[i] = static_cast<uint16_t>(p);
    start_fiber(b, p);
  }
  if (!b.watched) quick_barriers = &b;
}

// A lane whose shuffle read a lane outside the mask (which CUDA leaves undefined): the reader
// and its source, or a reader of kNoLane.
constexpr unsigned kNoLane = ~0u;
struct undefined_read {
  unsigned lane = kNoLane, source = 0;
};

const char* warp_op_name(warp_op op) {
  switch (op) {
    case warp_shfl:
      return "__shfl_sync";
    case warp_shfl_up:
      return "__shfl_up_sync";
    case warp_shfl_down:
      return "__shfl_down_sync";
    case warp_shfl_xor:
      return "__shfl_xor_sync";
    default:
      return "a warp operation";
  }
}

undefined_read compute_results(warp_record& w, const warp_group& g) {
  undefined_read undefined;
  unsigned votes = 0;
  for (unsigned l = 0; l < kWarp; ++l)
    if ((g.mask >> l & 1) && w.value[l] != 0) votes |= 1u << l;
  const unsigned width = static_cast<unsigned>(g.width), segment = ~(width - 1);
  for (unsigned l = 0; l < kWarp; ++l) {
    if (!(g.mask >> l & 1)) continue;
    const unsigned a = static_cast<unsigned>(w.arg[l]);
    unsigned src = l;
    switch (g.op) {
      case warp_shfl:
        src = (l & segment) + (a & (width - 1));
        break;
      case warp_shfl_up:
        src = (l & (width - 1)) >= a ? l - a : l;
        break;
      case warp_shfl_down:
        src = (l & (width - 1)) + a < width ? l + a : l;
        break;
      case warp_shfl_xor:
        // Lanes may read earlier groups of width lanes, not later ones.
        src = (l ^ a) & (kWarp - 1);
        if ((src & segment) > (l & segment)) src = l;
        break;
      default:
        break;
    }
    switch (g.op) {
      case warp_ballot:
        w.result[l] = votes;
        break;
      case warp_any:
        w.result[l] = votes != 0;
        break;
      case warp_all:
        w.result[l] = votes == g.mask;
        break;
      case warp_sync:
        w.result[l] = 0;
        break;
      default:
        w.result[l] = (g.mask >> src & 1) ? w.value[src] : w.value[l];  // an absent source: undefined
        if (!(g.mask >> src & 1) && undefined.lane == kNoLane) undefined = undefined_read{l, src};
        break;
    }
  }
  return undefined;
}

void abort_misuse(block_state& b, const char* what) {
  b.aborted = true;
  b.failure->kind = block_failure::stuck;
  std::snprintf(b.failure->message, sizeof b.failure->message, "%s", what);
  leave(b, b.position);
}

// The block's dynamic shared memory: guarded mode's region, or the 16-byte aligned start of the
// plain buffer.
void* shared_start(block_state& b) {
  if (b.shared_checked) return b.checked_shared.start();
  const uintptr_t p = reinterpret_cast<uintptr_t>(b.shared.data());
  return reinterpret_cast<void*>((p + 15) & ~uintptr_t(15));
}

// The calling thread's static thread-local storage, where the __shared__ variables of the program
// and of the libraries it was started with live: on x86-64 the blocks of those modules lie side
// by side just below the thread pointer. A module whose block is elsewhere (one loaded later may
// have it anywhere) is left out; its shared variables take the atomic path.
void find_static_tls(uintptr_t* lo, uintptr_t* span) {
  uintptr_t tp = 0;
  asm("movq %%fs:0, %0" : "=r"(tp));
  struct range {
    uintptr_t tp, lo;
  } r{tp, tp};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        range& r = *static_cast<range*>(data);
        const auto block = reinterpret_cast<uintptr_t>(info->dlpi_tls_data);
        constexpr uintptr_t kStaticTlsBound = uintptr_t(64) << 20;
        if (block != 0 && block < r.tp && r.tp - block < kStaticTlsBound && block < r.lo) r.lo = block;
        return 0;
      },
      &r);
  *lo = r.lo;
  *span = tp - r.lo;
}

thread_local bool static_tls_known = false;
thread_local uintptr_t static_tls_lo = 0, static_tls_span = 0;

}  // namespace

__thread block_local_ranges block_local = {0, 0, 0, 0};

block_order::block_order(uint64_t count, uint64_t seed) : shuffled_(seed != 0 && count > 1), n_(count) {
  int bits = 0;
  while (bits < 64 && (uint64_t(1) << bits) < n_) ++bits;
  mask_ = bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
  shift_ = bits / 2 + 1;
  uint64_t s = seed;
  for (auto& k : keys_) k = splitmix64(s);
}

namespace {

// What stays from one block to the next on this CPU thread: its block state, the signal stack,
// where its static thread-local storage lies, the plain dynamic shared memory.
block_state& prepare_cpu_thread(const block_job& job, block_failure* failure) {
  ensure_signal_stack();
  if (!this_threads_block) this_threads_block = std::make_unique<block_state>();
  block_state& b = *this_threads_block;
  b.job = &job;
  b.failure = failure;
  b.threads = job.block.x * job.block.y * job.block.z;
  b.shuffled = job.seed != 0;
  b.recover_faults = job.recover_faults;
  b.watched = job.watch != nullptr;
  if (!b.shuffled &&
      !(b.indexed_shape.x == job.block.x && b.indexed_shape.y == job.block.y && b.indexed_shape.z == job.block.z))
    make_thread_indices(b);
  b.shared_checked = false;
  if (!(job.recover_faults && job.shared_bytes > 0) && b.shared.size() < job.shared_bytes + 16)
    b.shared.resize(job.shared_bytes + 16);
  if (!static_tls_known) {
    find_static_tls(&static_tls_lo, &static_tls_span);
    static_tls_known = true;
  }
  return b;
}

void set_block_local(block_state& b) {
  block_local = block_local_ranges{static_tls_lo, static_tls_span, reinterpret_cast<uintptr_t>(shared_start(b)),
                                   b.job->shared_bytes};
}

// blockIdx of block linear: one step from the previous block in the natural order, as most are,
// without the divisions.
void set_block_index(const dim3& grid, uint64_t linear, uint64_t previous) {
  if (linear == previous + 1 && previous != ~uint64_t(0)) {
    if (++blockIdx.x < grid.x) return;
    blockIdx.x = 0;
    if (++blockIdx.y < grid.y) return;
    blockIdx.y = 0;
    ++blockIdx.z;
    return;
  }
  const uint64_t gx = grid.x, gy = grid.y;
  blockIdx.x = static_cast<unsigned>(linear % gx);
  blockIdx.y = static_cast<unsigned>((linear / gx) % gy);
  blockIdx.z = static_cast<unsigned>(linear / (gx * gy));
}

// The block's own order of threads (shuffled) and its guarded dynamic shared memory.
void start_block(block_state& b, uint64_t linear) {
  const block_job& job = *b.job;
  b.cooperative = false;
  b.aborted = false;
  b.compiled = false;
  if (b.shuffled) {
    for (unsigned i = 0; i < b.threads; ++i) b.thread_at[i] = static_cast<uint16_t>(i);
    uint64_t s = job.seed ^ (linear * 0xD1B54A32D192ED03ull);
    for (unsigned i = b.threads; i > 1; --i) std::swap(b.thread_at[i - 1], b.thread_at[splitmix64(s) % i]);
    for (unsigned i = 0; i < b.threads; ++i) b.position_of[b.thread_at[i]] = static_cast<uint16_t>(i);
    make_thread_indices(b);
  }
  if (job.recover_faults && job.shared_bytes > 0) {
    b.shared_checked = b.checked_shared.place(job.shared_bytes, 16);
    if (!b.shared_checked && b.shared.size() < job.shared_bytes + 16) b.shared.resize(job.shared_bytes + 16);
    set_block_local(b);
  }
  // Guarded mode: shared memory starts each block as device memory starts, uninitialised.
  if (job.recover_faults) {
    if (job.shared_bytes > 0) fill_uninitialised(shared_start(b), job.shared_bytes);
    refill_static_shared();
  }
  if (job.recover_faults) start_block_hazards(job.checked);
  if (job.watch != nullptr) note_running_block(job.watch, job.nested ? kNestedBlock : linear);
}

// Every thread of the block, one after another on this stack, until one meets a barrier or a
// warp operation: then this one finishes as the block's main thread and the others as fibers.
void run_threads(block_state& b) {
  const block_job& job = *b.job;
  const bool watched = b.watched;  // see run_fiber
  for (unsigned p = 0; p < b.threads; ++p) {
    b.position = p;
    set_thread_indices(b, p);
    spin_forget();  // the loop's threads share one context
    if (watched) leave_runtime();
    job.body(job.ctx);
    if (watched) enter_runtime();
    if (b.cooperative) {
      thread_done(b, p);
      run_others(b, false);
      return;
    }
  }
}

// The block's compiled form, once: its thread loops run the threads in the block's order.
thread_local block_threads compiled_block;
std::atomic<uint64_t> compiled_blocks_run{0};  // for tests: which path ran

void run_compiled(block_state& b) {
  compiled_block.shape = b.job->block;
  compiled_block.count = b.threads;
  compiled_block.index_at = b.shuffled ? b.index_at : nullptr;
  compiled_block.linear_at = b.thread_at;
  b.compiled = true;
  leave_runtime();
  b.job->block_body(b.job->ctx);
  enter_runtime();
  b.compiled = false;
}

void end_cooperative(block_state& b) {
  quick_barriers = nullptr;
  if (!b.cooperative) return;
  b.contexts[b.main_position] = &b.fibers[b.main_position].ctx;
  for (unsigned p = b.main_position + 1; p < b.threads; ++p) retire_fiber(&b.fibers[p]);
  give_tokens(b.tokens);
  b.cooperative = false;
}

// Guarded mode, after a block that ran to its end: the canaries beside its shared memory.
bool shared_intact(block_state& b, block_failure* failure) {
  if (!b.job->recover_faults) return true;
  if (b.shared_checked) {
    if (const unsigned char* damage = b.checked_shared.damaged(~size_t(0))) {
      b.checked_shared.describe(failure, nullptr);
      failure->kind = block_failure::fault;
      failure->address = reinterpret_cast<uintptr_t>(damage);
      failure->shared_canary = true;
      return false;
    }
  }
  if (static_shared_intact(failure)) return true;
  failure->kind = block_failure::fault;
  return false;
}

// A bad access at or beside the block's guarded shared memory is named by the region.
void name_shared_fault(const block_state& b, block_failure* failure) {
  if (failure->kind != block_failure::fault) return;
  if (b.shared_checked && b.checked_shared.guards(failure->address)) {
    b.checked_shared.describe(failure, nullptr);
  } else if (b.job->recover_faults) {
    name_static_shared_fault(failure->address, failure);
  }
}

bool grid_goes_on(const block_job& job) {
  return !job.ended->load(std::memory_order_relaxed) &&
         (job.watch == nullptr || !job.watch->timed_out.load(std::memory_order_relaxed));
}

}  // namespace

bool run_blocks(const block_job& job, uint64_t first, uint64_t end, block_failure* failure) {
  if (job.recover_faults) set_kernel_stack_top(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
  block_state& b = prepare_cpu_thread(job, failure);
  set_block_local(b);
  blockDim = job.block;
  gridDim = job.grid;
  sigjmp_buf escape;
  b.escape = &escape;
  b.kernel = kernel_context{job.kernel, job.recover_faults ? &escape : nullptr, 0, 0};
  bool ok = true;
  // Added once at the end, no shared counter touched per block; volatile, as it is read after a
  // jump back to the sigsetjmp above.
  volatile uint64_t compiled_ran = 0;
  // The runtime's own code runs as a runtime section: a timeout waits until a kernel thread runs.
  enter_runtime();
  if (sigsetjmp(escape, 0) == 0) {
    set_running_kernel(&b.kernel);
    current = &b;
    uint64_t previous = ~uint64_t(0);
    for (uint64_t position = first; position < end && ok && grid_goes_on(job); ++position) {
      const uint64_t linear = job.order(position);
      if (linear < job.window_first || linear >= job.window_end) continue;
      set_block_index(job.grid, linear, previous);
      previous = linear;
      start_block(b, linear);
      if (job.block_body != nullptr) {
        run_compiled(b);
        compiled_ran = compiled_ran + 1;
      } else {
        run_threads(b);
      }
      end_cooperative(b);
      ok = shared_intact(b, failure);
    }
  } else {
    // The jump kept the signal mask as the handler found it; where a wrapper (a sanitizer's) ran
    // the handler with SIGSEGV blocked, the next fault on this thread would end the process.
    unblock_fault_signals();
    runtime_code_resumes();
    note_fault(b.kernel, failure);
    end_cooperative(b);
    name_shared_fault(b, failure);
    ok = false;
  }
  if (!ok) failure->block_index = blockIdx;
  if (compiled_ran != 0) compiled_blocks_run.fetch_add(compiled_ran, std::memory_order_relaxed);
  set_running_kernel(nullptr);
  current = nullptr;
  block_local = block_local_ranges{0, 0, 0, 0};
  if (job.watch != nullptr) note_running_block(nullptr, 0);
  runtime_code_ends();
  return ok;
}

namespace {

// The last thread arrived: the others are ready, in the order they arrived. With nothing queued
// the waiting list becomes the queue, and their states stay at_barrier (nothing reads them before
// they run) unless calls of coalesced_threads() wait, which must see them ready.
void release_barrier(block_state& b) {
  const unsigned n = b.at_barrier;
  b.at_barrier = 0;
  if (b.recover_faults) note_block_barrier();
  b.counted = b.votes;
  b.votes = 0;
  if (b.head == b.tail && b.coalescing == 0) {
    std::swap(b.queue, b.waiting);
    b.head = 0;
    b.tail = n;
    return;
  }
  for (unsigned i = 0; i < n; ++i) {
    b.state[b.waiting[i]] = thread_state::ready;
    push(b, b.waiting[i]);
  }
}

// From now on calls of coalesced_threads() wait, and they read the states the barriers' short way
// left as they were: the positions queued are ready, those waiting at the barrier wait there.
void begin_coalescing(block_state& b) {
  quick_barriers = nullptr;
  for (unsigned i = b.head; i != b.tail; ++i) {
    thread_state& st = b.state[b.queue[i % kMaxThreads]];
    if (st == thread_state::at_barrier) st = thread_state::ready;
  }
  for (unsigned i = 0; i < b.at_barrier; ++i) b.state[b.waiting[i]] = thread_state::at_barrier;
}

// Returns how many threads voted at this barrier: a released thread reads it before it can reach
// the next barrier, and that one completes only when all of them have.
unsigned barrier_wait(block_state& b, bool vote) {
  if (!b.cooperative) enter_cooperative(b);
  const unsigned self = b.position;
  b.votes += vote ? 1 : 0;
  if (b.at_barrier + 1 == b.threads) {
    release_barrier(b);
    return b.counted;
  }
  b.waiting[b.at_barrier++] = static_cast<uint16_t>(self);
  b.state[self] = thread_state::at_barrier;
  if (b.coalescing != 0) settle_coalesce(b, thread_index(b, self) / kWarp);
  run_others(b, false);
  return b.counted;
}

// The lanes of warp waiting at a call of coalesced_threads() form their group once every other
// lane of the warp that exists has arrived there too or cannot run (it waits elsewhere, or
// returned): the lanes that reach one point together, as a GPU's converged lanes do. The running
// thread, if it is one of them, is marked ready, not queued.
void settle_coalesce(block_state& b, unsigned warp) {
  if (b.coalescing == 0) return;  // the common case, at every barrier
  warp_record& w = b.warps[warp];
  if (w.ncoalescing == 0) return;
  const unsigned lanes = std::min(kWarp, b.threads - warp * kWarp);
  for (int c = 0; c < w.ncoalescing;) {
    const unsigned group = w.coalescing[c].arrived;
    bool complete = true;
    for (unsigned l = 0; l < lanes && complete; ++l) {
      if (group >> l & 1) continue;
      const thread_state st = b.state[position_index(b, warp * kWarp + l)];
      complete = st != thread_state::ready;
    }
    if (!complete) {
      ++c;
      continue;
    }
    w.coalescing[c] = w.coalescing[--w.ncoalescing];
    if (--b.coalescing == 0 && !b.watched) quick_barriers = &b;
    for (unsigned l = 0; l < lanes; ++l) {
      if (!(group >> l & 1)) continue;
      w.coalesced[l] = group;
      const unsigned p = position_index(b, warp * kWarp + l);
      b.state[p] = thread_state::ready;
      --b.at_warp;
      if (p != b.position) push(b, p);
    }
  }
}

unsigned coalesce_wait(block_state& b, const char* file, int line) {
  if (!b.cooperative) enter_cooperative(b);
  const unsigned self = b.position, thread = thread_index(b, self), lane = thread % kWarp, warp = thread / kWarp;
  warp_record& w = b.warps[warp];
  int c = 0;
  while (c < w.ncoalescing && (w.coalescing[c].line != line || std::strcmp(w.coalescing[c].file, file) != 0)) ++c;
  if (c == w.ncoalescing) {
    if (w.ncoalescing == kGroupsPerWarp) abort_misuse(b, "too many calls of coalesced_threads() waiting at once");
    if (b.coalescing++ == 0) begin_coalescing(b);
    w.coalescing[w.ncoalescing++] = coalesce_wait_at{file, line, 0};
  }
  w.coalescing[c].arrived |= 1u << lane;
  w.coalesced[lane] = 0;
  b.state[self] = thread_state::at_warp;
  ++b.at_warp;
  settle_coalesce(b, warp);
  if (b.state[self] != thread_state::ready) run_others(b, false);
  return w.coalesced[lane];
}

// The sync of the tile of size threads (a power of two from 64) that holds the calling thread.
void wide_tile_wait_for(block_state& b, unsigned size) {
  if (!b.cooperative) enter_cooperative(b);
  const unsigned self = b.position, thread = thread_index(b, self);
  const unsigned first = thread / size * size, count = std::min(size, b.threads - first);
  wide_tile_wait& t = b.tiles[first / kMinWideTile];
  if (t.arrived != 0 && t.size != size)
    abort_misuse(b, "threads of one tile meet at the syncs of tiles of different sizes");
  t.size = size;
  if (++t.arrived == count) {
    t.arrived = 0;
    if (b.recover_faults) note_block_barrier();  // the whole block's epoch: no race between its tiles is seen
    for (unsigned r = first; r < first + count; ++r) {
      const unsigned p = position_index(b, r);
      if (b.state[p] == thread_state::at_tile) {
        b.state[p] = thread_state::ready;
        --b.at_tile;
        push(b, p);
      }
    }
    return;
  }
  b.state[self] = thread_state::at_tile;
  ++b.at_tile;
  settle_coalesce(b, thread / kWarp);
  run_others(b, false);
}

// The running thread waits for something another thread of the block does: it goes to the back
// of the ready threads and the first of them runs, from the plain loop's next thread on if the
// block was not cooperative yet. It stays ready, counted nowhere: a barrier or a warp operation
// still waits for it as for any thread that runs.
void yield_wait(block_state& b) {
  if (!b.cooperative) enter_cooperative(b);
  unsigned next = 0;
  if (!pop(b, &next)) return;  // none: the others returned or wait
  const unsigned self = b.position;
  push(b, self);
  resume(b, self, next, false);
  if (b.aborted) leave(b, self);
}

uint64_t warp_wait(block_state& b, unsigned mask, warp_op op, uint64_t value, int arg, int width) {
  const unsigned thread = thread_index(b, b.position), lane = thread % kWarp, warp = thread / kWarp;
  const unsigned lanes = std::min(kWarp, b.threads - warp * kWarp);
  const unsigned existing = lanes == kWarp ? ~0u : (1u << lanes) - 1;
  mask &= existing;
  if (width < 1 || width > int(kWarp) || (width & (width - 1)) != 0)
    abort_misuse(b, "a warp shuffle's width is not a power of two from 1 to 32");
  if (!(mask >> lane & 1)) abort_misuse(b, "a warp operation's mask leaves out the calling lane");
  if (!b.cooperative && mask != (1u << lane)) enter_cooperative(b);
  warp_record& w = b.warps[warp];
  if (!b.cooperative) w.ngroups = 0;  // nothing can be pending yet: forget an abandoned block's
  w.value[lane] = value;
  w.arg[lane] = arg;
  int g = 0;
  while (g < w.ngroups && w.groups[g].mask != mask) ++g;
  if (g == w.ngroups) {
    if (w.ngroups == kGroupsPerWarp) abort_misuse(b, "too many warp operations with different masks at once");
    w.groups[w.ngroups++] = warp_group{mask, 0, op, width};
  } else if (w.groups[g].op != op || w.groups[g].width != width) {
    abort_misuse(b, "lanes of one mask meet at different warp operations");
  }
  warp_group& group = w.groups[g];
  group.arrived |= 1u << lane;
  if (group.arrived != group.mask) {
    b.state[b.position] = thread_state::at_warp;
    ++b.at_warp;
    settle_coalesce(b, warp);
    run_others(b, false);
    return w.result[lane];
  }
  const undefined_read undefined = compute_results(w, group);
  if (undefined.lane != kNoLane && b.job->recover_faults) {
    // Guarded mode reports what a GPU leaves undefined (lanes outside the block are never in a
    // mask: the operation leaves them out); otherwise the lane keeps its own value.
    char what[160];
    std::snprintf(what, sizeof what, "%s in lane %u of warp %u read lane %u, which is not in its mask 0x%08x",
                  warp_op_name(group.op), undefined.lane, warp, undefined.source, group.mask);
    abort_misuse(b, what);
  }
  const unsigned released = group.mask & ~(1u << lane);
  w.groups[g] = w.groups[--w.ngroups];
  if (b.recover_faults) note_warp_sync(warp, mask);
  for (unsigned l = 0; l < kWarp; ++l)
    if (released >> l & 1) {
      const unsigned p = position_index(b, warp * kWarp + l);
      b.state[p] = thread_state::ready;
      --b.at_warp;
      push(b, p);
    }
  return w.result[lane];
}

}  // namespace

// A compiled block has no threads to wait for: hostcu compiles no kernel that can reach a wait,
// and one that does all the same (a call it could not see into) ends its grid instead of going
// on with the wrong threads.
[[noreturn, gnu::cold]] static void compiled_block_waits(block_state& b, const char* what) {
  char text[200];
  std::snprintf(text, sizeof text,
                "%s reached in a kernel compiled into thread loops, which has no threads to wait for", what);
  abort_misuse(b, text);
  std::abort();
}

// The waits below run inside a runtime section: a timeout that arrives while they switch between
// the block's threads takes the thread out of the kernel only once they are done. Only a watched
// grid's timeout looks at the sections, so the waits of other grids do not mark them.
// A fiber's thread with another thread ready to hand over to, in a block of quick_barriers,
// takes the short way: it joins the waiters and switches, and the switch is the last thing it
// does, so that it resumes straight in the kernel. A thread ready in the queue is neither waiting
// at the barrier nor the running one, so the running thread is not the last to arrive. Neither
// thread's state is written: nothing reads it until calls of coalesced_threads() wait, and
// begin_coalescing sets it then. (The thread on the CPU thread's own stack always takes the long
// way, which looks, once resumed, whether the block was abandoned meanwhile; no one resumes a
// fiber of an abandoned block.)
void block_barrier() {
  if (block_state* const q = quick_barriers) {
    block_state& b = *q;
    const unsigned self = b.position;
    if (self != b.main_position && b.head != b.tail) {
      const unsigned next = b.queue[b.head++ % kMaxThreads];
      b.waiting[b.at_barrier++] = static_cast<uint16_t>(self);
      hand_over(b, self, next, false);
      return;
    }
  }
  block_state* const bp = current;
  if (bp == nullptr || bp->threads == 1) return;  // host code, or a block of one thread
  if (bp->compiled) compiled_block_waits(*bp, "__syncthreads()");
  if (!bp->watched) {
    barrier_wait(*bp, false);
    return;
  }
  enter_runtime();
  barrier_wait(*bp, false);
  leave_runtime();
}

unsigned block_barrier_count(bool vote) {
  block_state* const bp = current;
  if (bp == nullptr || bp->threads == 1) return vote ? 1 : 0;
  if (bp->compiled) compiled_block_waits(*bp, "a counting __syncthreads");
  const bool watched = bp->watched;
  if (watched) enter_runtime();
  const unsigned count = barrier_wait(*bp, vote);
  if (watched) leave_runtime();
  return count;
}

unsigned coalesced_lanes(const char* file, int line) {
  block_state* const bp = current;
  if (bp == nullptr) return 1;
  const unsigned lane = thread_index(*bp, bp->position) % kWarp;
  if (bp->threads == 1) return 1u << lane;
  if (bp->compiled) compiled_block_waits(*bp, "coalesced_threads()");
  const bool watched = bp->watched;
  if (watched) enter_runtime();
  const unsigned lanes = coalesce_wait(*bp, file, line);
  if (watched) leave_runtime();
  return lanes;
}

void wide_tile_sync(unsigned size) {
  block_state* const bp = current;
  if (bp == nullptr || bp->threads == 1) return;
  if (bp->compiled) compiled_block_waits(*bp, "a tile's sync");
  const bool watched = bp->watched;
  if (watched) enter_runtime();
  if (size < kMinWideTile || size > kMaxThreads || (size & (size - 1)) != 0)
    abort_misuse(*bp, "a tile's size is not a power of two up to 1024");
  wide_tile_wait_for(*bp, size);
  if (watched) leave_runtime();
}

// Cheap to call often: a spinner with no one to give way to (a block of one thread, the plain
// loop's last thread, whose predecessors all returned) comes back here every kSpinAccesses reads.
void give_way() {
  block_state* const bp = current;
  if (bp == nullptr || bp->threads == 1) return;  // host code, or no other thread
  if (bp->compiled || (!bp->cooperative && bp->position + 1 == bp->threads)) return;
  if (!bp->watched) {
    yield_wait(*bp);
    return;
  }
  enter_runtime();
  yield_wait(*bp);
  leave_runtime();
}

unsigned long long* block_scratch() {
  thread_local unsigned long long outside[kMaxThreads];  // host code: no tile to share it with
  return current != nullptr ? current->scratch : outside;
}

uint64_t warp_collective(unsigned mask, warp_op op, uint64_t value, int arg, int width) {
  block_state* const bp = current;
  if (bp == nullptr) return value;
  if (bp->compiled) compiled_block_waits(*bp, "a warp operation");
  const bool watched = bp->watched;
  if (watched) enter_runtime();
  const uint64_t result = warp_wait(*bp, mask, op, value, arg, width);
  if (watched) leave_runtime();
  return result;
}

void end_kernel_thread(block_failure::kind_t kind, const char* text) {
  block_state& b = *current;
  enter_runtime();
  b.aborted = true;
  b.failure->kind = kind;
  std::snprintf(b.failure->message, sizeof b.failure->message, "%s", text);
  leave(b, b.position);
}

bool name_dynamic_shared_fault(uintptr_t address, block_failure* f) {
  const block_state* const b = current;
  if (b == nullptr || !b->shared_checked || !b->checked_shared.guards(address)) return false;
  b->checked_shared.describe(f, nullptr);
  return true;
}

// A failed assert() or __trap() in a kernel thread: its block stops and the grid ends with the
// kind's sticky error and text, which names the block and the thread.
[[noreturn]] static void end_thread(block_failure::kind_t kind, const char* what) {
  char text[sizeof block_failure::message];
  std::snprintf(text, sizeof text, "%s in thread (%u, %u, %u) of block (%u, %u, %u)", what, threadIdx.x, threadIdx.y,
                threadIdx.z, blockIdx.x, blockIdx.y, blockIdx.z);
  end_kernel_thread(kind, text);
}

void trap_thread() {
  if (current == nullptr) std::abort();  // host code: a trap instruction ends the process
  end_thread(block_failure::trap, "__trap()");
}

}  // namespace hostgpu::detail

// The C library's handler of a failed assert(): in a kernel thread the grid ends as a GPU ends it;
// in host code the C library's message and abort.
extern "C" void __assert_fail(const char* assertion, const char* file, unsigned int line,
                              const char* function) noexcept {
  using namespace hostgpu::detail;
  if (current == nullptr) {
    std::fprintf(stderr, "%s: %s:%u: %s: Assertion `%s' failed.\n", program_invocation_short_name, file, line, function,
                 assertion);
    std::fflush(stderr);
    std::abort();
  }
  char what[400];
  std::snprintf(what, sizeof what, "assertion `%s' failed at %s:%u in %s", assertion, file, line, function);
  end_thread(block_failure::assertion, what);
}

namespace hostgpu::detail {

const block_threads& running_block() { return compiled_block; }

void compiled_warp_misuse(const char* what) {
  abort_misuse(*current, what);
  std::abort();
}

uint64_t compiled_blocks() { return compiled_blocks_run.load(std::memory_order_relaxed); }

void* block_storage(size_t bytes) {
  thread_local std::vector<unsigned char> kept;  // grown, never shrunk: the next block reuses it
  if (kept.size() < bytes + 64) kept.resize(std::max(bytes + 64, 2 * kept.size()));
  const uintptr_t at = reinterpret_cast<uintptr_t>(kept.data());
  return kept.data() + ((64 - at % 64) % 64);
}

}  // namespace hostgpu::detail

namespace hostgpu {

void* dynamic_shared_memory() {
  detail::block_state* const b = detail::current;
  return b == nullptr ? nullptr : detail::shared_start(*b);
}

}  // namespace hostgpu
