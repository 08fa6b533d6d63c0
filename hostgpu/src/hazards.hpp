// Guarded mode's race and initialisation checks, fed by the checked accesses of prepared kernels.
//
// Race check: the threads of a block take turns on one CPU thread, so a shadow of each 4-byte
// word of the block's shared memory, kept by that CPU thread without locks, holds the word's last
// write and last read (thread, barrier epoch, warp epoch, file and line). An access by another
// thread that conflicts with one of them (one of the two writes, not both atomics) with neither a
// barrier of the block nor a warp operation of their common warp between them is a race.
//
// Initialisation check: the same shadow knows the bytes written since the block started; a device
// allocation has a bitmap of the bytes written since it was made (1 bit per byte), set by checked
// writes, atomics, copies and memsets. A read of a byte neither knows was written is reported.
// Kernels whose accesses are not checked write unseen: a grid in which no thread said it is
// checked marks every live allocation written when it ends, and its blocks report no read of
// shared memory.
//
// Each report is one line, once per kernel and variable (or allocation); it ends neither the grid
// nor the program's computation and sets no error, but at exit a process that had one fails.
#pragma once
#include "private.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "hostgpu/hostgpu.hpp"

namespace hostgpu::detail {

// ---- What check_access calls, once it judged an access legal -------------------------------------

// An access of size bytes at address into shared memory of the running block: the region
// [region_base, region_base + region_bytes) that holds it is a static __shared__ variable called
// name, or (name null) the block's dynamic shared memory. Touch accesses are ignored.
void note_shared_access(const void* region_base, size_t region_bytes, const char* name, uintptr_t address, size_t size,
                        access_kind kind, const char* file, int line) noexcept;

// An access of size bytes at address into the live device allocation [allocation_base,
// allocation_base + allocation_bytes). Touch accesses are ignored.
void note_device_access(uintptr_t allocation_base, size_t allocation_bytes, uintptr_t address, size_t size,
                        access_kind kind, const char* file, int line) noexcept;

// An atomic of size bytes at address, judged legal, in the shared region or device allocation
// given as above: it races with no other atomic, and reads the word only when reads (atomicExch's
// old value is the caller's to ignore). Atomics of a block that never said it is checked (the
// library's kernels') are not looked at: its grid marks every allocation written when it ends.
void note_shared_atomic(const void* region_base, size_t region_bytes, const char* name, uintptr_t address, size_t size,
                        bool reads, const char* file, int line) noexcept;
void note_device_atomic(uintptr_t allocation_base, size_t allocation_bytes, uintptr_t address, size_t size, bool reads,
                        const char* file, int line) noexcept;

// (note_checked_kernel, which hostgpu::checked_kernel() calls as the first statement of each
// prepared kernel, is declared in hostgpu/detail/access.hpp and defined in hazards.cpp.)

// ---- What the block runner calls (guarded mode only) ----------------------------------------------

// A block starts on this CPU thread: its shadow of shared memory is empty. grid_checked is the
// grid's flag that note_checked_kernel sets.
void start_block_hazards(std::atomic<bool>* grid_checked) noexcept;
// Every thread of the running block passed a barrier (or the threads of a tile wider than a warp
// met at its sync, counted as one).
inline void note_block_barrier() noexcept;
// The lanes mask of warp of the running block met at a warp operation.
inline void note_warp_sync(unsigned warp, unsigned mask) noexcept;

// ---- Device allocations' bitmaps, for the registry --------------------------------------------------

// The bytes of one allocation written since it was made.
struct written_bytes {
  std::atomic<bool> all{false};  // every byte: the bitmap is no longer looked at
  size_t bytes = 0;
  std::atomic<uint64_t>* bits = nullptr;  // bit i % 64 of word i / 64: byte i
  written_bytes* next_retired = nullptr;  // the registry's list of those it frees later
};

// A bitmap for an allocation of bytes, all unwritten; null when there is no memory for it (the
// allocation is then taken as written throughout: nothing is reported of it).
written_bytes* make_written_bytes(size_t bytes) noexcept;
// An allocation left the registry: every cached bitmap is looked up again. Its bitmap is freed
// once no kernel runs (a kernel may still hold it).
void retire_written_bytes() noexcept;
void free_written_bytes(written_bytes* w) noexcept;
// Bytes [offset, offset + n) were written.
void mark_written(written_bytes* w, size_t offset, size_t n) noexcept;
inline void mark_all_written(written_bytes* w) noexcept {
  if (w != nullptr) w->all.store(true, std::memory_order_relaxed);
}

// ---- Reports ---------------------------------------------------------------------------------------

// At exit: when anything was reported, prints a line counting the reports and returns true.
bool report_hazards_at_exit() noexcept;
// The reports made since the last call, which forgets them and what was reported (for tests).
size_t take_hazard_reports() noexcept;

// ---- Inline parts -------------------------------------------------------------------------------------

// The epochs of the block this CPU thread runs: two accesses with the same barrier epoch have no
// barrier between them; two of lanes of one warp have no warp operation of both lanes between them
// when none of the warp's operations since the first (its epochs after the first's) had both in
// its mask. The masks of each warp's last warp_masks operations are kept; two accesses further
// apart than that are taken as ordered.
constexpr unsigned warp_masks = 8;
struct hazard_epochs {
  uint32_t barrier;
  uint32_t warp[32];
  uint32_t mask[32][warp_masks];  // of warp w's operation that made its epoch e: mask[w][e % warp_masks]
};
extern __thread hazard_epochs epochs;

inline void note_block_barrier() noexcept { ++epochs.barrier; }
inline void note_warp_sync(unsigned warp, unsigned mask) noexcept {
  const uint32_t e = ++epochs.warp[warp % 32];
  epochs.mask[warp % 32][e % warp_masks] = mask;
}

}  // namespace hostgpu::detail
