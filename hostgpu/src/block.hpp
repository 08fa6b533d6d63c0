// The blocks a CPU thread runs, one after another, and the threads of each on that CPU thread: a
// plain loop until a thread meets a barrier or a warp operation, then cooperative fibers, so that
// a kernel without either pays nothing for them.
#pragma once
#include "private.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "hostgpu/hostgpu.hpp"

namespace hostgpu::detail {

struct grid_watch;

// The order in which a grid's blocks run: their natural order, or (seed not 0) a permutation of
// [0, n) drawn from the seed, a keyed bijection of the smallest power-of-two range that holds n,
// walked until it lands inside [0, n).
class block_order {
 public:
  block_order() = default;
  block_order(uint64_t count, uint64_t seed);
  // The linear index of the block that runs at position x.
  uint64_t operator()(uint64_t x) const {
    if (!shuffled_) return x;
    do {
      for (uint64_t k : keys_) {
        x = (x * (k | 1)) & mask_;
        x ^= x >> shift_;
        x = (x + (k >> 32)) & mask_;
      }
    } while (x >= n_);
    return x;
  }

 private:
  bool shuffled_ = false;
  uint64_t n_ = 0, mask_ = 0, keys_[3] = {};
  int shift_ = 1;
};

// What every block of a grid shares.
struct block_job {
  void (*body)(const void* ctx) = nullptr;
  void (*block_body)(const void* ctx) = nullptr;  // the kernel compiled into thread loops: a block at a call
  const void* ctx = nullptr;
  dim3 grid, block;
  uint64_t seed = 0;  // shuffle seed: 0 runs the blocks and threads in their natural order
  block_order order;
  uint64_t window_first = 0, window_end = 0;  // the blocks that run; the others are skipped
  size_t shared_bytes = 0;
  const char* kernel = nullptr;
  bool recover_faults = false;               // guarded mode: a fault abandons the block instead of ending the process
  bool nested = false;                       // a grid a kernel launched: its blocks never wait for fibers
  grid_watch* watch = nullptr;               // the watched top-level grid this one belongs to, or null
  const std::atomic<bool>* ended = nullptr;  // set once a block failed: no later block runs
  std::atomic<bool>* checked = nullptr;      // guarded mode: set once a thread said its accesses are checked
};

// Why a block was abandoned.
struct block_failure {
  // assertion, trap: a failed device assert() or __trap(), described in full by message;
  // illegal_access, misaligned_access: a checked access, message the line after the kernel's name
  enum kind_t {
    none,
    fault,
    arithmetic,
    overflow,
    stuck,
    timeout,
    assertion,
    trap,
    illegal_access,
    misaligned_access
  } kind = none;
  uint3 block_index = {0, 0, 0};
  uintptr_t address = 0;  // fault: the address; arithmetic: the instruction's
  // stuck: what the threads were waiting for; assertion, trap: the line's text. Written with the
  // kind, and left unset otherwise: every block makes a failure, few fail.
  char message[512];
  // Guarded mode, a fault at or beside shared memory: the region, [shared_base, shared_base +
  // shared_bytes), its guards around it, [guard_low, guard_high), and the static variable's name
  // (null: the block's dynamic shared memory).
  uintptr_t shared_base = 0, guard_low = 0, guard_high = 0;
  size_t shared_bytes = 0;
  const char* shared_name = nullptr;
  bool shared_canary = false;  // the fault is a damaged byte of the slack beside it
};

// Ends the calling kernel thread's grid: its block stops with kind and text as its message, and
// the blocks not yet run never start.
[[noreturn]] void end_kernel_thread(block_failure::kind_t kind, const char* text);

// The running block's dynamic shared memory, when address lies in it or beside it (in its
// guarded mapping): describes it in *f.
bool name_dynamic_shared_fault(uintptr_t address, block_failure* f);

// Runs the blocks at positions [first, end) of the job's order, one after another on the calling
// CPU thread, each with all its threads, until the grid ended or its watch timed out. Returns
// false when a block was abandoned, with the reason (and the block) in *failure.
bool run_blocks(const block_job& job, uint64_t first, uint64_t end, block_failure* failure);

// Blocks run in their kernel's compiled form so far, in the whole process.
uint64_t compiled_blocks();

}  // namespace hostgpu::detail
