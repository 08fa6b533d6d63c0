// Streams, events, memset, device properties and pinned host memory.
#include "support.hpp"

namespace {

using namespace hostgpu_test;

// Each refused call gets a real handle or address that is wrong in one respect, so the exact error
// code shows which check answered. Whatever is created here must also be released here, because
// the fixture's TearDown compares the live allocation count with the one taken in SetUp.
TEST_F(HostGpu, StreamEventAndPinnedMemoryMisuseIsRefused) {
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  ASSERT_EQ(cudaStreamDestroy(s), cudaSuccess);
  // Destroy takes the handle by value, so s still holds the old non-null value and these calls
  // test a stale handle, not a null one.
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
  // d holds 4 ints, so 2 remain from d.ptr + 2: 8 bytes, against the 12 asked for.
  EXPECT_EQ(cudaMemset(d.ptr + 2, 0, 3 * sizeof(int)), cudaErrorInvalidValue);  // past the end
  cudaDeviceProp prop;
  EXPECT_EQ(cudaGetDeviceProperties(&prop, 1), cudaErrorInvalidDevice);
  // Reading the last error also resets it, so the failures provoked above do not linger.
  cudaGetLastError();
}

TEST_F(HostGpuStrict, PinnedHostMemoryMayBeGivenToAKernel) {
  int* pinned = nullptr;
  ASSERT_EQ(cudaMallocHost(&pinned, 64 * sizeof(int)), cudaSuccess);
  // 2 blocks of 32 threads write one element each, filling exactly the 64 ints allocated.
  hostgpu::launch(index_kf, dim3(2), dim3(32))(reinterpret_cast<unsigned*>(pinned));
  // A launch may return before the kernel ends, and the host reads pinned directly with no copy to
  // wait on, so this must come first.
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  // Element 33 is 1 * 32 + 1, block 1 and thread 1, in a grid of 2 blocks: 2001001.
  EXPECT_EQ(unsigned(pinned[33]), 2000000u + 1000u + 1u);
  EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
}

// The calls classic programs make to learn about the device and to make streams and events with
// flags: each answers as the runtime does, and refuses what it refuses.
TEST_F(HostGpu, DeviceAttributesErrorNamesAndFlaggedHandles) {
  cudaDeviceProp p;
  ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
  struct attribute_case {
    cudaDeviceAttr attr;
    int expected;
  };
  // Rows that take their value from p check that both queries agree; the others pin constants.
  const attribute_case attributes[] = {
      {cudaDevAttrMaxThreadsPerBlock, 1024},
      {cudaDevAttrMaxBlockDimZ, 64},
      {cudaDevAttrMaxGridDimX, 0x7FFFFFFF},
      {cudaDevAttrWarpSize, 32},
      {cudaDevAttrMultiProcessorCount, p.multiProcessorCount},
      {cudaDevAttrCanMapHostMemory, 1},
      {cudaDevAttrComputeMode, cudaComputeModeDefault},
      {cudaDevAttrComputeCapabilityMajor, p.major},
      {cudaDevAttrMaxSharedMemoryPerBlock, int(p.sharedMemPerBlock)},
  };
  for (const auto& a : attributes) {
    // No constant in the table is -1, so a call that reports success without writing a value shows
    // up.
    int value = -1;
    EXPECT_EQ(cudaDeviceGetAttribute(&value, a.attr, 0), cudaSuccess) << a.attr;
    EXPECT_EQ(value, a.expected) << a.attr;
  }
  int value = 0;
  EXPECT_EQ(cudaDeviceGetAttribute(&value, cudaDevAttrWarpSize, 1), cudaErrorInvalidDevice);
  // Device 0 is valid here, so only the attribute can cause the refusal.
  EXPECT_EQ(cudaDeviceGetAttribute(&value, static_cast<cudaDeviceAttr>(9999), 0), cudaErrorInvalidValue);
  EXPECT_STREQ(cudaGetErrorName(cudaErrorInvalidValue), "cudaErrorInvalidValue");
  EXPECT_STREQ(cudaGetErrorName(cudaErrorLaunchTimeout), "cudaErrorLaunchTimeout");
  EXPECT_STREQ(cudaGetErrorName(static_cast<cudaError_t>(12345)), "cudaErrorUnknown");

  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  EXPECT_EQ(cudaStreamQuery(stream), cudaSuccess);
  cudaEvent_t event = nullptr;
  ASSERT_EQ(cudaEventCreateWithFlags(&event, cudaEventDisableTiming), cudaSuccess);
  EXPECT_EQ(cudaEventRecord(event, stream), cudaSuccess);
  // Nothing was launched on the stream, so the recorded event has no work to wait for.
  EXPECT_EQ(cudaEventQuery(event), cudaSuccess);
  EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
  EXPECT_EQ(cudaEventQuery(event), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  EXPECT_EQ(cudaStreamQuery(stream), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaStreamCreateWithFlags(&stream, 0x80), cudaErrorInvalidValue);
  EXPECT_EQ(cudaSetDeviceFlags(cudaDeviceMapHost | cudaDeviceScheduleBlockingSync), cudaSuccess);
  EXPECT_EQ(cudaSetDeviceFlags(0x1000), cudaErrorInvalidValue);
  cudaGetLastError();
}

}  // namespace
