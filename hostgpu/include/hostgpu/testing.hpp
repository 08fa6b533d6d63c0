// hostgpu's hooks for tests: device count, fault injection, the shuffle seed and the bookkeeping
// of live allocations. Not for production code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostgpu/hostgpu.hpp"

namespace hostgpu::testing {

// Whether guarded mode is on (HOSTGPU_CHECK=1 when the runtime was first used).
bool guarded();

// Sets how many devices the runtime reports (default 1). Devices at or above the count become
// invalid; a thread whose current device is invalid works on device 0.
void set_device_count(int count);

// The k-th next call of the given kind fails (k = 1: the very next one); k <= 0 disarms.
// Allocations fail with cudaErrorMemoryAllocation, copies with cudaErrorInvalidValue.
void fail_nth_allocation(int k);
void fail_nth_copy(int k);
// Counts allocations and copies together: the k-th next of either fails.
void fail_nth_call(int k);

// Caps the bytes of emulated device memory that may be live at once; SIZE_MAX lifts the cap.
void set_memory_cap(size_t bytes);

// The seed of the shuffled order of blocks and threads; 0 is the natural order. Starts as
// HOSTGPU_SHUFFLE.
void set_shuffle_seed(uint64_t seed);
uint64_t shuffle_seed();

// Whether kernels that hostcu compiled into thread loops run so (true, unless HOSTGPU_COMPILED=0
// when the runtime started); false runs every kernel's threads as fibers. Guarded mode always does.
void set_compiled_kernels(bool on);
bool compiled_kernels();
// Blocks that ran in their kernel's compiled form so far.
uint64_t compiled_blocks();

// From now on grids run only their blocks of linear index in [first, first + count); the others
// are skipped as if they had run. For tests that reach the last blocks of a grid too large to
// run whole (a grid-stride index past 2^31). count 0, and reset(), run every block again.
void set_block_window(uint64_t first, uint64_t count);

// A device allocation of bytes whose pages all show one window of window bytes (both multiples
// of the page size), for tests of buffers larger than the machine: a kernel may touch every
// element while only the window is memory. Element i and element i + window / sizeof(T) are one.
// Freed with cudaFree; it is not filled with the uninitialised pattern.
cudaError_t malloc_aliased(void** ptr, size_t bytes, size_t window);

// The device that was current when the live allocation holding p was made; -1 if none holds it.
int device_of(const void* p);

// Frees of pointers that were no live allocation (unknown, or freed already).
size_t invalid_frees();

// Live device allocations and their total size.
size_t live_allocations();
size_t live_bytes();

// Counters of runtime calls made so far (allocations, frees, copies), for tests that sweep faults.
size_t allocation_calls();
size_t copy_calls();

// The watchdog's timeout in seconds (HOSTGPU_TIMEOUT at start); 0 turns it off. A grid that runs
// longer ends with the sticky cudaErrorLaunchTimeout.
void set_timeout(double seconds);
double timeout();

// The lines guarded mode's race and initialisation checks wrote since the last call: their count,
// which the call sets back to 0 (so that they fail no exit), forgetting what they reported (so
// that a kernel's next race is reported again).
size_t take_hazard_reports();

// Restores the defaults: one device, no armed faults, no cap, every block of a grid run, device 0
// current on this thread, no pending error on this thread and no sticky error. Live allocations
// are left alone. The shuffle seed is kept.
void reset();

}  // namespace hostgpu::testing
