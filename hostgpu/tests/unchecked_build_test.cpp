// A program built with HOSTGPU_NO_ACCESS_CHECKS: its wrapped accesses are plain ones, not judged
// even in guarded mode, so a kernel's store into host memory succeeds, and the pointer is named at
// the grid's end, as an unprepared kernel's is. Says "ok" when the store was made.
#include <cstdio>

#include "hostgpu/hostgpu.hpp"

namespace {

static_assert(!hostgpu::detail::checking_accesses(), "the test is constant in such a build");

__global__ void store_kf(int* p) {
  hostgpu::checked_kernel();
  hostgpu::checked_access<hostgpu::detail::access_kind::write>(p[threadIdx.x], __FILE__, __LINE__) = 7;
}

}  // namespace

int main() {
  int host[4] = {};
  hostgpu::launch(store_kf, dim3(1), dim3(4))(host);
  const cudaError_t e = cudaDeviceSynchronize();
  if (e != cudaSuccess || host[3] != 7) {
    std::printf("unchecked build: %s, host[3] = %d\n", cudaGetErrorName(e), host[3]);
    return 1;
  }
  std::printf("unchecked build: ok\n");
  return 0;
}
