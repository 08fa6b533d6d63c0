// Device memory: the registry of live allocations, the guard that makes guarded mode as strict as
// a GPU, and the runtime-wide settings that tests change (device count, faults, memory cap).
//
// Guarded mode (HOSTGPU_CHECK=1) gives every allocation a mapping of its own:
//
//   | gap page | head slack | allocation | tail slack | guard page |
//
// The allocation starts 256-byte aligned and ends within 255 bytes of a no-access guard page;
// both slacks hold a canary that is checked when a kernel ends and when the allocation is freed.
// The data pages are open only while a copy or a kernel runs. New allocations hold the
// uninitialised pattern, 0x7FFFA5A5 in every 32-bit word: NaN as float or double, a large wrong
// value as an integer.
#pragma once
#include "private.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#include "hostgpu/hostgpu.hpp"
#include "signal_safe.hpp"

namespace hostgpu::detail {

constexpr uint32_t uninitialised_word = 0x7FFFA5A5u;

// Fills bytes at p with the uninitialised pattern, each byte the one its address takes in a
// 32-bit word of it.
void fill_uninitialised(void* p, size_t bytes);
struct written_bytes;  // hazards.hpp

struct allocation {
  size_t bytes;
  int device;
  // Guarded mode: the allocation's own mapping and its data pages (which hold both slacks).
  uintptr_t map_base;
  size_t map_len;
  uintptr_t data_base;
  size_t data_len;
  int open_count;  // copies and kernels now allowed to touch it
  // Guarded mode: the bytes written since it was made (null: taken as written throughout).
  written_bytes* written = nullptr;
};

struct registry_t {
  std::mutex mutex;
  std::map<uintptr_t, allocation> live;
  std::map<uintptr_t, size_t> pinned;  // page-locked host memory and its size
  std::set<uintptr_t> registered;      // those of it the caller owns (cudaHostRegister)
  size_t live_bytes = 0;
  size_t reserved_bytes = 0;  // allocations under way, counted against the cap
  size_t cap = SIZE_MAX;
  size_t allocation_calls = 0;
  size_t copy_calls = 0;
  // Fault injection countdowns: 0 = disarmed, otherwise the number of calls until one fails.
  long fail_alloc_in = 0;
  long fail_copy_in = 0;
  long fail_any_in = 0;
  int device_count = 1;
  size_t invalid_frees = 0;
  bool guarded = false;
  int kernels_running = 0;
  written_bytes* retired_written = nullptr;  // of freed allocations, freed once no kernel runs
  registry_t();
};

// Never destroyed: the exit-time leak report and late frees from static destructors elsewhere
// must still find it.
registry_t& registry();

// Runs f on the registry under its mutex.
template <class F>
auto locked(F f) {
  registry_t& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return f(r);
}

bool guarded();
// HOSTGPU_CHECK=1 in the environment: what guarded() is, readable before the registry is made.
bool guarded_by_environment();

cudaError_t allocate(void** ptr, size_t bytes);
cudaError_t release(void* ptr);
// An allocation whose pages all show the same window of memory (tests of huge buffers).
cudaError_t allocate_aliased(void** ptr, size_t bytes, size_t window);
cudaError_t copy(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind);
cudaError_t fill(void* dst, int value, size_t bytes);
cudaError_t allocate_host(void** ptr, size_t bytes);
cudaError_t release_host(void* ptr);
cudaError_t register_host(void* ptr, size_t bytes);
cudaError_t unregister_host(void* ptr);
// Frees every live allocation made on device (cudaDeviceReset).
void release_device_allocations(int device);
// Bytes allocated now, and the most that may be (the cap, or the machine's memory).
void memory_info(size_t* live, size_t* limit);
// The machine's physical memory in bytes (0 when it cannot be read).
size_t machine_memory();

// True when p is null or lies inside a live allocation or pinned host memory, or at its end: what
// a kernel may be given.
bool valid_kernel_pointer(const void* p);
cudaError_t pointer_attributes(cudaPointerAttributes* attributes, const void* p);

// Guarded mode: opens every allocation to the kernel about to run, and closes them after it.
void open_for_kernel();
void close_after_kernel();

// Guarded mode: the bitmap of written bytes of the live allocation at base, or null.
written_bytes* written_bytes_of(uintptr_t base);
// Guarded mode, after a grid whose writes were not all seen: every live allocation is written.
void mark_live_allocations_written();

// Guarded mode: checks every canary; on damage prints one line naming the kernel, restores the
// canary and returns false. Call while a kernel has the allocations open.
bool canaries_intact(const char* kernel);

// Guarded mode's checked accesses: the live allocation or pinned host memory that holds all of
// [addr, addr + size), with its start, size and device (pinned: -1).
struct holding {
  uintptr_t base;
  size_t bytes;
  int device;
  bool pinned;
};
bool held(uintptr_t addr, size_t size, holding* out);
// Counts the frees of device and pinned memory: a holder found while it read n stays live while
// it reads n (a free racing with a kernel that uses its memory is the program's race).
extern std::atomic<uint64_t> frees_made;

// The live allocation nearest to addr (containing it, if one does). Async-signal-safe.
struct nearest {
  uintptr_t base;
  size_t bytes;
  int device;
};
bool nearest_allocation(uintptr_t addr, nearest* out);
// The same, when it lies within 1 MiB of addr: an address describe_address names by it.
bool near_allocation(uintptr_t addr, nearest* out);
// Appends where addr lies: "offset N of device allocation B (n bytes, device d)", relative to the
// nearest live allocation, or "outside every device allocation" when none is within 1 MiB, or
// "a null pointer". Async-signal-safe.
void describe_address(signal_safe_line& line, uintptr_t addr);
// True when addr lies in the mapping of a live guarded allocation. Async-signal-safe.
bool in_guarded_mapping(uintptr_t addr);
// Guarded mode: true when addr lies in the addresses of a freed allocation that stay reserved,
// with that allocation's start and size.
bool freed_allocation(uintptr_t addr, uintptr_t* base, size_t* bytes);

int device_count();

}  // namespace hostgpu::detail
