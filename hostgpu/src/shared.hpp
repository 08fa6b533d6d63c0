// Guarded mode's shared memory: each region (a block's dynamic shared memory, a static __shared__
// variable of a prepared source) in pages of its own between two no-access pages, so that an
// access past its end faults, and canaries in the slack that alignment leaves, checked when a
// block ends.
#pragma once
#include "private.hpp"

#include <cstddef>
#include <cstdint>

#include "block.hpp"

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

// The guarded copy of one of this CPU thread's static shared variables that holds address: its
// start, size and name.
bool find_static_shared(uintptr_t address, uintptr_t* base, size_t* bytes, const char** name);

}  // namespace hostgpu::detail
