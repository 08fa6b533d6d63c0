// A kernel thread that waits for another thread of its block (a flag it spins on, a lock it tries)
// lets it run: the block's threads share one CPU thread, where a spinner that never gave the CPU
// away would wait forever for a thread that cannot start. Each kernel thread counts the accesses
// it repeats to one address; after kSpinAccesses of them in a row it gives way (see give_way).
#pragma once
#include "private.hpp"

#include "fiber.hpp"
#include "hostgpu/hostgpu.hpp"

namespace hostgpu::detail {

// Reads of one address in a row, with no write between them, after which a thread gives way.
// Low enough that a handover costs little next to the switch it makes, high enough that a loop
// reading one value a few times over is no spin.
constexpr unsigned kSpinAccesses = 64;

// The running kernel thread's repeated reads: the address, how many in a row, and the context
// that read them. A switch to another thread changes the running context, so a barrier's switch
// pays nothing for the count; a thread that starts on a context another used starts it afresh
// (spin_forget).
struct spin_count {
  const volatile void* address;
  const context* reader;
  unsigned reads;
};
extern __thread spin_count spin;

// The running thread lets the other ready threads of its block run, in the block's order, then
// goes on; with none that can run (they returned, or wait at a barrier) it returns at once and
// keeps spinning, for the watchdog to end. Defined with the block's scheduling (block.cpp).
void give_way();

// Another thread starts on the running context (the plain loop's next thread, a fiber's thread of
// the next block): what the last one repeated is not its.
inline void spin_forget() { spin.reads = 0; }

// An access of the running kernel thread to address: a read (or an access whose kind hostcu could
// not tell) of the address read last counts; a write is progress and starts the count again.
// volatile_access comes here for every volatile access, the lock primitives for every attempt
// (one that changed nothing as a read), and guarded mode's check_access may for every access it
// judges, so that non-volatile spins give way too: a volatile access then counts twice, which
// halves its bound.
inline void note_spin_candidate(const volatile void* address, access_kind kind) noexcept {
  if (kind == access_kind::write || kind == access_kind::update) {
    spin.reads = 0;
    return;
  }
  if (address != spin.address || running_context != spin.reader) {
    spin.address = address;
    spin.reader = running_context;
    spin.reads = 1;
    return;
  }
  if (++spin.reads < kSpinAccesses) return;
  spin.reads = 0;
  give_way();
}

}  // namespace hostgpu::detail
