// Blocks as cooperative fibers: barriers and warp operations, their misuse reported as errors,
// and a fault on a fiber.
#include "support.hpp"

#include <cooperative_groups.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {

using namespace hostgpu_test;

// Threads below `returning` return before the barrier; the rest wait at it.
__global__ void early_return_kf(int returning, int* out) {
  if (int(threadIdx.x) < returning) return;
  __syncthreads();
  out[blockIdx.x * blockDim.x + threadIdx.x] = 1;
}

namespace cg = cooperative_groups;

// Half of each tile of 128 reaches its sync; the other half returns.
__global__ void half_tile_kf() {
  cg::thread_block_tile<128> tile = cg::tiled_partition<128>(cg::this_thread_block());
  if (tile.thread_rank() % 2 == 0) tile.sync();
}

// Lanes of one mask at different operations, and a width that is no power of two.
__global__ void misused_warp_kf(int how) {
  const unsigned lane = threadIdx.x % 32;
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
      {"half of a wide tile at its sync",
       [&] { hostgpu::launch_named("half_tile_kf", half_tile_kf, dim3(1), dim3(256))(); },
       "0 of 256 threads wait at __syncthreads, 0 at a warp operation, 128 returned, 128 at a tile's sync"},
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
    hostgpu::testing::reset();
  }
  // The same kernel with every thread at the barrier runs, on a thread that abandoned blocks.
  hostgpu::launch(early_return_kf, dim3(2), dim3(64))(0, out.ptr);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  for (int v : out.to_host()) EXPECT_EQ(v, 1);
}

// Threads from waiting on return; the others wait at a barrier that cannot complete, which the
// last thread to run, one that returned, finds.
__global__ void late_return_kf(int waiting) {
  if (int(threadIdx.x) >= waiting) return;
  __syncthreads();
}

// Every thread of an 8 x 8 block keeps its value across three barriers: out = 2 (7 t + block).
__global__ void kept_across_barriers_kf(int* out) {
  __shared__ int s[64];
  const int t = int(threadIdx.y * blockDim.x + threadIdx.x), mine = 7 * t + int(blockIdx.x);
  s[t] = mine;
  __syncthreads();
  const int next = s[(t + 1) % 64];
  __syncthreads();
  s[t] = next;
  __syncthreads();
  out[int(blockIdx.x) * 64 + t] = mine + s[(t + 63) % 64];
}

// Fibers outlive their blocks: those of a block that was abandoned, including the one that found
// it stuck after its own thread returned, run the next grids' threads as well as fresh ones.
TEST_F(HostGpu, FibersOfAnAbandonedBlockRunLaterGrids) {
  constexpr int kBlocks = 256;
  device_array<int> out(64 * kBlocks);
  for (int round = 0; round < 3; ++round) {
    ::testing::internal::CaptureStderr();
    hostgpu::launch_named("late_return_kf", late_return_kf, dim3(kBlocks), dim3(64))(32);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err,
                ::testing::HasSubstr("32 of 64 threads wait at __syncthreads, 0 at a warp operation, 32 returned"));
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    hostgpu::testing::reset();
    hostgpu::launch(kept_across_barriers_kf, dim3(kBlocks), dim3(8, 8))(out.ptr);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << "round " << round;
    const std::vector<int> got = out.to_host();
    for (int i = 0; i < 64 * kBlocks; ++i) ASSERT_EQ(got[size_t(i)], 2 * (7 * (i % 64) + i / 64)) << "element " << i;
  }
}

// Every thread of a block of any shape keeps its value across three barriers, from its indices,
// and finds its warp's first lane where its indices put it: out = 2 (3 t + block), t the
// thread's rank in the block.
__global__ void kept_in_any_shape_kf(int* out) {
  __shared__ int s[1024];
  const int n = int(blockDim.x * blockDim.y * blockDim.z);
  const int t = int((threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x),
            mine = 3 * t + int(blockIdx.x);
  s[t] = mine;
  __syncthreads();
  const int next = s[(t + 1) % n];
  __syncthreads();
  s[t] = next;
  __syncthreads();
  const int first_of_warp = __shfl_sync(0xFFFFFFFFu, t, 0);  // the runtime's lanes agree with threadIdx
  out[int(blockIdx.x) * n + t] = mine + s[(t + n - 1) % n] + (first_of_warp == t / 32 * 32 ? 0 : 1000000);
}

// A CPU thread keeps its fibers and its table of thread indices from grid to grid: grids of
// other shapes, each in a shuffled and then in the natural order, find every thread with its own
// indices.
TEST_F(HostGpu, FibersKeptAcrossGridsRunBlocksOfEveryShape) {
  const dim3 shapes[] = {dim3(256),     dim3(16, 16), dim3(64),      dim3(32, 8), dim3(512),
                         dim3(8, 8, 4), dim3(33),     dim3(2, 3, 5), dim3(16, 16)};
  constexpr unsigned kBlocks = 16;
  device_array<int> out(512 * kBlocks);
  const uint64_t saved = hostgpu::testing::shuffle_seed();
  for (const dim3& shape : shapes) {
    for (uint64_t seed : {uint64_t(7), uint64_t(0)}) {
      hostgpu::testing::set_shuffle_seed(seed);
      hostgpu::launch(kept_in_any_shape_kf, dim3(kBlocks), shape)(out.ptr);
      hostgpu::testing::set_shuffle_seed(saved);
      ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
      const int n = int(shape.x * shape.y * shape.z);
      const std::vector<int> got = out.to_host();
      for (int i = 0; i < n * int(kBlocks); ++i)
        ASSERT_EQ(got[size_t(i)], 2 * (3 * (i % n) + i / n))
            << "seed " << seed << ", block " << shape.x << " x " << shape.y << " x " << shape.z << ", element " << i;
    }
  }
}

// Which lanes coalesced_threads() gathers: each thread that calls it writes its group's lanes (as
// its members shuffle them to it) and its rank; how picks the pattern.
enum class diverge { none, every_third, two_branches, early_return, barrier_first, twice, activemask };
__global__ void coalesce_kf(diverge how, unsigned* lanes, int* ranks) {
  const unsigned t = threadIdx.x, lane = t % 32;
  unsigned group = 0;
  int rank = -1;
  auto take = [&](const cg::coalesced_group& g) {
    rank = static_cast<int>(g.thread_rank());
    const unsigned me = 1u << lane;
    group = 0;
    for (unsigned r = 0; r < g.size(); ++r) group |= g.shfl(me, r);
  };
  switch (how) {
    case diverge::none:
      take(cg::coalesced_threads());
      break;
    case diverge::every_third:
      if (lane % 3 == 0) take(cg::coalesced_threads());
      break;
    case diverge::two_branches:
      // Two calls with the same text, which an optimiser may merge; they are two places.
      if (lane % 2 == 0) {  // NOLINT(bugprone-branch-clone)
        take(cg::coalesced_threads());
      } else {
        take(cg::coalesced_threads());
      }
      break;
    case diverge::early_return:
      if (lane < 8) return;
      take(cg::coalesced_threads());
      break;
    case diverge::barrier_first:  // lanes below 8 wait at the barrier while the others gather
      if (lane < 8) __syncthreads();
      take(cg::coalesced_threads());
      if (lane >= 8) __syncthreads();
      break;
    case diverge::twice:  // the second call in a loop: the same lanes again
      for (int k = 0; k < 2; ++k)
        if (lane >= 4) take(cg::coalesced_threads());
      break;
    case diverge::activemask:  // the same gathering
      if (lane % 3 == 0) {
        group = __activemask();
        rank = __builtin_popcount(group & ((1u << lane) - 1));
      }
      break;
  }
  lanes[t] = group;
  ranks[t] = rank;
}

TEST_F(HostGpu, CoalescedThreadsAreTheLanesThatReachTheCallTogether) {
  struct coalesce_case {
    const char* name;
    diverge how;
    unsigned threads;
    std::function<unsigned(unsigned lane, unsigned warp_lanes)> group;  // 0: the lane does not call
  };
  const auto below = [](unsigned n) { return n >= 32 ? ~0u : (1u << n) - 1; };
  const coalesce_case cases[] = {
      {"converged full and partial warps", diverge::none, 48, [&](unsigned, unsigned n) { return below(n); }},
      {"every third lane", diverge::every_third, 64,
       [](unsigned l, unsigned) { return l % 3 == 0 ? 0x49249249u : 0u; }},
      {"two branches", diverge::two_branches, 32,
       [](unsigned l, unsigned) { return l % 2 == 0 ? 0x55555555u : 0xAAAAAAAAu; }},
      {"lanes that returned", diverge::early_return, 32, [](unsigned l, unsigned) { return l < 8 ? 0u : 0xFFFFFF00u; }},
      {"lanes at a barrier, then alone", diverge::barrier_first, 32,
       [](unsigned l, unsigned) { return l < 8 ? 0x000000FFu : 0xFFFFFF00u; }},
      {"a call in a loop", diverge::twice, 32, [](unsigned l, unsigned) { return l < 4 ? 0u : 0xFFFFFFF0u; }},
      {"__activemask", diverge::activemask, 64, [](unsigned l, unsigned) { return l % 3 == 0 ? 0x49249249u : 0u; }},
  };
  for (const auto& c : cases) {
    device_array<unsigned> lanes(c.threads, 0);
    device_array<int> ranks(c.threads, -1);
    hostgpu::launch_named("coalesce_kf", coalesce_kf, dim3(1), dim3(c.threads))(c.how, lanes.ptr, ranks.ptr);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.name;
    const std::vector<unsigned> got = lanes.to_host();
    const std::vector<int> rank = ranks.to_host();
    for (unsigned t = 0; t < c.threads; ++t) {
      const unsigned lane = t % 32, n = std::min(32u, c.threads - t / 32 * 32);
      const unsigned want = c.group(lane, n);
      EXPECT_EQ(got[t], want) << c.name << ", thread " << t;
      const int want_rank = want == 0 ? -1 : __builtin_popcount(want & ((1u << lane) - 1));
      EXPECT_EQ(rank[t], want_rank) << c.name << ", thread " << t;
    }
  }
}

// The block's votes at barriers, and matches of values within warps: out[4 t .. 4 t + 3] are the
// count, and, or of "t is a multiple of k", and the lanes whose t / 4 equals the caller's.
__global__ void votes_kf(unsigned k, unsigned* out, int* all_equal) {
  const unsigned t = threadIdx.x;
  out[4 * t] = unsigned(__syncthreads_count(t % k == 0));
  out[4 * t + 1] = unsigned(__syncthreads_and(t % k == 0));
  out[4 * t + 2] = unsigned(__syncthreads_or(t % k == 0));
  out[4 * t + 3] = __match_any_sync(0xFFFFFFFFu, t % 32 / 4);
  int pred = 0;
  const unsigned m = __match_all_sync(0xFFFFFFFFu, t / 32, &pred);
  if (!pred || m != 0xFFFFFFFFu) atomicAdd(all_equal, 1);
}

TEST_F(HostGpu, BarrierVotesAndWarpMatchesCountEveryThread) {
  struct vote_case {
    unsigned threads, k;
  };
  for (const vote_case c : {vote_case{40, 3}, vote_case{64, 1}, vote_case{1, 2}, vote_case{256, 300}}) {
    device_array<unsigned> out(4 * c.threads, 7);
    device_array<int> unequal(1, 0);
    hostgpu::launch(votes_kf, dim3(1), dim3(c.threads))(c.k, out.ptr, unequal.ptr);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<unsigned> got = out.to_host();
    const unsigned count = (c.threads + c.k - 1) / c.k;
    for (unsigned t = 0; t < c.threads; ++t) {
      EXPECT_EQ(got[4 * t], count) << c.threads << " " << c.k << " thread " << t;
      EXPECT_EQ(got[4 * t + 1], count == c.threads ? 1u : 0u) << t;
      EXPECT_EQ(got[4 * t + 2], 1u) << t;
      const unsigned warp_lanes = std::min(32u, c.threads - t / 32 * 32);
      const unsigned existing = warp_lanes == 32 ? ~0u : (1u << warp_lanes) - 1;
      EXPECT_EQ(got[4 * t + 3], (0xFu << (t % 32 / 4 * 4)) & existing) << t;
    }
    EXPECT_EQ(unequal.to_host()[0], 0);
  }
}

// Shared-memory atomics are plain operations on the block's own memory and device-memory ones
// stay atomic: where[0..3] say which of a __shared__ variable, dynamic shared memory, device
// memory and a local variable count as the block's own; every thread adds to a shared counter
// and to a device one, which all blocks share.
__global__ void atomics_kf(int* where, int* global_count, int* block_counts) {
  __shared__ int count;
  int* const dynamic = static_cast<int*>(hostgpu::dynamic_shared_memory());
  int local = 0;
  if (threadIdx.x == 0) {
    count = 0;
    dynamic[0] = 0;
    if (blockIdx.x == 0) {
      where[0] = hostgpu::detail::is_block_local(&count);
      where[1] = hostgpu::detail::is_block_local(dynamic + 3);
      where[2] = hostgpu::detail::is_block_local(global_count);
      where[3] = hostgpu::detail::is_block_local(&local);
    }
  }
  __syncthreads();
  for (int k = 0; k < 50; ++k) {
    atomicAdd(&count, 1);
    atomicAdd(dynamic, 2);
    atomicAdd(global_count, 1);
  }
  __syncthreads();
  if (threadIdx.x == 0) block_counts[blockIdx.x] = count * 1000 + dynamic[0] / 2;
}

TEST_F(HostGpu, SharedAtomicsArePlainAndDeviceAtomicsStayAtomic) {
  const int blocks = 64, threads = 128;
  device_array<int> where(4, -1), global_count(1, 0), block_counts(blocks, 0);
  hostgpu::launch(atomics_kf, dim3(blocks), dim3(threads), 4 * sizeof(int))(where.ptr, global_count.ptr,
                                                                            block_counts.ptr);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(where.to_host(), (std::vector<int>{1, 1, 0, 0}));
  EXPECT_EQ(global_count.to_host()[0], blocks * threads * 50);
  for (int c : block_counts.to_host()) EXPECT_EQ(c, threads * 50 * 1000 + threads * 50);
}

// Every lane of the mask shuffles its lane number; out[thread] is what it received.
enum class shuffle { down, index, xor_ };
__global__ void shuffle_kf(shuffle how, unsigned mask, int arg, int* out) {
  const unsigned lane = threadIdx.x % 32;
  if (!(mask >> lane & 1)) return;
  const int v = int(lane);
  int r = 0;
  if (how == shuffle::down) r = __shfl_down_sync(mask, v, static_cast<unsigned>(arg));
  if (how == shuffle::index) r = __shfl_sync(mask, v, arg);
  if (how == shuffle::xor_) r = __shfl_xor_sync(mask, v, arg);
  out[threadIdx.x] = r;
}

// A shuffle that reads a lane outside its mask (or outside the block) gets a value CUDA leaves
// undefined. Guarded mode ends the grid with a line naming the operation and both lanes; outside
// it the lane keeps its own value. Reads beyond the width's segment are defined: the own value.
TEST_F(HostGpu, ShufflesFromLanesOutsideTheMaskAreReportedInGuardedMode) {
  device_array<int> out(64, -1);
  struct undefined_case {
    const char* name;
    shuffle how;
    unsigned threads, mask;
    int arg;
    const char* line;  // empty: defined, every lane reads what CUDA gives it
  };
  const undefined_case cases[] = {
      {"down into the mask's gap", shuffle::down, 32, 0x0000FFFFu, 8,
       "__shfl_down_sync in lane 8 of warp 0 read lane 16, which is not in its mask 0x0000ffff"},
      {"an index outside the mask", shuffle::index, 32, 0x0000FFFFu, 20,
       "__shfl_sync in lane 0 of warp 0 read lane 20, which is not in its mask 0x0000ffff"},
      {"xor onto the other half", shuffle::xor_, 32, 0x55555555u, 1,
       "__shfl_xor_sync in lane 0 of warp 0 read lane 1, which is not in its mask 0x55555555"},
      {"down past a partial warp's last lane", shuffle::down, 40, 0xFFFFFFFFu, 4,
       "__shfl_down_sync in lane 4 of warp 1 read lane 8, which is not in its mask 0x000000ff"},
      {"down past the warp's end", shuffle::down, 32, 0xFFFFFFFFu, 16, ""},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    hostgpu::launch_named("shuffle_kf", shuffle_kf, dim3(1), dim3(c.threads))(c.how, c.mask, c.arg, out.ptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.line[0] != '\0' && hostgpu::testing::guarded()) {
      EXPECT_THAT(err, ::testing::ContainsRegex(std::string("hostgpu: kernel shuffle_kf: block \\(0, 0, 0\\) cannot go "
                                                            "on: ") +
                                                c.line))
          << c.name;
      EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure) << c.name;
      hostgpu::testing::reset();
      continue;
    }
    EXPECT_EQ(err, "") << c.name;
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.name;
    const std::vector<int> got = out.to_host();
    for (unsigned t = 0; t < c.threads; ++t) {
      const unsigned lane = t % 32, lanes = std::min(32u, c.threads - t / 32 * 32);
      if (!(c.mask >> lane & 1)) continue;
      unsigned src = c.how == shuffle::down    ? lane + unsigned(c.arg)
                     : c.how == shuffle::index ? unsigned(c.arg)
                                               : lane ^ unsigned(c.arg);
      if (c.how == shuffle::down && src >= 32) src = lane;  // beyond the segment: defined, its own
      const bool present = src < lanes && (c.mask >> src & 1);
      EXPECT_EQ(got[t], int(present ? src : lane)) << c.name << ", thread " << t;
    }
  }
}

// Every thread passes many barriers; the block's threads take turns through each.
__global__ void barrier_rounds_kf(int* counts, int rounds) {
  __shared__ int arrived;
  if (threadIdx.x == 0) arrived = 0;
  __syncthreads();
  for (int r = 0; r < rounds; ++r) {
    atomicAdd(&arrived, 1);
    __syncthreads();
    if (arrived != int(blockDim.x) * (r + 1))
      atomicAdd(&counts[blockIdx.x], 1000000);  // a barrier let one through early
    __syncthreads();
  }
  if (threadIdx.x == 0) counts[blockIdx.x] += arrived;
}

TEST_F(HostGpu, BarriersHoldEveryThreadUntilAllArrive) {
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

// Thread 5 of block 1 faults after a barrier, so on a fiber of its own while the others wait.
__global__ void fault_after_barrier_kf(float* p) {
  __syncthreads();
  if (threadIdx.x == 5 && blockIdx.x == 1) p[3] = 1.0f;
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

// Every thread keeps `bytes` of local memory across a barrier, so on a fiber's stack of its own.
__global__ void local_memory_kf(int bytes, int* out) {
  volatile char* local = static_cast<volatile char*>(__builtin_alloca(static_cast<size_t>(bytes)));
  for (int i = 0; i < bytes; i += 4096) local[i] = static_cast<char>(threadIdx.x + i / 4096);
  __syncthreads();
  int sum = 0;
  for (int i = 0; i < bytes; i += 4096) sum += local[i];
  out[threadIdx.x] = sum;
}

// As a GPU thread may, a thread with barriers has 512 KiB of local memory; beyond its stack it
// faults, and the fault is reported as the kernel's, the process alive.
TEST_F(HostGpuStrict, ThreadsWithBarriersHaveAGpusLocalMemoryAndAnOverflowIsReported) {
#if defined(__SANITIZE_THREAD__)
  // A worker's next block reuses its fibers' stacks under new ThreadSanitizer fibers, and the
  // sanitizer takes the reused stack memory, written through a pointer, for a race.
  GTEST_SKIP() << "ThreadSanitizer reports a fiber stack's reuse by the next block as a race";
#endif
  device_array<int> out(64);
  const int bytes = 500 * 1024;
  hostgpu::launch_named("local_memory_kf", local_memory_kf, dim3(2), dim3(64))(bytes, out.ptr);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  int expected = 0;
  for (int i = 0; i < bytes; i += 4096) expected += static_cast<char>(63 + i / 4096);
  EXPECT_EQ(out.to_host()[63], expected);
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps large frames, and their overflow, its own way";
#else
  ::testing::internal::CaptureStderr();
  hostgpu::launch_named("local_memory_kf", local_memory_kf, dim3(1), dim3(64))(2 << 20, out.ptr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::ContainsRegex("hostgpu: kernel local_memory_kf: a thread of block \\(0, 0, 0\\) "
                                            "overflowed its stack of 524288 bytes at 0x[0-9a-f]+"));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
  hostgpu::testing::reset();
  hostgpu::launch(local_memory_kf, dim3(1), dim3(64))(4096, out.ptr);  // the pool goes on
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
#endif
}

}  // namespace
