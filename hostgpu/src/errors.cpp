#include "errors.hpp"

#include <atomic>

#include "registry.hpp"

namespace hostgpu::detail {
namespace {

thread_local cudaError_t pending_error = cudaSuccess;
thread_local int selected_device = 0;
std::atomic<int> sticky_error{cudaSuccess};

}  // namespace

cudaError_t fail(cudaError_t code) {
  pending_error = code;
  return code;
}

cudaError_t peek_pending() {
  const int sticky = sticky_error.load(std::memory_order_acquire);
  return sticky != cudaSuccess ? static_cast<cudaError_t>(sticky) : pending_error;
}

cudaError_t take_pending() {
  const cudaError_t e = peek_pending();
  pending_error = cudaSuccess;
  return e;
}

bool set_sticky(cudaError_t code) {
  int expected = cudaSuccess;
  return sticky_error.compare_exchange_strong(expected, code, std::memory_order_acq_rel);
}

cudaError_t sticky_check() {
  const int sticky = sticky_error.load(std::memory_order_acquire);
  return sticky == cudaSuccess ? cudaSuccess : fail(static_cast<cudaError_t>(sticky));
}

void clear_errors() {
  sticky_error.store(cudaSuccess, std::memory_order_release);
  pending_error = cudaSuccess;
}

int current_device() { return selected_device < device_count() ? selected_device : 0; }
void select_device(int device) { selected_device = device; }
void reset_device() { selected_device = 0; }

// The calling thread's own pending error is set aside, not the sticky one, which every call sees.
cudaError_t begin_launch_status() {
  const cudaError_t before = pending_error;
  pending_error = cudaSuccess;
  return before;
}

cudaError_t end_launch_status(cudaError_t before) {
  const cudaError_t e = peek_pending();
  if (pending_error == cudaSuccess) pending_error = before;
  return e;
}

}  // namespace hostgpu::detail
