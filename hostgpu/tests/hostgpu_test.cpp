#include "hostgpu/hostgpu.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

class HostGpu : public ::testing::Test {
 protected:
  void SetUp() override {
    hostgpu::testing::reset();
    live_at_start_ = hostgpu::testing::live_allocations();
  }
  void TearDown() override {
    hostgpu::testing::reset();
    EXPECT_EQ(hostgpu::testing::live_allocations(), live_at_start_);
  }
  size_t live_at_start_ = 0;
};

// Each kernel thread counts its (block, thread) visit in a host array sized to the grid.
__global__ void count_visits_kf(std::atomic<int>* visits, unsigned threads_per_block) {
  const uint64_t block = blockIdx.x + uint64_t(gridDim.x) * (blockIdx.y + uint64_t(gridDim.y) * blockIdx.z);
  const uint64_t thread = threadIdx.x + uint64_t(blockDim.x) * (threadIdx.y + uint64_t(blockDim.y) * threadIdx.z);
  visits[block * threads_per_block + thread].fetch_add(1);
}

struct grid_case {
  dim3 grid, block;
};

TEST_F(HostGpu, EveryBlockThreadPairRunsExactlyOnce) {
  const grid_case cases[] = {
      {dim3(1), dim3(1)},         {dim3(1), dim3(128)},      {dim3(7), dim3(1)},
      {dim3(129), dim3(128)},     {dim3(3, 4, 2), dim3(5, 3, 2)}, {dim3(1000), dim3(3)},
      {dim3(2), dim3(1024)},
  };
  for (const auto& c : cases) {
    const unsigned tpb = c.block.x * c.block.y * c.block.z;
    const size_t n = size_t(c.grid.x) * c.grid.y * c.grid.z * tpb;
    std::vector<std::atomic<int>> visits(n);
    hostgpu::launch(count_visits_kf, c.grid, c.block)(visits.data(), tpb);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(visits[i].load(), 1) << "slot " << i << " grid.x " << c.grid.x;
  }
}

__global__ void mark_kf(int* flag) { *flag = 1; }

TEST_F(HostGpu, InvalidConfigurationDoesNotRunTheKernel) {
  const grid_case cases[] = {
      {dim3(0), dim3(1)},      {dim3(1), dim3(0)},    {dim3(1), dim3(1025)},
      {dim3(1), dim3(512, 2, 2)}, {dim3(unsigned(-1)), dim3(1)}, {dim3(1), dim3(unsigned(-5))},
      {dim3(1), dim3(1, 1, 65)},
  };
  for (const auto& c : cases) {
    int flag = 0;
    hostgpu::launch(mark_kf, c.grid, c.block)(&flag);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  }
}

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
      {d, src, 17, cudaMemcpyHostToDevice},     {d + 8, src, 9, cudaMemcpyHostToDevice},
      {d - 1, src, 2, cudaMemcpyHostToDevice},  {back, d, 17, cudaMemcpyDeviceToHost},
      {back, d + 15, 2, cudaMemcpyDeviceToHost}, {back, src, 4, cudaMemcpyDeviceToHost},
      {src, d, 4, cudaMemcpyHostToDevice},      {d, src, 4, cudaMemcpyKind(7)},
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

// Every block waits until all blocks have started: this only finishes if they run at once.
__global__ void rendezvous_kf(std::atomic<int>* arrived, int expected, std::atomic<int>* met) {
  arrived->fetch_add(1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (arrived->load() < expected && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  if (arrived->load() >= expected) met->fetch_add(1);
}

TEST_F(HostGpu, PoolRunsBlocksInParallel) {
  const int n = hostgpu::pool_size();
  if (n < 2) GTEST_SKIP() << "one hardware thread: nothing can run in parallel";
  std::atomic<int> arrived{0}, met{0};
  hostgpu::launch(rendezvous_kf, dim3(n), dim3(1))(&arrived, n, &met);
  EXPECT_EQ(met.load(), n);
}

TEST_F(HostGpu, LaunchesFromSeveralHostThreadsAllComplete) {
  std::vector<std::thread> hosts;
  std::vector<std::vector<std::atomic<int>>> visits(4);
  for (auto& v : visits) v = std::vector<std::atomic<int>>(64 * 8);
  for (int h = 0; h < 4; ++h)
    hosts.emplace_back([&, h] {
      for (int rep = 0; rep < 20; ++rep) hostgpu::launch(count_visits_kf, dim3(64), dim3(8))(visits[h].data(), 8u);
    });
  for (auto& t : hosts) t.join();
  for (auto& v : visits)
    for (auto& x : v) ASSERT_EQ(x.load(), 20);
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

__global__ void index_kf(unsigned* out) {
  out[blockIdx.x * blockDim.x + threadIdx.x] = gridDim.x * 1000000u + blockIdx.x * 1000u + threadIdx.x;
}

TEST_F(HostGpu, IndexVariablesSeenByKernels) {
  std::vector<unsigned> out(6 * 4);
  hostgpu::launch(index_kf, dim3(6), dim3(4))(out.data());
  for (unsigned b = 0; b < 6; ++b)
    for (unsigned t = 0; t < 4; ++t) EXPECT_EQ(out[b * 4 + t], 6000000u + b * 1000u + t);
}

}  // namespace

namespace {

__global__ void read_kf(const float* d, float* out) { *out = d[3]; }

// Run with HOSTGPU_CHECK=1, as CTest does: device memory is closed to host code.
TEST(HostGpuGuarded, HostReadOfDeviceMemoryDiesNamingTheAllocation) {
  if (!hostgpu::testing::guarded()) GTEST_SKIP() << "HOSTGPU_CHECK=1 is not set";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  float* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 64 * sizeof(float)), cudaSuccess);
  const float values[64] = {0, 1, 2, 3.5f};
  ASSERT_EQ(cudaMemcpy(d, values, sizeof values, cudaMemcpyHostToDevice), cudaSuccess);
  // Copies and kernels may touch it ...
  float back = 0, from_kernel = 0;
  ASSERT_EQ(cudaMemcpy(&back, d + 3, sizeof back, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(back, 3.5f);
  hostgpu::launch(read_kf, dim3(1), dim3(1))(d, &from_kernel);
  EXPECT_EQ(from_kernel, 3.5f);
  // ... host code may not, before or after them.
  EXPECT_DEATH(
      {
        volatile float x = d[3];
        (void)x;
      },
      "host code touched device allocation 0x[0-9a-f]+ \\(256 bytes, device 0\\)");
  EXPECT_DEATH({ d[0] = 1.0f; }, "host code touched device allocation");
  cudaFree(d);
}

TEST(HostGpuGuarded, AllocationsMadeWhileAKernelRunsAreOpenToIt) {
  if (!hostgpu::testing::guarded()) GTEST_SKIP() << "HOSTGPU_CHECK=1 is not set";
  // A kernel that allocates is not offered; a second host thread allocating during a launch is.
  std::atomic<bool> started{false}, done{false};
  float* fresh = nullptr;
  std::thread other([&] {
    while (!started.load()) std::this_thread::yield();
    cudaMalloc(&fresh, sizeof(float));
    done.store(true);
  });
  struct ctx_t {
    std::atomic<bool>* started;
    std::atomic<bool>* done;
    float** fresh;
  } ctx{&started, &done, &fresh};
  hostgpu::run_grid(dim3(1), dim3(1), [](const void* p) {
    const ctx_t* c = static_cast<const ctx_t*>(p);
    c->started->store(true);
    while (!c->done->load()) std::this_thread::yield();
    **c->fresh = 2.0f;  // writable while this kernel runs
  }, &ctx);
  other.join();
  float back = 0;
  EXPECT_EQ(cudaMemcpy(&back, fresh, sizeof back, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(back, 2.0f);
  cudaFree(fresh);
}

TEST(HostGpuGuarded, AllocationsLeftAtExitAreReportedAndFailTheProcess) {
  if (!hostgpu::testing::guarded()) GTEST_SKIP() << "HOSTGPU_CHECK=1 is not set";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        void* p = nullptr;
        cudaMalloc(&p, 1000);
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "hostgpu: 1 device allocation\\(s\\) never freed, 1000 bytes: 0x[0-9a-f]+/1000");
}

TEST(HostGpuGuarded, InvalidFreesAreCounted) {
  const size_t before = hostgpu::testing::invalid_frees();
  int x = 0;
  cudaFree(&x);
  cudaGetLastError();
  EXPECT_EQ(hostgpu::testing::invalid_frees(), before + 1);
}

}  // namespace
