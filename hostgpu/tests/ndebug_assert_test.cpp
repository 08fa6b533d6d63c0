// A kernel's failing assert() compiled with NDEBUG, which turns it off as on a GPU.
#define NDEBUG 1
#include <cassert>

#include "hostgpu/hostgpu.hpp"

namespace {
__global__ void failing_assert_kf(int* out) {
  assert(threadIdx.x == 1000);
  out[threadIdx.x] = 2;
}
}  // namespace

extern "C" int ndebug_assert_launch(int* out) {
  hostgpu::launch(failing_assert_kf, dim3(1), dim3(64))(out);
  return cudaDeviceSynchronize();
}
