// Streams, events, memset, device properties and pinned host memory.
#include "support.hpp"

namespace {

using namespace hostgpu_test;

TEST_F(HostGpu, StreamEventAndPinnedMemoryMisuseIsRefused) {
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  ASSERT_EQ(cudaStreamDestroy(s), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(s), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaStreamSynchronize(s), cudaErrorInvalidResourceHandle);
  cudaEvent_t a = nullptr, b = nullptr;
  ASSERT_EQ(cudaEventCreate(&a), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&b), cudaSuccess);
  float ms = 0;
  ASSERT_EQ(cudaEventRecord(a), cudaSuccess);
  EXPECT_EQ(cudaEventElapsedTime(&ms, a, b), cudaErrorInvalidResourceHandle);  // b never recorded
  EXPECT_EQ(cudaEventDestroy(a), cudaSuccess);
  EXPECT_EQ(cudaEventDestroy(b), cudaSuccess);
  EXPECT_EQ(cudaEventDestroy(a), cudaErrorInvalidResourceHandle);
  int on_stack = 0;
  EXPECT_EQ(cudaFreeHost(&on_stack), cudaErrorInvalidValue);
  device_array<int> d(4);
  EXPECT_EQ(cudaMemset(d.ptr + 2, 0, 3 * sizeof(int)), cudaErrorInvalidValue);  // past the end
  cudaDeviceProp prop;
  EXPECT_EQ(cudaGetDeviceProperties(&prop, 1), cudaErrorInvalidDevice);
  cudaGetLastError();
}

TEST_F(HostGpuStrict, PinnedHostMemoryMayBeGivenToAKernel) {
  int* pinned = nullptr;
  ASSERT_EQ(cudaMallocHost(&pinned, 64 * sizeof(int)), cudaSuccess);
  hostgpu::launch(index_kf, dim3(2), dim3(32))(reinterpret_cast<unsigned*>(pinned));
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(unsigned(pinned[33]), 2000000u + 1000u + 1u);
  EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
}

}  // namespace
