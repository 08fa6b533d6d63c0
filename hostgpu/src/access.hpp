// Guarded mode's checked accesses: the place an access of a kernel thread lies in (its block's
// shared memory, its own stack, a device allocation, a device heap block, static data, ...), found
// without a lock in the common cases, and the line and sticky error of one that lies in none or is
// misaligned.
#pragma once
#include "private.hpp"

#include <cstddef>
#include <cstdint>

#include "hostgpu/hostgpu.hpp"

namespace hostgpu::detail {

enum class place_kind : unsigned char {
  none,  // no place a kernel thread may reach
  device_allocation,
  dynamic_shared,
  static_shared,
  stack,                 // the running thread's own
  thread_local_storage,  // the CPU thread's static block: namespace-scope __shared__, thread_local
  static_data,           // the program's and its libraries' loaded segments: __device__, __constant__
  pinned_host,
  device_heap,  // a live block device code allocated with malloc
};

// Where an access lies: the place that holds all of it, [base, base + bytes).
struct place {
  place_kind kind = place_kind::none;
  uintptr_t base = 0;
  size_t bytes = 0;
  const char* name = nullptr;  // a static shared variable's
  int device = 0;              // a device allocation's
  bool read_only = false;      // static data no store may reach (read-only, or RELRO)
};

// The place of [address, address + size) for the calling kernel thread.
place classify_access(uintptr_t address, size_t size);

// Before a grid in guarded mode: a module unloaded since the static data were read took its
// segments with it (their addresses may hold other mappings now), so they are read again at the
// next access that needs them. A miss reads them again when modules were loaded.
void forget_unloaded_modules();

// The highest address of the calling CPU thread's stack that its kernel threads may reach: the
// frame of the block runner, below which the thread on this stack keeps its locals (above it are
// the host's frames: a grid may run on the thread that launched it).
void set_kernel_stack_top(uintptr_t top);

// A device free of a that is no live device heap block: in a kernel thread the grid ends with one
// line (what a is, the thread, file and line) and the sticky cudaErrorIllegalAddress; in host code
// the line is written and the call returns.
void report_invalid_free(uintptr_t a, const char* file, int line);

}  // namespace hostgpu::detail
