// Launches: every block and thread once, the configuration checks, the pool, nested launches,
// launch options and the shuffled order.
#include "support.hpp"

#include <sched.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace hostgpu_test;

// Each kernel thread counts its (block, thread) visit in a host array sized to the grid.
__global__ void count_visits_kf(int* visits, unsigned threads_per_block) {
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
    const size_t n = size_t(c.grid.x) * c.grid.y * c.grid.z * tpb;
    device_array<int> visits(n);
    hostgpu::launch(count_visits_kf, c.grid, c.block)(visits.ptr, tpb);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<int> seen = visits.to_host();
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(seen[i], 1) << "slot " << i << " grid.x " << c.grid.x;
  }
}

TEST_F(HostGpu, ABlockWindowRunsOnlyItsBlocks) {
  struct window_case {
    uint64_t first, count;
    unsigned grid;
  };
  const window_case cases[] = {{2, 3, 10}, {9, 1, 10}, {0, 0, 10}, {8, 100, 10}, {20, 5, 10}, {~uint64_t(0), 2, 4}};
  for (const auto& c : cases) {
    device_array<int> visits(size_t(c.grid) * 4);
    hostgpu::testing::set_block_window(c.first, c.count);
    hostgpu::launch(count_visits_kf, dim3(c.grid), dim3(4))(visits.ptr, 4u);
    hostgpu::testing::set_block_window(0, 0);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<int> seen = visits.to_host();
    for (uint64_t i = 0; i < seen.size(); ++i) {
      const uint64_t b = i / 4;
      const bool runs = c.count == 0 || (b >= c.first && b - c.first < c.count);
      ASSERT_EQ(seen[i], runs ? 1 : 0) << "window " << c.first << "+" << c.count << " slot " << i;
    }
  }
}

__global__ void mark_kf(int* flag) { *flag = 1; }

TEST_F(HostGpu, InvalidConfigurationDoesNotRunTheKernel) {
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
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  }
}

// Every block waits until all blocks have started: this only finishes if they run at once.
__global__ void rendezvous_kf(int* arrived, int expected, int* met) {
  atomic_add(arrived, 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (atomic_add(arrived, 0) < expected && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  if (atomic_add(arrived, 0) >= expected) atomic_add(met, 1);
}

TEST_F(HostGpu, PoolRunsBlocksInParallel) {
  const int n = hostgpu::pool_size();
  if (n < 2) GTEST_SKIP() << "one hardware thread: nothing can run in parallel";
  device_array<int> arrived(1), met(1);
  hostgpu::launch(rendezvous_kf, dim3(n), dim3(1))(arrived.ptr, n, met.ptr);
  EXPECT_EQ(met.to_host()[0], n);
}

TEST_F(HostGpu, LaunchesFromSeveralHostThreadsAllComplete) {
  std::vector<std::thread> hosts;
  std::vector<std::unique_ptr<device_array<int>>> visits;
  hosts.reserve(4);
  visits.reserve(4);
  for (int h = 0; h < 4; ++h) visits.push_back(std::make_unique<device_array<int>>(64 * 8));
  for (int h = 0; h < 4; ++h)
    hosts.emplace_back([&, h] {
      for (int rep = 0; rep < 20; ++rep) hostgpu::launch(count_visits_kf, dim3(64), dim3(8))(visits[h]->ptr, 8u);
    });
  for (auto& t : hosts) t.join();
  for (auto& v : visits)
    for (int x : v->to_host()) ASSERT_EQ(x, 20);
}

TEST_F(HostGpu, IndexVariablesSeenByKernels) {
  device_array<unsigned> d(6 * 4);
  hostgpu::launch(index_kf, dim3(6), dim3(4))(d.ptr);
  const std::vector<unsigned> out = d.to_host();
  for (unsigned b = 0; b < 6; ++b)
    for (unsigned t = 0; t < 4; ++t) EXPECT_EQ(out[b * 4 + t], 6000000u + b * 1000u + t);
}

// Each block of the outer grid launches a grid of several blocks of its own.
__global__ void inner_kf(int* visits) { atomic_add(&visits[blockIdx.x * blockDim.x + threadIdx.x], 1); }
__global__ void outer_kf(int* visits, int* after) {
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

// Each level writes its own __shared__ value and its dynamic shared memory, its block 0 launches
// the next level (two blocks, barriers in both), and then both blocks read them back: on a GPU every grid has shared
// memory of its own, so a child never changes what its parent's block sees.
__global__ void shared_levels_kf(int level, int* seen) {
  __shared__ int mine;
  int* const dynamic = static_cast<int*>(hostgpu::dynamic_shared_memory());
  if (threadIdx.x == 0) {
    mine = 1000 * level + int(blockIdx.x);
    dynamic[0] = -mine;
  }
  __syncthreads();
  if (level < 3 && blockIdx.x == 0 && threadIdx.x == 0)  // one launch per level: no two write a slot
    hostgpu::launch_named("shared_levels_kf", shared_levels_kf, dim3(2), dim3(4), sizeof(int))(level + 1, seen);
  __syncthreads();
  if (threadIdx.x == 1) seen[level * 8 + blockIdx.x * 2] = mine;
  if (threadIdx.x == 2) seen[level * 8 + blockIdx.x * 2 + 1] = dynamic[0];
}

TEST_F(HostGpu, EveryGridHasItsOwnSharedMemoryNestedOnesToo) {
  device_array<int> seen(4 * 8, -1);
  hostgpu::launch_named("shared_levels_kf", shared_levels_kf, dim3(2), dim3(4), sizeof(int))(0, seen.ptr);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<int> s = seen.to_host();
  for (int level = 0; level < 4; ++level)
    for (int b = 0; b < 2; ++b) {
      EXPECT_EQ(s[level * 8 + b * 2], 1000 * level + b) << "level " << level << " block " << b;
      EXPECT_EQ(s[level * 8 + b * 2 + 1], -(1000 * level + b)) << "level " << level << " block " << b;
    }
}

// Order-dependent on purpose: every thread overwrites one slot; the last thread to run wins.
__global__ void last_writer_kf(int* slot) { slot[0] = int(blockIdx.x * blockDim.x + threadIdx.x); }

struct shuffle_scope {
  uint64_t saved = hostgpu::testing::shuffle_seed();
  explicit shuffle_scope(uint64_t seed) { hostgpu::testing::set_shuffle_seed(seed); }
  ~shuffle_scope() { hostgpu::testing::set_shuffle_seed(saved); }
};

TEST_F(HostGpu, ShuffleExposesAnOrderDependentKernelAndStillRunsEveryThreadOnce) {
  device_array<int> slot(1);
  {
    shuffle_scope natural(0);
    hostgpu::launch(last_writer_kf, dim3(1), dim3(64))(slot.ptr);
    EXPECT_EQ(slot.to_host()[0], 63);
  }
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

__global__ void write_dynamic_kf(int* out) {
  int* buf = static_cast<int*>(hostgpu::dynamic_shared_memory());
  buf[threadIdx.x] = int(threadIdx.x);
  __syncthreads();
  out[threadIdx.x] = buf[blockDim.x - 1 - threadIdx.x];
}

TEST_F(HostGpu, LaunchOptionsAreChecked) {
  device_array<int> out(32);
  hostgpu::launch(write_dynamic_kf, dim3(1), dim3(32), 48 * 1024 + 1)(out.ptr);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  cudaStream_t made_up = reinterpret_cast<cudaStream_t>(&out);
  hostgpu::launch(write_dynamic_kf, dim3(1), dim3(32), 128, made_up)(out.ptr);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(out.to_host()[0], 0);  // neither launch ran
  hostgpu::launch(write_dynamic_kf, dim3(1), dim3(32), 32 * sizeof(int))(out.ptr);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(out.to_host()[0], 31);
}

// Under taskset, or a container's share of the cores, the pool has as many threads as CPUs usable.
TEST(HostGpuPool, SizeFollowsTheAffinityMask) {
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(hostgpu::pool_size(), CPU_COUNT(&set));
}

}  // namespace
