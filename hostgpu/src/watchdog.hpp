// The watchdog: HOSTGPU_TIMEOUT=<seconds> ends a grid that runs longer, as a display GPU's
// watchdog does, so that a hung kernel fails with a reason instead of hanging its test. The line
// names the kernel and the blocks still running; the sticky error is cudaErrorLaunchTimeout. In
// guarded mode the running blocks are abandoned (a signal takes each of their CPU threads out of
// the kernel, as a fault does) and the process lives on; outside it, the line ends the process,
// as a kernel fault does there.
#pragma once
#include "private.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>

#include "hostgpu/hostgpu.hpp"

namespace hostgpu::detail {

// One watched top-level grid, from its launch until it returns; nested grids run under it.
struct grid_watch {
  const char* kernel;
  dim3 grid;
  std::chrono::steady_clock::time_point deadline;
  bool recover;                        // guarded mode: abandon the blocks; otherwise end the process
  std::atomic<bool> timed_out{false};  // no block of the grid starts once set
  grid_watch* next = nullptr;          // the watchdog's list
};

// The timeout in seconds; 0 watches nothing. Starts as HOSTGPU_TIMEOUT.
double watchdog_timeout();
void set_watchdog_timeout(double seconds);

// Registers a grid about to run (when a timeout is set) and removes it once it has finished.
void watch_grid(grid_watch* w);
void unwatch_grid(grid_watch* w);

// The calling CPU thread runs block linear of the grid w watches (null: none) until the next
// call; the watchdog lists it and, once the grid timed out, takes the thread out of the kernel.
void note_running_block(grid_watch* w, uint64_t linear);
// The block index of a block of a grid the watched one launched: not listed in the line.
constexpr uint64_t kNestedBlock = ~uint64_t(0);
grid_watch* running_watch();

// A CPU thread that runs blocks is in runtime code (the block loop, barriers, warp operations,
// nested launches) or in a kernel's code. Runtime code must not be left half done: a timeout that
// arrives inside it waits until leave_runtime brings the thread back to the kernel's code, and
// takes it out of the kernel there. So does a timeout that finds the thread inside the C or C++
// runtime libraries (printf, malloc, new, a lock), where it may hold their locks: the watchdog
// reminds it until it is found in code of its own. The counter is inline: a block's loop passes
// it twice per thread.
extern __thread volatile sig_atomic_t runtime_depth;
extern __thread volatile sig_atomic_t timeout_deferred;
void take_deferred_timeout();
inline void enter_runtime() { runtime_depth = runtime_depth + 1; }
inline void leave_runtime() {
  runtime_depth = runtime_depth - 1;
  if (runtime_depth == 0 && timeout_deferred != 0) take_deferred_timeout();
}
// After a jump out of a kernel's code: the thread is in runtime code, no timeout pending.
void runtime_code_resumes();
// The thread runs no kernel any more: neither runtime nor kernel code.
void runtime_code_ends();

}  // namespace hostgpu::detail
