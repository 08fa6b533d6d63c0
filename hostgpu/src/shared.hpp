// Guarded mode's shared memory: each region (a block's dynamic shared memory, a static __shared__
// variable of a prepared source) in pages of its own between two no-access pages, so that an
// access past its end faults, and canaries in the slack that alignment leaves, checked when a
// block ends.
#pragma once
#include "private.hpp"

#include <cstddef>
#include <cstdint>

#include "access.hpp"
#include "block.hpp"
#include "signal_safe.hpp"

namespace hostgpu::detail {

class guarded_region {
 public:
  guarded_region() = default;
  guarded_region(const guarded_region&) = delete;
  guarded_region& operator=(const guarded_region&) = delete;
  ~guarded_region() { release(); }

  // Places bytes of memory whose start is align-aligned (a power of two up to a page) and whose
  // end, rounded up to align, meets the upper no-access page; fills the slack with canaries.
  // Reuses the mapping when its size fits. False when no mapping could be had.
  bool place(size_t bytes, size_t align);

  void* start() const { return start_; }
  size_t bytes() const { return bytes_; }
  // The first damaged canary byte (of at most below bytes before the start, and those after the
  // end), or null.
  const unsigned char* damaged(size_t below) const;
  void restore_canaries();
  bool guards(uintptr_t address) const {
    return map_ != nullptr && address >= reinterpret_cast<uintptr_t>(map_) &&
           address < reinterpret_cast<uintptr_t>(map_ + data_ + 2 * page_);
  }
  // Names the region in a block's failure: its bounds and name (null: dynamic shared memory).
  void describe(block_failure* f, const char* name) const;

 private:
  void release();
  unsigned char* map_ = nullptr;
  size_t data_ = 0, page_ = 0, bytes_ = 0, rounded_ = 0;
  unsigned char* start_ = nullptr;
};

// Guarded mode, at the end of a block: checks the canaries of this CPU thread's static shared
// variables; on damage, describes it in *f (the variable and the damaged byte), restores them and
// returns false.
bool static_shared_intact(block_failure* f);

// A fault at address in or beside one of this CPU thread's static shared variables: describes the
// variable in *f and returns true.
bool name_static_shared_fault(uintptr_t address, block_failure* f);

// The static shared variable of this CPU thread that holds all of [address, address + size).
bool static_shared_holding(uintptr_t address, size_t size, place* out);

// Guarded mode, at the start of a block: this CPU thread's static shared variables hold the
// uninitialised pattern, as a GPU's shared memory holds whatever it held.
void refill_static_shared();

// Appends "offset N of the n bytes of shared variable s of block (x, y, z)" (dynamic shared memory
// when name is null) for address in or beside the region [base, base + bytes).
void describe_shared_place(signal_safe_line& line, uintptr_t address, uintptr_t base, size_t bytes, const char* name,
                           uint3 block);

}  // namespace hostgpu::detail
