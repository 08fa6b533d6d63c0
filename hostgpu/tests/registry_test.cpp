// The registry of device memory and the runtime's calls on it: frees, copies, pending errors,
// fault injection, the memory cap and the devices.
#include "support.hpp"

#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace hostgpu_test;

TEST_F(HostGpu, ErrorsStayPendingUntilReadAndAreReadOnce) {
  EXPECT_EQ(cudaFree(reinterpret_cast<void*>(0x1000)), cudaErrorInvalidDevicePointer);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidDevicePointer);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevicePointer);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(HostGpu, PendingErrorBelongsToTheCallingThread) {
  EXPECT_EQ(cudaSetDevice(7), cudaErrorInvalidDevice);
  cudaError_t other = cudaErrorInvalidValue;
  std::thread([&] { other = cudaGetLastError(); }).join();
  EXPECT_EQ(other, cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
}

TEST_F(HostGpu, FreeOfUnknownOrFreedPointerFailsAndNullIsNoOp) {
  void* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 100), cudaSuccess);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 256, 0u);
  EXPECT_EQ(cudaFree(static_cast<char*>(p) + 1), cudaErrorInvalidDevicePointer);
  EXPECT_EQ(cudaFree(p), cudaSuccess);
  EXPECT_EQ(cudaFree(p), cudaErrorInvalidDevicePointer);
  int on_host = 0;
  EXPECT_EQ(cudaFree(&on_host), cudaErrorInvalidDevicePointer);
  EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
  cudaGetLastError();
}

TEST_F(HostGpu, CopiesRoundTripAndOutOfBoundsCopiesChangeNothing) {
  char* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 16), cudaSuccess);
  char src[32], back[32];
  for (int i = 0; i < 32; ++i) src[i] = char(i + 1);
  ASSERT_EQ(cudaMemcpy(d, src, 16, cudaMemcpyHostToDevice), cudaSuccess);

  struct bad_copy {
    void* dst;
    const void* src;
    size_t bytes;
    cudaMemcpyKind kind;
  };
  const bad_copy bad[] = {
      {d, src, 17, cudaMemcpyHostToDevice},      {d + 8, src, 9, cudaMemcpyHostToDevice},
      {d - 1, src, 2, cudaMemcpyHostToDevice},   {back, d, 17, cudaMemcpyDeviceToHost},
      {back, d + 15, 2, cudaMemcpyDeviceToHost}, {back, src, 4, cudaMemcpyDeviceToHost},
      {src, d, 4, cudaMemcpyHostToDevice},       {d, src, 4, cudaMemcpyKind(7)},
      {d, nullptr, 4, cudaMemcpyHostToDevice},
  };
  std::memset(back, 0, sizeof back);
  for (const auto& b : bad) {
    EXPECT_NE(cudaMemcpy(b.dst, b.src, b.bytes, b.kind), cudaSuccess);
    EXPECT_NE(cudaGetLastError(), cudaSuccess);
  }
  for (int i = 0; i < 32; ++i) EXPECT_EQ(back[i], 0);
  ASSERT_EQ(cudaMemcpy(back, d, 16, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(std::memcmp(back, src, 16), 0);
  EXPECT_EQ(cudaMemcpy(back, d + 15, 1, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(back[0], 16);
  cudaFree(d);
}

TEST_F(HostGpu, ZeroByteAllocationSucceedsWithNoStorage) {
  void* p = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(cudaMalloc(&p, 0), cudaSuccess);
  EXPECT_EQ(p, nullptr);
}

TEST_F(HostGpu, FaultInjectionHitsExactlyTheKthCall) {
  for (int k = 1; k <= 4; ++k) {
    hostgpu::testing::fail_nth_allocation(k);
    std::vector<void*> ptrs;
    for (int i = 1; i <= 5; ++i) {
      void* p = nullptr;
      const cudaError_t e = cudaMalloc(&p, 8);
      EXPECT_EQ(e == cudaSuccess, i != k) << "k=" << k << " i=" << i;
      if (e == cudaSuccess) ptrs.push_back(p);
    }
    for (void* p : ptrs) cudaFree(p);
    cudaGetLastError();
  }
  void* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 8), cudaSuccess);
  char h[8] = {};
  hostgpu::testing::fail_nth_copy(2);
  EXPECT_EQ(cudaMemcpy(d, h, 8, cudaMemcpyHostToDevice), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(d, h, 8, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemcpy(d, h, 8, cudaMemcpyHostToDevice), cudaSuccess);

  hostgpu::testing::fail_nth_call(2);  // allocations and copies counted together
  void* e = nullptr;
  EXPECT_EQ(cudaMemcpy(d, h, 8, cudaMemcpyHostToDevice), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&e, 8), cudaErrorMemoryAllocation);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(cudaMemcpy(d, h, 8, cudaMemcpyHostToDevice), cudaSuccess);
  cudaFree(d);
  cudaGetLastError();
}

TEST_F(HostGpu, MemoryCapLimitsLiveBytes) {
  hostgpu::testing::set_memory_cap(hostgpu::testing::live_bytes() + 1000);
  void *a = nullptr, *b = nullptr;
  EXPECT_EQ(cudaMalloc(&a, 600), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&b, 600), cudaErrorMemoryAllocation);
  cudaFree(a);
  EXPECT_EQ(cudaMalloc(&b, 600), cudaSuccess);
  cudaFree(b);
  cudaGetLastError();
}

TEST_F(HostGpu, DeviceCountHookAndSelection) {
  int dev = -1, count = 0;
  EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(cudaSetDevice(1), cudaErrorInvalidDevice);
  cudaGetLastError();
  hostgpu::testing::set_device_count(2);
  EXPECT_EQ(cudaSetDevice(1), cudaSuccess);
  EXPECT_EQ(cudaGetDevice(&dev), cudaSuccess);
  EXPECT_EQ(dev, 1);
  EXPECT_EQ(cudaSetDevice(-1), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaGetDevice(&dev), cudaSuccess);
  EXPECT_EQ(dev, 1);
  cudaGetLastError();
}

TEST_F(HostGpu, PointerAttributesTellDeviceFromPinnedFromPlainHostMemory) {
  hostgpu::testing::set_device_count(2);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  device_array<float> d(64);
  float* pinned = nullptr;
  ASSERT_EQ(cudaMallocHost(&pinned, 16 * sizeof(float)), cudaSuccess);
  float on_stack[4] = {};
  struct pointer_case {
    const char* name;
    const void* p;
    cudaMemoryType type;
    int device;
  };
  const pointer_case cases[] = {
      {"device, first element", d.ptr, cudaMemoryTypeDevice, 1},
      {"device, inside", d.ptr + 63, cudaMemoryTypeDevice, 1},
      {"pinned", pinned + 3, cudaMemoryTypeHost, 1},
      {"the stack", on_stack, cudaMemoryTypeUnregistered, -2},
      {"null", nullptr, cudaMemoryTypeUnregistered, -2},
  };
  for (const auto& c : cases) {
    cudaPointerAttributes a{};
    ASSERT_EQ(cudaPointerGetAttributes(&a, c.p), cudaSuccess) << c.name;
    EXPECT_EQ(a.type, c.type) << c.name;
    EXPECT_EQ(a.device, c.device) << c.name;
    EXPECT_EQ(a.devicePointer, c.type == cudaMemoryTypeUnregistered ? nullptr : c.p) << c.name;
    EXPECT_EQ(a.hostPointer, c.type == cudaMemoryTypeDevice ? nullptr : c.p) << c.name;
  }
  EXPECT_EQ(cudaPointerGetAttributes(nullptr, d.ptr), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
}

TEST_F(HostGpu, DeviceOfAnAllocationIsTheDeviceReported) {
  hostgpu::testing::set_device_count(2);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  hostgpu::testing::set_device_count(1);  // device 1 is gone: the thread works on device 0
  int dev = -1;
  EXPECT_EQ(cudaGetDevice(&dev), cudaSuccess);
  EXPECT_EQ(dev, 0);
  device_array<int> d(4);
  EXPECT_EQ(hostgpu::testing::device_of(d.ptr), 0);
}

}  // namespace
