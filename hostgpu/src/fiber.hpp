// Cooperative contexts for the threads of one block: a stack each and a switch that saves only
// what the calling convention makes the callee keep. Switches are announced to AddressSanitizer
// and ThreadSanitizer, which otherwise lose track of the stacks.
#pragma once
#include "private.hpp"

#include <cstddef>
#include <cstdint>

// Pushes the registers a callee keeps, saves the stack pointer in *save_sp, switches to new_sp
// and pops the same from there.
extern "C" void hostgpu_switch_stack(void** save_sp, void* new_sp);

namespace hostgpu::detail {

struct context {
  void* sp = nullptr;   // saved stack pointer while suspended
  uintptr_t guard = 0;  // the no-access page below a fiber's stack; 0 for an OS thread's own
  // The stack's extent: known for fibers; for the OS thread's own stack learnt on the first
  // switch away from it (the sanitizers want it when switching back).
  const void* stack_bottom = nullptr;
  size_t stack_size = 0;
  void* tsan_fiber = nullptr;
  void* asan_fake_stack = nullptr;
};

// A context with a stack of its own, kept for reuse; entry(arg) runs on it once started, and
// must never return (it switches away for good, or waits to be resumed).
struct fiber {
  context ctx;
  char* mapping = nullptr;  // the stack with a no-access page below it
  size_t mapping_size = 0;
  size_t colour = 0;  // bytes left unused at the stack's top
  // Suspended where its entry function waits for its next piece of work: switching to it goes
  // on there, with no fresh start. Its owner sets it; preparing the fiber clears it.
  bool parked = false;
  ~fiber();
};

// Prepares f to start entry(arg) at its next switch; maps its stack the first time.
bool prepare_fiber(fiber* f, void (*entry)(void*), void* arg);
// A fiber that jumped back to a landing in its own frame (a fault, a timeout) left the poison of
// the frames it abandoned below frame: AddressSanitizer would take the landing's next calls for
// overruns. Clears it; nothing without AddressSanitizer.
void forget_abandoned_frames(const fiber& f, const void* frame);

// Gives back what the sanitizers keep for a fiber between blocks: ThreadSanitizer can follow
// only so many at once, and a fiber it no longer follows must start afresh. The stack stays for
// reuse.
void retire_fiber(fiber* f);

// How many fibers may run (or wait) at once in the whole process: unbounded but under
// ThreadSanitizer, which runs out of room for its per-thread state past a few thousand; there
// one block of 1024 threads at a time may wait at barriers.
constexpr unsigned fiber_budget() {
#if defined(__SANITIZE_THREAD__)
  return 1100;
#else
  return ~0u;
#endif
}

// A fiber's stack: as large as a GPU thread's local memory may be (512 KiB), more under the
// sanitizers, whose frames are larger. Reserved, not committed: pages are backed as touched.
size_t fiber_stack_bytes();

// Whether a fault at addr with the stack pointer at sp, on the calling OS thread, is the running
// fiber's stack overflowing: the address in its guard page, or the stack pointer below its stack
// (a large frame that jumped past the guard). Async-signal-safe.
bool fiber_stack_overflowed(uintptr_t addr, uintptr_t sp);

// Gives the calling OS thread an alternate signal stack, once, unless it has one: the fault
// handler must run when a fiber's stack is exhausted.
void ensure_signal_stack();

// The calling OS thread's own context, to be switched back to.
void adopt_current_thread(context* c);

// The context the calling OS thread runs (null: its own stack before any switch), for the fault
// handler and the checked accesses; set before a switch, so that the resumed side has nothing
// left to do.
extern __thread const context* running_context;

// Suspends from and resumes to. finishing: from will never be resumed. Without the sanitizers,
// which must hear of every switch, it is the stack switch alone, inline in the waits.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
void switch_context(context* from, context* to, bool finishing);
#else
inline void switch_context(context* from, context* to, bool) {
  running_context = to;
  hostgpu_switch_stack(&from->sp, to->sp);
}
#endif

// The first call of a fiber's entry function: completes the switch that started it.
void fiber_arrived(context* self);

}  // namespace hostgpu::detail
