#include "vuvuvera3/testing.hpp"
#include "vuvuvera3/zodez_cudafunctions.hpp"

#include <atomic>
#include <cstdio>

namespace vevorez {

int cuda_errortrap(const char* label) {
  const cudaError_t err = cudaGetLastError();
  if (err == cudaSuccess) return 0;
  printf("%s :%s\n", label, cudaGetErrorString(err));
  return 1;
}

namespace {
std::atomic<bool> host_order{!VUVUVERA3_BACKEND_CUDA};
}  // namespace

void cuda_set_host_order(bool on) { host_order.store(on && !VUVUVERA3_BACKEND_CUDA, std::memory_order_relaxed); }
bool cuda_host_order() { return host_order.load(std::memory_order_relaxed); }

}  // namespace vevorez
