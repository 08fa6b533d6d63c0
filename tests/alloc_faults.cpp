// Plain C++ (never compiled as CUDA): the replaced allocation functions are host code only.
#include "alloc_faults.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int> nothrow_countdown{0};
std::atomic<int> throwing_countdown{0};

// True when this call is the armed one. Only the thread that takes the count to zero fails.
bool hit(std::atomic<int>& countdown) {
  int k = countdown.load(std::memory_order_relaxed);
  while (k > 0) {
    if (countdown.compare_exchange_weak(k, k - 1, std::memory_order_relaxed)) return k == 1;
  }
  return false;
}

void* checked_malloc(std::size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

namespace vvtest {
void fail_nth_nothrow_new(int k) { nothrow_countdown.store(k > 0 ? k : 0); }
void fail_nth_throwing_new(int k) { throwing_countdown.store(k > 0 ? k : 0); }
}  // namespace vvtest

void* operator new(std::size_t n) {
  if (hit(throwing_countdown)) throw std::bad_alloc();
  return checked_malloc(n);
}
void* operator new[](std::size_t n) {
  if (hit(throwing_countdown)) throw std::bad_alloc();
  return checked_malloc(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return hit(nothrow_countdown) ? nullptr : std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return hit(nothrow_countdown) ? nullptr : std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
