/*
 * Tests a runtime that executes CUDA-style kernels on host CPU threads, driving it through the
 * cuda* calls, hostgpu::launch and the hooks in hostgpu::testing. A typical test allocates device
 * memory, launches a small kernel that leaves evidence in it, copies the result back and compares
 * it with values worked out from the grid and block sizes. Injected faults, device count and
 * errors are runtime state that outlives a test, so the HostGpu fixture resets the runtime before
 * and after each of its tests. Tests of guarded mode skip themselves when it is off, and the
 * HostGpuUnguarded ones skip when it is on. Cases that end the process run in a death-test child,
 * so the parent can check the message or exit code.
 */
#include "hostgpu/testing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

// n device values set from host ones, read back with to_host(); freed by the destructor.
template <class T>
struct device_array {
  T* ptr = nullptr;
  size_t n;
  // Fills the memory through a host vector because fresh device memory has no useful content;
  // counters rely on the default T() being 0. The checks are EXPECT and not ASSERT since a
  // constructor cannot use the fatal form, so a failed allocation is recorded and construction
  // goes on.
  explicit device_array(size_t count, T value = T()) : n(count) {
    const std::vector<T> init(n, value);
    EXPECT_EQ(cudaMalloc(&ptr, n * sizeof(T)), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(ptr, init.data(), n * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
  }
  ~device_array() { cudaFree(ptr); }
  std::vector<T> to_host() const {
    std::vector<T> out(n);
    EXPECT_EQ(cudaMemcpy(out.data(), ptr, n * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    return out;
  }
};

// Returns the value before the addition, so adding 0 is an atomic read. Relaxed order is enough
// because the kernels need only a correct count, not an ordering of other memory around it.
int atomic_add(int* p, int v) { return __atomic_fetch_add(p, v, __ATOMIC_RELAXED); }

class HostGpu : public ::testing::Test {
 protected:
  void SetUp() override {
    hostgpu::testing::reset();
    // Taken after the reset and compared again in TearDown. As reset() leaves allocations alone, a
    // test body must free whatever it allocates; device_array locals are already destroyed by the
    // time TearDown runs.
    live_at_start_ = hostgpu::testing::live_allocations();
  }
  void TearDown() override {
    hostgpu::testing::reset();
    EXPECT_EQ(hostgpu::testing::live_allocations(), live_at_start_);
  }
  // Stays 0 when a derived SetUp skips before calling this one. gtest still runs TearDown then,
  // which in that case expects no live allocations at all.
  size_t live_at_start_ = 0;
};

// Each kernel thread counts its (block, thread) visit in a host array sized to the grid.
__global__ void count_visits_kf(int* visits, unsigned threads_per_block) {
  // Flattens the indices with x running fastest; the casts widen to 64 bits before multiplying. In
  // a grid of (3, 4, 2), block (2, 1, 1) is 2 + 3 * (1 + 4 * 1) = 17, and in a block of (5, 3, 2),
  // thread (4, 2, 1) is 4 + 5 * (2 + 3 * 1) = 29, which gives slot 17 * 30 + 29 = 539.
  const uint64_t block = blockIdx.x + uint64_t(gridDim.x) * (blockIdx.y + uint64_t(gridDim.y) * blockIdx.z);
  const uint64_t thread = threadIdx.x + uint64_t(blockDim.x) * (threadIdx.y + uint64_t(blockDim.y) * threadIdx.z);
  atomic_add(&visits[block * threads_per_block + thread], 1);
}

struct grid_case {
  dim3 grid, block;
};

TEST_F(HostGpu, EveryBlockThreadPairRunsExactlyOnce) {
  const grid_case cases[] = {
      {dim3(1), dim3(1)},     {dim3(1), dim3(128)},           {dim3(7), dim3(1)},
      {dim3(129), dim3(128)}, {dim3(3, 4, 2), dim3(5, 3, 2)}, {dim3(1000), dim3(3)},
      {dim3(2), dim3(1024)},
  };
  for (const auto& c : cases) {
    const unsigned tpb = c.block.x * c.block.y * c.block.z;
    // One slot for each (block, thread) pair and none spare: a pair that was skipped leaves a 0
    // and one that ran twice leaves a 2.
    const size_t n = size_t(c.grid.x) * c.grid.y * c.grid.z * tpb;
    device_array<int> visits(n);
    hostgpu::launch(count_visits_kf, c.grid, c.block)(visits.ptr, tpb);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<int> seen = visits.to_host();
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(seen[i], 1) << "slot " << i << " grid.x " << c.grid.x;
  }
}

__global__ void mark_kf(int* flag) { *flag = 1; }

TEST_F(HostGpu, InvalidConfigurationDoesNotRunTheKernel) {
  // Each case breaks one limit. 1025 is one above the 1024 threads accepted in the test before,
  // 512 * 2 * 2 = 2048 is too many although no single dimension is, and (1, 1, 65) has few threads
  // but too large a z. The negative values wrap to about 4.29 billion, as a miscomputed size
  // would.
  const grid_case cases[] = {
      {dim3(0), dim3(1)},
      {dim3(1), dim3(0)},
      {dim3(1), dim3(1025)},
      {dim3(1), dim3(512, 2, 2)},
      {dim3(unsigned(-1)), dim3(1)},
      {dim3(1), dim3(unsigned(-5))},
      {dim3(1), dim3(1, 1, 65)},
  };
  for (const auto& c : cases) {
    device_array<int> flag(1);
    hostgpu::launch(mark_kf, c.grid, c.block)(flag.ptr);
    EXPECT_EQ(flag.to_host()[0], 0);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    // The first read cleared the error, so this one must succeed, and the next case starts with
    // nothing pending.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  }
}

TEST_F(HostGpu, ErrorsStayPendingUntilReadAndAreReadOnce) {
  EXPECT_EQ(cudaFree(reinterpret_cast<void*>(0x1000)), cudaErrorInvalidDevicePointer);
  // A synchronise that succeeds must neither return the older error nor clear it. The peek then
  // leaves it pending, the first cudaGetLastError takes it and the second finds nothing.
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidDevicePointer);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevicePointer);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(HostGpu, PendingErrorBelongsToTheCallingThread) {
  EXPECT_EQ(cudaSetDevice(7), cudaErrorInvalidDevice);
  // Starts as an error so that the comparison with cudaSuccess holds only if the other thread
  // really stored its own, empty error state here.
  cudaError_t other = cudaErrorInvalidValue;
  std::thread([&] { other = cudaGetLastError(); }).join();
  EXPECT_EQ(other, cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
}

TEST_F(HostGpu, FreeOfUnknownOrFreedPointerFailsAndNullIsNoOp) {
  void* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 100), cudaSuccess);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 256, 0u);
  // An address inside a live allocation is not enough: cudaFree wants the exact pointer that
  // cudaMalloc gave. The refusal must leave the allocation intact, as the next line frees it
  // successfully.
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
  // The values run from 1 to 32, so no source byte is 0 and a stray write into the zeroed back
  // buffer cannot go unnoticed.
  for (int i = 0; i < 32; ++i) src[i] = char(i + 1);
  ASSERT_EQ(cudaMemcpy(d, src, 16, cudaMemcpyHostToDevice), cudaSuccess);

  struct bad_copy {
    void* dst;
    const void* src;
    size_t bytes;
    cudaMemcpyKind kind;
  };
  // d holds 16 bytes. The first five entries run over one of its ends, for example d + 8 with 9
  // bytes reaches byte 17; the next two give a direction that does not match the pointers, and the
  // last two have an unknown kind and a null source.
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
  // Copies the whole buffer back to show that none of the refused copies changed the device side
  // either.
  ASSERT_EQ(cudaMemcpy(back, d, 16, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(std::memcmp(back, src, 16), 0);
  // The last byte by itself is still in bounds, so the check must not be off by one. It is d[15],
  // which was set from src[15] = 16.
  EXPECT_EQ(cudaMemcpy(back, d + 15, 1, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(back[0], 16);
  cudaFree(d);
}

TEST_F(HostGpu, ZeroByteAllocationSucceedsWithNoStorage) {
  // A non-null start value, so the test below proves that cudaMalloc stored a null pointer and did
  // not merely leave p alone.
  void* p = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(cudaMalloc(&p, 0), cudaSuccess);
  EXPECT_EQ(p, nullptr);
}

// Every block waits until all blocks have started: this only finishes if they run at once.
__global__ void rendezvous_kf(int* arrived, int expected, int* met) {
  atomic_add(arrived, 1);
  // The deadline turns a pool that runs blocks one after another into a failed count instead of a
  // hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (atomic_add(arrived, 0) < expected && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // The loop may have ended by the deadline, so the condition is read again and only blocks that
  // saw all the others are counted in met.
  if (atomic_add(arrived, 0) >= expected) atomic_add(met, 1);
}

TEST_F(HostGpu, PoolRunsBlocksInParallel) {
  const int n = hostgpu::pool_size();
  if (n < 2) GTEST_SKIP() << "one hardware thread: nothing can run in parallel";
  device_array<int> arrived(1), met(1);
  // As many blocks as the pool has threads, one kernel thread each. A larger grid could never have
  // all its blocks started at once, and each block would sit out the deadline.
  hostgpu::launch(rendezvous_kf, dim3(n), dim3(1))(arrived.ptr, n, met.ptr);
  EXPECT_EQ(met.to_host()[0], n);
}

TEST_F(HostGpu, LaunchesFromSeveralHostThreadsAllComplete) {
  std::vector<std::thread> hosts;
  // Held by pointer because device_array frees its memory in the destructor, while its implicit
  // copy would share the same ptr.
  std::vector<std::unique_ptr<device_array<int>>> visits;
  hosts.reserve(4);
  visits.reserve(4);
  for (int h = 0; h < 4; ++h) visits.push_back(std::make_unique<device_array<int>>(64 * 8));
  // The arrays are all in place before the first thread starts, since the lambdas read the visits
  // vector by reference and must not run while it grows. h is captured by value because the loop
  // goes on changing it.
  for (int h = 0; h < 4; ++h)
    hosts.emplace_back([&, h] {
      for (int rep = 0; rep < 20; ++rep) hostgpu::launch(count_visits_kf, dim3(64), dim3(8))(visits[h]->ptr, 8u);
    });
  for (auto& t : hosts) t.join();
  // Each array belongs to one host thread, which launched the 64 by 8 grid 20 times. A lost block
  // leaves less than 20, and a block run with another launch's arguments makes two arrays wrong.
  for (auto& v : visits)
    for (int x : v->to_host()) ASSERT_EQ(x, 20);
}

TEST_F(HostGpu, FaultInjectionHitsExactlyTheKthCall) {
  for (int k = 1; k <= 4; ++k) {
    // Arms a fault that counts from this call and fires once. With k = 2 the five allocations
    // below go success, failure, success, success, success, so calls after the fault must work
    // again.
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
  // The count begins here, so the allocation of d just above is not part of it.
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
  // The cap is set relative to what is live now, so allocations from elsewhere do not disturb it.
  // 600 bytes fit under the extra 1000, a second 600 would make 1200, and after a is freed the
  // same request fits again: the cap is on live bytes, not on the total ever allocated.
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
  // A refused selection must keep the earlier one, so the device read back next is still 1.
  EXPECT_EQ(cudaSetDevice(-1), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaGetDevice(&dev), cudaSuccess);
  EXPECT_EQ(dev, 1);
  cudaGetLastError();
}

__global__ void index_kf(unsigned* out) {
  // Packs the three values into separate decimal places, which works while block and thread
  // indices stay below 1000. Block 2, thread 3 of a grid of 6 blocks of 4 threads writes 6002003
  // to slot 2 * 4 + 3 = 11.
  out[blockIdx.x * blockDim.x + threadIdx.x] = gridDim.x * 1000000u + blockIdx.x * 1000u + threadIdx.x;
}

TEST_F(HostGpu, IndexVariablesSeenByKernels) {
  device_array<unsigned> d(6 * 4);
  hostgpu::launch(index_kf, dim3(6), dim3(4))(d.ptr);
  const std::vector<unsigned> out = d.to_host();
  for (unsigned b = 0; b < 6; ++b)
    for (unsigned t = 0; t < 4; ++t) EXPECT_EQ(out[b * 4 + t], 6000000u + b * 1000u + t);
}

}  // namespace

namespace {

__global__ void read_kf(const float* d, float* out) { out[0] = d[3]; }

// Run with HOSTGPU_CHECK=1, as CTest does: device memory is closed to host code.
TEST(HostGpuGuarded, HostReadOfDeviceMemoryDiesNamingTheAllocation) {
  if (!hostgpu::testing::guarded()) GTEST_SKIP() << "HOSTGPU_CHECK=1 is not set";
  // In this style the child starts the test binary afresh and runs the test up to the death
  // statement. A plain fork would keep only the calling thread, and the runtime depends on its
  // pool threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  float* d = nullptr;
  // 64 floats make the 256 bytes that the expected death message names.
  ASSERT_EQ(cudaMalloc(&d, 64 * sizeof(float)), cudaSuccess);
  const float values[64] = {0, 1, 2, 3.5f};
  ASSERT_EQ(cudaMemcpy(d, values, sizeof values, cudaMemcpyHostToDevice), cudaSuccess);
  // Copies and kernels may touch it ...
  float back = 0;
  ASSERT_EQ(cudaMemcpy(&back, d + 3, sizeof back, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(back, 3.5f);
  // The kernel reads d[3] and stores it in d[10], so both a read and a write by a kernel are shown
  // to be allowed on the closed memory.
  hostgpu::launch(read_kf, dim3(1), dim3(1))(d, d + 10);
  ASSERT_EQ(cudaMemcpy(&back, d + 10, sizeof back, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(back, 3.5f);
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
  // Two flags force the overlap: this thread waits until the kernel has started, allocates, then
  // sets done, and the kernel does not touch fresh before it sees done. The allocation is
  // therefore made while the launch is running.
  std::thread other([&] {
    while (!started.load()) std::this_thread::yield();
    cudaMalloc(&fresh, sizeof(float));
    done.store(true);
  });
  // The grid function receives its state through one untyped pointer and its lambda captures
  // nothing, so the shared variables are passed as a struct of pointers. The struct must outlive
  // the run_grid call.
  struct ctx_t {
    std::atomic<bool>* started;
    std::atomic<bool>* done;
    float** fresh;
  } ctx{&started, &done, &fresh};
  hostgpu::run_grid(
      dim3(1), dim3(1),
      [](const void* p) {
        const ctx_t* c = static_cast<const ctx_t*>(p);
        c->started->store(true);
        while (!c->done->load()) std::this_thread::yield();
        **c->fresh = 2.0f;  // writable while this kernel runs
      },
      &ctx);
  other.join();
  float back = 0;
  EXPECT_EQ(cudaMemcpy(&back, fresh, sizeof back, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(back, 2.0f);
  cudaFree(fresh);
}

TEST(HostGpuGuarded, AllocationsLeftAtExitAreReportedAndFailTheProcess) {
  if (!hostgpu::testing::guarded()) GTEST_SKIP() << "HOSTGPU_CHECK=1 is not set";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child asks for exit code 0, but the leak report at exit must turn that into 3, so a
  // leaking program cannot pass as successful.
  EXPECT_EXIT(
      {
        void* p = nullptr;
        cudaMalloc(&p, 1000);
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "hostgpu: 1 device allocation\\(s\\) never freed, 1000 bytes: 0x[0-9a-f]+/1000");
}

TEST(HostGpuGuarded, InvalidFreesAreCounted) {
  // Compared as a difference because other tests in the same process also make invalid frees on
  // purpose.
  const size_t before = hostgpu::testing::invalid_frees();
  int x = 0;
  cudaFree(&x);
  cudaGetLastError();
  EXPECT_EQ(hostgpu::testing::invalid_frees(), before + 1);
}

}  // namespace

namespace {

// ---- Guarded mode is as strict as a GPU ---------------------------------------------------------

enum class access { write, read };

// One thread touches p[index]; block 0 only, so a grid of several blocks has one faulting thread.
__global__ void poke_kf(float* p, long index, access how, float* sink) {
  if (blockIdx.x != 0 || threadIdx.x != 0) return;
  if (how == access::write) {
    p[index] = 1.0f;
  } else {
    // The volatile access keeps the load from being optimised away. The write path does not touch
    // sink, so callers that only write may pass null for it.
    sink[0] = reinterpret_cast<volatile float*>(p)[index];
  }
}

class HostGpuStrict : public HostGpu {
 protected:
  void SetUp() override {
    // Skipping in SetUp makes gtest leave out the test body, so tests on this fixture need no
    // check of their own.
    if (!hostgpu::testing::guarded()) GTEST_SKIP() << "HOSTGPU_CHECK=1 is not set";
    HostGpu::SetUp();
  }
};

TEST_F(HostGpuStrict, MisbehavingKernelsGetTheStickyErrorAndOneLineAndTheProcessLives) {
  float* buffer = nullptr;  // 1000 floats: 4000 bytes, 96 bytes short of its 256-byte rounding
  float* small = nullptr;   // 400 bytes: 3584 bytes of its first page lie before it
  float* sink = nullptr;
  float* freed = nullptr;
  ASSERT_EQ(cudaMalloc(&buffer, 1000 * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&small, 100 * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&sink, sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&freed, 64), cudaSuccess);
  // Freed before the cases run, and no allocation succeeds again until they are over, so this
  // address stays without an owner for the last case.
  ASSERT_EQ(cudaFree(freed), cudaSuccess);
  std::vector<float> on_host(1000);
  struct bad_kernel {
    const char* name;
    float* p;
    long index;
    access how;
    const char* line;  // what the error line says after "hostgpu: kernel poke_kf "
  };
  // buffer fills its page once rounded to 4096 bytes, so index 1024 is byte 4096, the first of the
  // next page, and index -1 lies on the page before. Index 1000 is byte 4000, inside the slack,
  // where the write itself goes through. small begins 3584 bytes into its page, so its index -1 is
  // still on that page. For the null case 5 * 4 = 20 = 0x14.
  const bad_kernel cases[] = {
      // Writes into the alignment slack are found by the canaries when the kernel ends, the rest
      // by the no-access pages around each allocation (where a neighbour's a[0] once was, 1024).
      {"one past the end", buffer, 1000, access::write, "wrote outside its allocation at 0x[0-9a-f]+, offset 4000 of"},
      {"a neighbour's element", buffer, 1024, access::write, "made an illegal access at 0x[0-9a-f]+, offset 4096 of"},
      {"read past the end", buffer, 1100, access::read, "made an illegal access at 0x[0-9a-f]+, offset 4400 of"},
      {"one before the start", small, -1, access::write, "wrote outside its allocation at 0x[0-9a-f]+, offset -4 of"},
      {"one before a page", buffer, -1, access::write, "made an illegal access at 0x[0-9a-f]+, offset -4 of"},
      {"read before the start", buffer, -1000, access::read, "made an illegal access at 0x[0-9a-f]+, offset -4000 of"},
      {"null", nullptr, 5, access::write, "made an illegal access at 0x14, a null pointer"},
      {"a host pointer", on_host.data(), 0, access::write, "was given a pointer that is no device memory"},
      {"a freed buffer", freed, 0, access::read, "was given a pointer that is no device memory"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    // Only thread 0 of block 0 misbehaves, while the other 7 blocks run normally beside it.
    // launch_named supplies the kernel name that the error line must show.
    hostgpu::launch_named("poke_kf", poke_kf, dim3(8), dim3(32))(c.p, c.index, c.how, sink);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, ::testing::MatchesRegex(std::string("hostgpu: kernel poke_kf ") + c.line + ".*\n")) << c.name;
    // Needed besides the match, because the dot in the pattern also accepts newlines and would let
    // further lines through.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
    // Sticky: the synchronise, every later call and every read of the last error return it.
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress) << c.name;
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress) << c.name;
    // Unlike the ordinary pending error, which one read clears, this one comes back on a second
    // read.
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress) << c.name;
    void* more = nullptr;
    EXPECT_EQ(cudaMalloc(&more, 16), cudaErrorIllegalAddress) << c.name;
    float back = 0;
    EXPECT_EQ(cudaMemcpy(&back, buffer, sizeof back, cudaMemcpyDeviceToHost), cudaErrorIllegalAddress) << c.name;
    hostgpu::launch_named("poke_kf", poke_kf, dim3(1), dim3(1))(buffer, 0, access::write, sink);  // does not run
    void* spare = nullptr;
    ASSERT_EQ(cudaMalloc(&spare, 16), cudaErrorIllegalAddress);
    // Clears the sticky error but keeps the allocations, so buffer can be read again and the next
    // case can use the same pointers.
    hostgpu::testing::reset();
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.name;
    ASSERT_EQ(cudaMemcpy(&back, buffer, sizeof back, cudaMemcpyDeviceToHost), cudaSuccess);
    // None of the cases writes buffer[0], and the refused launch would have set it to 1.0f. Memory
    // that was never set reads as NaN in guarded mode, which also compares unequal to 1.0f.
    EXPECT_NE(back, 1.0f) << c.name << ": a launch after the fault ran";
  }
  // The damaged canaries were restored when reported: a clean kernel now passes.
  hostgpu::launch_named("poke_kf", poke_kf, dim3(1), dim3(1))(buffer, 999, access::write, sink);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(cudaFree(buffer), cudaSuccess);
  EXPECT_EQ(cudaFree(small), cudaSuccess);
  EXPECT_EQ(cudaFree(sink), cudaSuccess);
}

TEST_F(HostGpuStrict, AThreadThatFaultedMayFaultAgain) {
  // A one-block grid runs on the launching thread, so the same thread takes every fault.
  for (int rep = 0; rep < 3; ++rep) {
    hostgpu::launch_named("poke_kf", poke_kf, dim3(1), dim3(1))(nullptr, 5, access::write, nullptr);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
    hostgpu::testing::reset();
  }
}

TEST_F(HostGpuStrict, AllocationsEndAgainstAGuardAndStartAligned) {
  for (size_t bytes : {size_t(1), size_t(255), size_t(256), size_t(4000), size_t(4096), size_t(100000)}) {
    char* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, bytes), cudaSuccess);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 256, 0u) << bytes;
    // The distance from p to the guard page. 1, 255 and 256 bytes all become 256, so p lies 3840
    // bytes into its page; 4000 becomes 4096 and 100000 becomes 100096.
    const size_t rounded = (bytes + 255) / 256 * 256;
    EXPECT_EQ((reinterpret_cast<uintptr_t>(p) + rounded) % 4096, 0u) << bytes << ": the guard page is not at the end";
    EXPECT_EQ(cudaFree(p), cudaSuccess);
  }
}

// Shows that memory a kernel forgot to initialise is recognisable. The word 0x7FFFA5A5 has all
// exponent bits set and a non-zero fraction, so it is NaN as a float; two of them together are NaN
// as a double, and as a signed integer it is 2147460517. The values are copied out first because
// host code may not read f directly.
TEST_F(HostGpuStrict, NewAllocationsReadAsNaNAndLargeIntegers) {
  device_array<float> unused(1);  // keeps the pattern check off a fresh mapping only
  float* f = nullptr;
  ASSERT_EQ(cudaMalloc(&f, 10 * sizeof(double)), cudaSuccess);
  float fl[20];
  double db[10];
  int32_t in[20];
  ASSERT_EQ(cudaMemcpy(fl, f, sizeof fl, cudaMemcpyDeviceToHost), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(db, f, sizeof db, cudaMemcpyDeviceToHost), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(in, f, sizeof in, cudaMemcpyDeviceToHost), cudaSuccess);
  for (float x : fl) EXPECT_TRUE(std::isnan(x));
  for (double x : db) EXPECT_TRUE(std::isnan(x));
  for (int32_t x : in) EXPECT_EQ(static_cast<uint32_t>(x), 0x7FFFA5A5u);
  cudaFree(f);
}

TEST_F(HostGpuStrict, AllocationBeyondTheMachineFailsWithOutOfMemory) {
  const size_t machine = size_t(sysconf(_SC_PHYS_PAGES)) * size_t(sysconf(_SC_PAGESIZE));
  // At least 64 GiB and at least three times the physical memory, so the request is beyond the
  // machine whether it is small or large.
  const size_t bytes = std::max(size_t(64) << 30, 3 * machine);
  void* p = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(cudaMalloc(&p, bytes), cudaErrorMemoryAllocation);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
  // And the runtime goes on: a copy works, with no false report of a host access.
  device_array<int> d(4, 7);
  EXPECT_EQ(d.to_host()[3], 7);
}

// Each block of the outer grid launches a grid of several blocks of its own.
__global__ void inner_kf(int* visits) { atomic_add(&visits[blockIdx.x * blockDim.x + threadIdx.x], 1); }
__global__ void outer_kf(int* visits, int* after) {
  // One thread in each of the 4 outer blocks launches the inner grid, so each of its 8 * 32 = 256
  // slots ends at 4. The launching block has to wait for the inner grid, even when other outer
  // blocks are doing the same.
  if (threadIdx.x == 0) hostgpu::launch_named("inner_kf", inner_kf, dim3(8), dim3(32))(visits);
  // The outer thread's indices are its own again after the nested launch.
  after[blockIdx.x * blockDim.x + threadIdx.x] = int(blockIdx.x * 100 + threadIdx.x);
}

TEST_F(HostGpu, NestedLaunchesOfSeveralBlocksRunAndReturn) {
  device_array<int> visits(8 * 32), after(4 * 2);
  hostgpu::launch_named("outer_kf", outer_kf, dim3(4), dim3(2))(visits.ptr, after.ptr);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  for (int v : visits.to_host()) EXPECT_EQ(v, 4);
  const std::vector<int> a = after.to_host();
  for (int b = 0; b < 4; ++b)
    for (int t = 0; t < 2; ++t) EXPECT_EQ(a[b * 2 + t], b * 100 + t);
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

// ---- The shuffled order ----------------------------------------------------------------------

// Order-dependent on purpose: every thread overwrites one slot; the last thread to run wins.
__global__ void last_writer_kf(int* slot) { slot[0] = int(blockIdx.x * blockDim.x + threadIdx.x); }

struct shuffle_scope {
  // Member initialisers run before the constructor body, so this holds the seed from before the
  // change. The destructor puts it back even when an ASSERT leaves the test early.
  uint64_t saved = hostgpu::testing::shuffle_seed();
  explicit shuffle_scope(uint64_t seed) { hostgpu::testing::set_shuffle_seed(seed); }
  ~shuffle_scope() { hostgpu::testing::set_shuffle_seed(saved); }
};

TEST_F(HostGpu, ShuffleExposesAnOrderDependentKernelAndStillRunsEveryThreadOnce) {
  device_array<int> slot(1);
  {
    shuffle_scope natural(0);
    // With seed 0 the threads of the single block run in index order, so thread 63 writes last.
    hostgpu::launch(last_writer_kf, dim3(1), dim3(64))(slot.ptr);
    EXPECT_EQ(slot.to_host()[0], 63);
  }
  // A shuffled order may still happen to end with thread 63, so no single seed is required to
  // differ, only one of the eight. The launch in 3-D checks for each seed that reordering neither
  // drops nor repeats a thread.
  int differed = 0;
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    shuffle_scope shuffled(seed);
    hostgpu::launch(last_writer_kf, dim3(1), dim3(64))(slot.ptr);
    differed += slot.to_host()[0] != 63;
    const unsigned tpb = 5 * 3 * 2;
    device_array<int> visits(size_t(3) * 4 * 2 * tpb);
    hostgpu::launch(count_visits_kf, dim3(3, 4, 2), dim3(5, 3, 2))(visits.ptr, tpb);
    for (int v : visits.to_host()) ASSERT_EQ(v, 1) << "seed " << seed;
  }
  EXPECT_GT(differed, 0) << "no seed changed the order of the threads";
}

}  // namespace

// ---- Outside guarded mode ---------------------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

TEST(HostGpuUnguarded, AlignmentSlackIsPoisonedForAddressSanitizer) {
#if defined(__SANITIZE_ADDRESS__)
  if (hostgpu::testing::guarded()) GTEST_SKIP() << "guarded mode maps device memory itself";
  char* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 100), cudaSuccess);
  // 100 bytes are rounded to 256: byte 99 is the last usable one, and bytes 100 and 255 are the
  // first and last of the slack.
  EXPECT_FALSE(__asan_address_is_poisoned(p + 99));
  EXPECT_TRUE(__asan_address_is_poisoned(p + 100));
  EXPECT_TRUE(__asan_address_is_poisoned(p + 255));
  cudaFree(p);
#else
  GTEST_SKIP() << "not built with AddressSanitizer";
#endif
}

TEST(HostGpuUnguarded, AKernelFaultEndsTheProcessWithTheLine) {
  if (hostgpu::testing::guarded()) GTEST_SKIP() << "guarded mode turns the fault into an error";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(hostgpu::launch_named("poke_kf", poke_kf, dim3(1), dim3(1))(nullptr, 5, access::write, nullptr),
               "hostgpu: kernel poke_kf made an illegal access at 0x14, a null pointer");
}

}  // namespace

// ---- Barriers, warp operations and the runtime calls of everyday kernels -------------------------

namespace {

// Threads below `returning` return before the barrier; the rest wait at it.
__global__ void early_return_kf(int returning, int* out) {
  // A returned thread never reaches the barrier, so with any value from 1 to the block size less
  // one, the remaining threads wait for something that cannot happen. With 0 all of them arrive
  // and the kernel completes.
  if (int(threadIdx.x) < returning) return;
  __syncthreads();
  out[blockIdx.x * blockDim.x + threadIdx.x] = 1;
}

// Lanes of one mask at different operations, and a width that is no power of two.
__global__ void misused_warp_kf(int how) {
  const unsigned lane = threadIdx.x % 32;
  // Case 0 splits the 32 lanes: lanes 0 to 15 wait at __syncwarp while 16 to 31 wait at
  // __ballot_sync with a mask that includes all 32. It therefore needs a block of at least 17
  // threads to clash.
  if (how == 0) {
    if (lane < 16) {
      __syncwarp();
    } else {
      __ballot_sync(0xFFFFFFFFu, 1);
    }
  } else {
    __shfl_sync(0xFFFFFFFFu, 1, 0, 12);
  }
}

TEST_F(HostGpu, BarriersAndWarpOperationsNotAllThreadsCanCompleteAreErrorsNotHangs) {
  device_array<int> out(128);
  struct stuck_case {
    const char* name;
    std::function<void()> launch;
    const char* line;
  };
  // In the first case both blocks get stuck and either may report first, hence [01] in the
  // pattern, yet a single line is still demanded below. The numbers add up to the block size: 63
  // waiting and 1 returned, or 1 waiting and 63 returned.
  const stuck_case cases[] = {
      {"one thread returns before __syncthreads",
       [&] { hostgpu::launch_named("early_return_kf", early_return_kf, dim3(2), dim3(64))(1, out.ptr); },
       "block \\([01], 0, 0\\) cannot go on: 63 of 64 threads wait at __syncthreads, 0 at a warp operation, 1 "
       "returned"},
      {"all but the last return",
       [&] { hostgpu::launch_named("early_return_kf", early_return_kf, dim3(1), dim3(64))(63, out.ptr); },
       "1 of 64 threads wait at __syncthreads, 0 at a warp operation, 63 returned"},
      {"different warp operations",
       [&] { hostgpu::launch_named("misused_warp_kf", misused_warp_kf, dim3(1), dim3(32))(0); },
       "lanes of one mask meet at different warp operations"},
      {"a width of 12", [&] { hostgpu::launch_named("misused_warp_kf", misused_warp_kf, dim3(1), dim3(32))(1); },
       "width is not a power of two"},
      {"a width of 12 in a block of one thread",  // found before the block turns cooperative
       [&] { hostgpu::launch_named("misused_warp_kf", misused_warp_kf, dim3(1), dim3(1))(1); },
       "width is not a power of two"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    c.launch();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, ::testing::ContainsRegex(c.line)) << c.name;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure) << c.name;
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << c.name;
    // The launch failure is sticky too, so without this reset the next case would not run.
    hostgpu::testing::reset();
  }
  // The same kernel with every thread at the barrier runs, on a thread that abandoned blocks.
  hostgpu::launch(early_return_kf, dim3(2), dim3(64))(0, out.ptr);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  for (int v : out.to_host()) EXPECT_EQ(v, 1);
}

// Every thread passes many barriers; the block's threads take turns through each.
__global__ void barrier_rounds_kf(int* counts, int rounds) {
  __shared__ int arrived;
  // The shared variable exists once per block and has no initial value, so one thread sets it and
  // the barrier keeps the others from adding to it before that.
  if (threadIdx.x == 0) arrived = 0;
  __syncthreads();
  for (int r = 0; r < rounds; ++r) {
    atomicAdd(&arrived, 1);
    __syncthreads();
    // After round r each thread has added r + 1 times, so 1024 threads give 1024, then 2048, up to
    // 5120 after five rounds. The penalty of 1000000 is far above that and cannot be mistaken for
    // a valid total.
    if (arrived != int(blockDim.x) * (r + 1))
      atomicAdd(&counts[blockIdx.x], 1000000);  // a barrier let one through early
    // Holds the additions of the next round back until all threads have done the comparison;
    // otherwise a fast thread would raise arrived while a slow one is still checking it.
    __syncthreads();
  }
  if (threadIdx.x == 0) counts[blockIdx.x] += arrived;
}

TEST_F(HostGpu, BarriersHoldEveryThreadUntilAllArrive) {
  // Runs once in the natural order and once shuffled, since a barrier that lets threads through
  // early may go unnoticed in one order.
  for (uint64_t seed : {uint64_t(0), uint64_t(3)}) {
    const uint64_t saved = hostgpu::testing::shuffle_seed();
    hostgpu::testing::set_shuffle_seed(seed);
    device_array<int> counts(6);
    hostgpu::launch(barrier_rounds_kf, dim3(6), dim3(1024))(counts.ptr, 5);
    hostgpu::testing::set_shuffle_seed(saved);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (int c : counts.to_host()) EXPECT_EQ(c, 1024 * 5) << "seed " << seed;
  }
}

__global__ void write_dynamic_kf(int* out) {
  int* buf = static_cast<int*>(hostgpu::dynamic_shared_memory());
  buf[threadIdx.x] = int(threadIdx.x);
  __syncthreads();
  // Thread t reads the slot written by thread 31 - t in a block of 32, so the result is right only
  // if the barrier let all writes finish first. The launch must provide blockDim.x ints of dynamic
  // shared memory.
  out[threadIdx.x] = buf[blockDim.x - 1 - threadIdx.x];
}

TEST_F(HostGpu, LaunchOptionsAreChecked) {
  device_array<int> out(32);
  // One byte over 48 KiB, so the launch must be refused for its shared memory size alone. The next
  // launch asks for a valid 128 bytes and fails because its stream handle was never created.
  hostgpu::launch(write_dynamic_kf, dim3(1), dim3(32), 48 * 1024 + 1)(out.ptr);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  cudaStream_t made_up = reinterpret_cast<cudaStream_t>(&out);
  hostgpu::launch(write_dynamic_kf, dim3(1), dim3(32), 128, made_up)(out.ptr);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(out.to_host()[0], 0);  // neither launch ran
  hostgpu::launch(write_dynamic_kf, dim3(1), dim3(32), 32 * sizeof(int))(out.ptr);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  // Thread 0 reads the slot of thread 31, and 32 ints are exactly the memory this launch asked
  // for.
  EXPECT_EQ(out.to_host()[0], 31);
}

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
  // Asks for elements 2, 3 and 4 of an array of 4, so a start inside the allocation is not enough:
  // the end is checked as well.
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
  // Read directly, without cudaMemcpy, because pinned memory stays open to host code even in
  // guarded mode. Slot 33 is block 1, thread 1 of a grid of 2 blocks of 32, so it holds 2001001.
  EXPECT_EQ(unsigned(pinned[33]), 2000000u + 1000u + 1u);
  EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
}

}  // namespace

namespace {

// Thread 5 of block 1 faults after a barrier, so on a fiber of its own while the others wait.
__global__ void fault_after_barrier_kf(float* p) {
  __syncthreads();
  if (threadIdx.x == 5 && blockIdx.x == 1) p[3] = 1.0f;
  // The other threads of block 1 reach this barrier and wait for thread 5, which has faulted, so
  // the grid must be abandoned rather than waited for. The faulting address is 3 * 4 = 12 = 0xc.
  __syncthreads();
}

TEST_F(HostGpuStrict, AFaultOnAFiberEndsTheGridWithTheStickyError) {
  for (int rep = 0; rep < 3; ++rep) {
    ::testing::internal::CaptureStderr();
    hostgpu::launch_named("fault_after_barrier_kf", fault_after_barrier_kf, dim3(3), dim3(64))(nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(
        err, ::testing::ContainsRegex("kernel fault_after_barrier_kf made an illegal access at 0xc, a null pointer"));
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
    hostgpu::testing::reset();
  }
  device_array<int> out(128);  // and the pool goes on with barriers after abandoned fibers
  hostgpu::launch(early_return_kf, dim3(1), dim3(128))(0, out.ptr);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
}

}  // namespace

#include <sched.h>

namespace {

// Under taskset, or a container's share of the cores, the pool has as many threads as CPUs usable.
TEST(HostGpuPool, SizeFollowsTheAffinityMask) {
  // Counts the CPUs this thread may run on, not those installed: limited to 4 of 16, the pool is
  // expected to have 4 threads.
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(hostgpu::pool_size(), CPU_COUNT(&set));
}

}  // namespace
