// The device heap in a prepared source: hostcu turns a kernel's malloc and free into hostgpu's,
// whose blocks guarded mode knows as device memory, and a second free is named by its source line.
#include "support.hpp"

#include <gmock/gmock.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace hostgpu_test;
using hostgpu::detail::access_kind;

// Each thread allocates n floats, fills and sums them through checked accesses and frees them;
// with free_again, thread 1 of block 0 frees its block a second time.
__global__ void heap_sum_kf(int n, bool free_again, float* out) {
  float* const p = static_cast<float*>(malloc(n * sizeof(float)));
  for (int k = 0; k < n; ++k) hostgpu::checked_access<access_kind::write>(p[k], __FILE__, __LINE__) = float(k);
  float sum = 0;
  for (int k = 0; k < n; ++k) sum += hostgpu::checked_access<access_kind::read>(p[k], __FILE__, __LINE__);
  free(p);
  if (free_again && blockIdx.x == 0 && threadIdx.x == 1) free(p);
  out[blockIdx.x * blockDim.x + threadIdx.x] = sum;
}

TEST_F(HostGpu, APreparedKernelsMallocAndFreeAreTheDeviceHeaps) {
  device_array<float> out(8);
  ::testing::internal::CaptureStderr();
  heap_sum_kf<<<2, 4>>>(8, false, out.ptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  for (float v : out.to_host()) EXPECT_EQ(v, 28.0f);
  if (!hostgpu::testing::guarded()) return;  // outside guarded mode a second free is the C library's
  ::testing::internal::CaptureStderr();
  heap_sum_kf<<<2, 4>>>(8, true, out.ptr);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::MatchesRegex("hostgpu: kernel heap_sum_kf made an invalid free of 0x[0-9a-f]+, a freed device "
                                      "heap block 0x[0-9a-f]+ of 32 bytes, in thread \\(1, 0, 0\\) of block \\(0, 0, "
                                      "0\\) at .*device_heap_test.cu:24( \\(HOSTGPU_SHUFFLE=[0-9]+\\))?\n"));
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
  hostgpu::testing::reset();
}

}  // namespace
