// The device heap: the memory device code allocates with malloc and frees with free, which hostcu
// turns into hostgpu::device_malloc and device_free. It is the C library's memory; in guarded mode
// each live block is recorded, so that a checked access finds it as device memory (in this kernel
// or a later one), and a free of anything but a live block ends the grid. A GPU's heap is small and
// its blocks few: one map under one lock.
#pragma once
#include "private.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace hostgpu::detail {

struct heap_block {
  uintptr_t base = 0;
  size_t bytes = 0;
};

// Guarded mode: the live block that holds all of [a, a + size).
bool heap_holding(uintptr_t a, size_t size, heap_block* out);
// Guarded mode: the most recently freed of the last freed blocks that held a.
bool freed_heap_block(uintptr_t a, heap_block* out);
// Counts the frees of device heap blocks: a block found while it read n stays live while it reads n.
extern std::atomic<uint64_t> heap_frees;

}  // namespace hostgpu::detail
