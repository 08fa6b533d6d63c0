#include "hostgpu/testing.hpp"

#include <algorithm>
#include <iterator>

#include "block.hpp"
#include "errors.hpp"
#include "hazards.hpp"
#include "pool.hpp"
#include "registry.hpp"
#include "watchdog.hpp"

namespace hostgpu::testing {

using detail::locked;
using detail::registry_t;

bool guarded() { return detail::guarded(); }

void set_device_count(int count) {
  locked([&](registry_t& r) { r.device_count = std::max(count, 1); });
}
void fail_nth_allocation(int k) {
  locked([&](registry_t& r) { r.fail_alloc_in = k > 0 ? k : 0; });
}
void fail_nth_copy(int k) {
  locked([&](registry_t& r) { r.fail_copy_in = k > 0 ? k : 0; });
}
void fail_nth_call(int k) {
  locked([&](registry_t& r) { r.fail_any_in = k > 0 ? k : 0; });
}
void set_memory_cap(size_t bytes) {
  locked([&](registry_t& r) { r.cap = bytes; });
}

cudaError_t malloc_aliased(void** ptr, size_t bytes, size_t window) {
  return detail::allocate_aliased(ptr, bytes, window);
}

void set_shuffle_seed(uint64_t seed) { detail::set_shuffle_seed(seed); }
uint64_t shuffle_seed() { return detail::shuffle_seed(); }
void set_compiled_kernels(bool on) { detail::set_compiled_kernels(on); }
bool compiled_kernels() { return detail::compiled_kernels(); }
uint64_t compiled_blocks() { return detail::compiled_blocks(); }
void set_block_window(uint64_t first, uint64_t count) { detail::set_block_window(first, count); }

void set_timeout(double seconds) { detail::set_watchdog_timeout(seconds); }
double timeout() { return detail::watchdog_timeout(); }

int device_of(const void* p) {
  return locked([&](registry_t& r) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    auto it = r.live.upper_bound(a);
    if (it == r.live.begin()) return -1;
    --it;
    return a - it->first < it->second.bytes ? it->second.device : -1;
  });
}

size_t invalid_frees() {
  return locked([](registry_t& r) { return r.invalid_frees; });
}
size_t live_allocations() {
  return locked([](registry_t& r) { return r.live.size(); });
}
size_t live_bytes() {
  return locked([](registry_t& r) { return r.live_bytes; });
}
size_t allocation_calls() {
  return locked([](registry_t& r) { return r.allocation_calls; });
}
size_t copy_calls() {
  return locked([](registry_t& r) { return r.copy_calls; });
}

size_t take_hazard_reports() { return detail::take_hazard_reports(); }

void reset() {
  locked([](registry_t& r) {
    r.device_count = 1;
    r.fail_alloc_in = r.fail_copy_in = r.fail_any_in = 0;
    r.cap = SIZE_MAX;
  });
  detail::reset_device();
  detail::set_block_window(0, 0);
  detail::forget_noted_pointers();
  detail::clear_errors();
}

}  // namespace hostgpu::testing
