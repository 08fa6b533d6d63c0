// Threads that wait for other threads of their block: a flag one spins on and another raises, a
// spin lock the block's threads take in turn, the waits that can never end (the watchdog ends
// them), and kernels that read one word often without waiting, which run as before.
#include "support.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace hostgpu_test;
using hostgpu::detail::access_kind;

// A volatile load and store as hostcu writes them: the access is noted, then made.
template <class T>
T load(const volatile T& v) {
  hostgpu::detail::volatile_access(&v, access_kind::read);
  return v;
}
template <class T>
void store(volatile T& v, T x) {
  hostgpu::detail::volatile_access(&v, access_kind::write);
  v = x;
}

// Sets the shuffle seed and the watchdog's timeout for a scope: a wait that never gave way fails
// its case with cudaErrorLaunchTimeout instead of hanging the test.
struct order_and_timeout {
  uint64_t seed = hostgpu::testing::shuffle_seed();
  double seconds = hostgpu::testing::timeout();
  order_and_timeout(uint64_t s, double t) {
    hostgpu::testing::set_shuffle_seed(s);
    hostgpu::testing::set_timeout(t);
  }
  ~order_and_timeout() {
    hostgpu::testing::set_shuffle_seed(seed);
    hostgpu::testing::set_timeout(seconds);
  }
};

constexpr uint64_t kSeeds[] = {0, 1, 2, 77, 123456789};
constexpr unsigned kEveryone = ~0u;  // every thread but the setter spins

// Where the spin is against a barrier of the whole block: before it, the flag lives in shared
// memory, which thread 0 clears first.
enum class barrier_at { none, before, after };
__shared__ int shared_flag;

// In each block, thread spinner waits for the flag that thread setter raises once it has written
// the block's payload, and writes what it then reads of the payload to out. With a barrier after
// the spin every thread writes it there, having passed the barrier.
__global__ void flag_kf(unsigned spinner, unsigned setter, barrier_at barrier, int* flags, int* payload, int* out) {
  const unsigned t = threadIdx.x, o = blockIdx.x * blockDim.x + t;
  if (barrier == barrier_at::before) {
    if (t == 0) shared_flag = 0;
    __syncthreads();
  }
  int& flag = barrier == barrier_at::before ? shared_flag : flags[blockIdx.x];
  if (t == setter) {
    payload[blockIdx.x] = 1000 + int(blockIdx.x);
    __threadfence();
    store(flag, 1);
  } else if (t == spinner || spinner == kEveryone) {
    while (load(flag) == 0) {
    }
    __threadfence();
    out[o] = payload[blockIdx.x];
  }
  if (barrier == barrier_at::after) {
    __syncthreads();
    out[o] = load(flag) == 1 ? payload[blockIdx.x] : -2;
  }
}

TEST_F(HostGpu, AThreadSpinningOnAFlagLetsTheThreadThatRaisesItRun) {
  struct flag_case {
    const char* name;
    unsigned spinner, setter;
    barrier_at barrier;
  };
  const flag_case cases[] = {
      {"the setter after the spinner", 0, 1, barrier_at::none},
      {"the setter before the spinner", 1, 0, barrier_at::none},
      {"the setter last", 0, 63, barrier_at::none},
      {"the spinner last", 63, 0, barrier_at::none},
      {"every other thread spins, the setter last", kEveryone, 63, barrier_at::none},
      {"every other thread spins, the setter first", kEveryone, 0, barrier_at::none},
      {"in shared memory after a barrier", 3, 40, barrier_at::before},
      {"every other thread after a barrier", kEveryone, 17, barrier_at::before},
      {"before a barrier", 40, 3, barrier_at::after},
      {"every other thread before a barrier", kEveryone, 62, barrier_at::after},
  };
  const unsigned blocks = 3, threads = 64;
  for (uint64_t seed : kSeeds) {
    const order_and_timeout scope(seed, 20);
    for (const auto& c : cases) {
      device_array<int> flags(blocks, 0), payload(blocks, 0), out(blocks * threads, -1);
      hostgpu::launch_named("flag_kf", flag_kf, dim3(blocks), dim3(threads))(c.spinner, c.setter, c.barrier, flags.ptr,
                                                                             payload.ptr, out.ptr);
      ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.name << ", seed " << seed;
      const std::vector<int> seen = out.to_host();
      for (unsigned b = 0; b < blocks; ++b)
        for (unsigned t = 0; t < threads; ++t) {
          const bool spins = t != c.setter && (t == c.spinner || c.spinner == kEveryone);
          const int expected = spins || c.barrier == barrier_at::after ? 1000 + int(b) : -1;
          ASSERT_EQ(seen[b * threads + t], expected)
              << c.name << ", seed " << seed << ", block " << b << " thread " << t;
        }
    }
  }
}

// Every thread of a block adds one to the block's counter, a plain read and a plain write, under a
// spin lock taken with atomicCAS (or atomicExch) and given back with atomicExch, in device memory
// or in shared memory. With hold, the first thread to take the lock keeps it, between its read and
// its write, until every thread of the block has come to the lock: meanwhile they all spin on it.
enum class lock_kind { cas, exch };
__shared__ int shared_lock;
__global__ void lock_kf(lock_kind kind, bool shared, bool hold, int* locks, int* arrived, int* counters) {
  if (shared) {
    if (threadIdx.x == 0) shared_lock = 0;
    __syncthreads();
  }
  int* const lock = shared ? &shared_lock : &locks[blockIdx.x];
  atomicAdd(&arrived[blockIdx.x], 1);
  if (kind == lock_kind::cas) {
    while (atomicCAS(lock, 0, 1) != 0) {
    }
  } else {
    while (atomicExch(lock, 1) != 0) {
    }
  }
  __threadfence();
  const int count = counters[blockIdx.x];
  if (hold && count == 0)
    while (load(arrived[blockIdx.x]) != int(blockDim.x)) {
    }
  counters[blockIdx.x] = count + 1;
  __threadfence();
  atomicExch(lock, 0);
}

TEST_F(HostGpu, ASpinLockBetweenTheThreadsOfABlockCountsExactly) {
  struct lock_case {
    const char* name;
    lock_kind kind;
    bool shared, hold;
  };
  const lock_case cases[] = {
      {"atomicCAS in device memory, held", lock_kind::cas, false, true},
      {"atomicCAS in shared memory, held", lock_kind::cas, true, true},
      {"atomicExch in device memory, held", lock_kind::exch, false, true},
      {"atomicExch in shared memory, held", lock_kind::exch, true, true},
      {"atomicCAS in device memory, uncontended", lock_kind::cas, false, false},
  };
  const unsigned blocks = 4, threads = 256;
  for (uint64_t seed : kSeeds) {
    const order_and_timeout scope(seed, 20);
    for (const auto& c : cases) {
      device_array<int> locks(blocks, 0), arrived(blocks, 0), counters(blocks, 0);
      hostgpu::launch_named("lock_kf", lock_kf, dim3(blocks), dim3(threads))(c.kind, c.shared, c.hold, locks.ptr,
                                                                             arrived.ptr, counters.ptr);
      ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.name << ", seed " << seed;
      EXPECT_EQ(counters.to_host(), std::vector<int>(blocks, int(threads))) << c.name << ", seed " << seed;
      EXPECT_EQ(locks.to_host(), std::vector<int>(blocks, 0)) << c.name << ", seed " << seed;
    }
  }
}

// Thread 0 spins until thread 1 raises the flag; then, with meets, it joins the others (thread 1
// too) at a __syncthreads (or, with warp, a __syncwarp), and otherwise returns before it.
__global__ void spin_then_meet_kf(int* flag, bool warp, bool meets) {
  if (threadIdx.x == 0) {
    while (load(*flag) == 0) {
    }
    if (!meets) return;
  }
  if (threadIdx.x == 1) store(*flag, 1);
  if (warp) {
    __syncwarp();
  } else {
    __syncthreads();
  }
}

// The spin's handovers are no arrivals: a barrier or a warp operation the spinner never reaches
// stays stuck, and one it reaches once it has its flag completes.
TEST_F(HostGpu, AThreadThatGivesWayIsNoArrivalAtABarrierOrAWarpOperation) {
  struct meet_case {
    const char* name;
    bool warp, meets;
    const char* line;  // empty: the grid succeeds
  };
  const meet_case cases[] = {
      {"__syncthreads the spinner reaches", false, true, ""},
      {"__syncwarp the spinner reaches", true, true, ""},
      {"__syncthreads the spinner returns before", false, false,
       "block \\(0, 0, 0\\) cannot go on: 63 of 64 threads wait at __syncthreads, 0 at a warp operation, 1 returned"},
      {"__syncwarp the spinner returns before", true, false,
       "block \\(0, 0, 0\\) cannot go on: 0 of 64 threads wait at __syncthreads, 31 at a warp operation, 33 "
       "returned"},
  };
  for (uint64_t seed : kSeeds) {
    const order_and_timeout scope(seed, 20);
    for (const auto& c : cases) {
      device_array<int> flag(1, 0);
      ::testing::internal::CaptureStderr();
      hostgpu::launch_named("spin_then_meet_kf", spin_then_meet_kf, dim3(1), dim3(64))(flag.ptr, c.warp, c.meets);
      const std::string err = ::testing::internal::GetCapturedStderr();
      if (*c.line == 0) {
        EXPECT_EQ(err, "") << c.name << ", seed " << seed;
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.name << ", seed " << seed;
        continue;
      }
      EXPECT_THAT(err, ::testing::ContainsRegex(c.line)) << c.name << ", seed " << seed;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure) << c.name << ", seed " << seed;
      hostgpu::testing::reset();
    }
  }
}

// Each thread notes its start (after a barrier, with barrier: the block runs as fibers) and its end
// in its block's events, and between them reads one volatile word, the same in every block, reads
// times, with writes: writing one of its block's own after each read.
__global__ void order_kf(int reads, bool writes, bool barrier, int* words, int* next, int* events) {
  if (barrier) __syncthreads();
  int* const mine = events + 2 * blockIdx.x * blockDim.x;
  mine[atomicAdd(&next[blockIdx.x], 1)] = 2 * int(threadIdx.x);
  for (int k = 0; k < reads; ++k) {
    load(words[0]);
    if (writes) store(words[1 + blockIdx.x], k);
  }
  mine[atomicAdd(&next[blockIdx.x], 1)] = 2 * int(threadIdx.x) + 1;
}

// A thread gives way only to a spin of its own: reads of one word by many threads, a few each (by
// the threads of one block, and by those of the blocks a CPU thread runs in turn), or reads with
// writes between them, leave each block running its threads one after another.
TEST_F(HostGpu, ReadsOfOneWordThatAreNoSpinLeaveTheOrderOfThreadsAlone) {
  struct order_case {
    const char* name;
    int reads;
    bool writes, barrier, gives_way;
  };
  const order_case cases[] = {
      {"a few reads by each thread", 40, false, false, false},
      {"a few reads by each thread after a barrier", 40, false, true, false},
      {"many reads, each followed by a write", 5000, true, false, false},
      {"many reads alone: a spin", 5000, false, false, true},
      {"many reads alone after a barrier", 5000, false, true, true},
  };
  const unsigned threads = 256, blocks = 4 * static_cast<unsigned>(hostgpu::pool_size());
  for (uint64_t seed : {uint64_t(0), uint64_t(5)}) {
    const order_and_timeout scope(seed, 20);
    for (const auto& c : cases) {
      device_array<int> words(1 + blocks, 0), next(blocks, 0), events(2 * threads * blocks, -1);
      hostgpu::launch_named("order_kf", order_kf, dim3(blocks), dim3(threads))(c.reads, c.writes, c.barrier, words.ptr,
                                                                               next.ptr, events.ptr);
      ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.name;
      const std::vector<int> all = events.to_host();
      for (unsigned b = 0; b < blocks; ++b) {
        const std::vector<int> e(all.begin() + 2 * threads * b, all.begin() + 2 * threads * (b + 1));
        bool one_after_another = true;
        for (unsigned i = 0; i < e.size(); i += 2) one_after_another &= e[i] % 2 == 0 && e[i + 1] == e[i] + 1;
        ASSERT_EQ(one_after_another, !c.gives_way) << c.name << ", seed " << seed << ", block " << b;
        std::vector<int> sorted = e;
        std::sort(sorted.begin(), sorted.end());
        for (unsigned i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], int(i)) << c.name << ", block " << b;
      }
    }
  }
  // In host code the hook does nothing.
  int word = 0;
  for (int k = 0; k < 1000; ++k) EXPECT_EQ(load(word), 0);
}

// Waits that can never end: the spinner waits for a flag no one raises while the other threads
// return, wait at a barrier or spin on it too (handing over to each other without end).
enum class others_do { return_, barrier, spin };
__global__ void hopeless_kf(unsigned spinner, others_do others, int* flag) {
  if (threadIdx.x == spinner || others == others_do::spin)
    while (load(*flag) == 0) {
    }
  if (others == others_do::barrier) __syncthreads();
}

TEST_F(HostGpuStrict, ASpinThatCanNeverEndIsEndedByTheWatchdog) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer delivers a signal to a spinning thread only at its next intercepted call";
#endif
  struct hopeless_case {
    const char* name;
    unsigned threads, spinner;
    others_do others;
  };
  const hopeless_case cases[] = {
      {"the others returned before it", 64, 63, others_do::return_},
      {"the others return after it gave way", 64, 0, others_do::return_},
      {"the others wait at a barrier", 64, 10, others_do::barrier},
      {"every thread spins", 64, 0, others_do::spin},
      {"a block of one thread", 1, 0, others_do::return_},
  };
  for (uint64_t seed : {uint64_t(0), uint64_t(3)}) {
    for (const auto& c : cases) {
      const order_and_timeout scope(seed, 0.3);
      device_array<int> flag(1, 0);
      ::testing::internal::CaptureStderr();
      hostgpu::launch_named("hopeless_kf", hopeless_kf, dim3(1), dim3(c.threads))(c.spinner, c.others, flag.ptr);
      const std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_THAT(err, ::testing::MatchesRegex("hostgpu: kernel hopeless_kf ran longer than HOSTGPU_TIMEOUT=0.3 s; "
                                               "blocks still running: \\(0, 0, 0\\)( \\(HOSTGPU_SHUFFLE=[0-9]+\\))?\n"))
          << c.name << ", seed " << seed;
      EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchTimeout) << c.name << ", seed " << seed;
      EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchTimeout) << c.name << ": not sticky";
      hostgpu::testing::reset();
      // The CPU threads taken out of the kernel run the next grid, barriers and spins included.
      device_array<int> flags(2, 0), payload(2, 0), out(2 * 64, -1);
      hostgpu::launch_named("flag_kf", flag_kf, dim3(2), dim3(64))(kEveryone, 63u, barrier_at::after, flags.ptr,
                                                                   payload.ptr, out.ptr);
      EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.name;
      EXPECT_EQ(out.to_host()[127], 1001) << c.name;
    }
  }
}

// Thread 0 spins on a flag no one raises; thread 1 faults, while the spinner waits for its turn or
// runs (it gave way to thread 1 first).
__global__ void fault_while_spinning_kf(int* flag, int* null) {
  if (threadIdx.x == 0)
    while (load(*flag) == 0) {
    }
  if (threadIdx.x == 1) null[3] = 1;
}

TEST_F(HostGpuStrict, AFaultWhileAThreadSpinsEndsTheGridAndTheSpinnerWithIt) {
  for (uint64_t seed : kSeeds) {
    const order_and_timeout scope(seed, 20);
    device_array<int> flag(1, 0);
    ::testing::internal::CaptureStderr();
    hostgpu::launch_named("fault_while_spinning_kf", fault_while_spinning_kf, dim3(1), dim3(64))(flag.ptr, nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, ::testing::ContainsRegex("kernel fault_while_spinning_kf made an illegal access at 0xc, a null "
                                              "pointer"))
        << "seed " << seed;
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress) << "seed " << seed;
    hostgpu::testing::reset();
    device_array<int> flags(2, 0), payload(2, 0), out(2 * 64, -1);
    hostgpu::launch_named("flag_kf", flag_kf, dim3(2), dim3(64))(0u, 1u, barrier_at::none, flags.ptr, payload.ptr,
                                                                 out.ptr);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << "seed " << seed;
    EXPECT_EQ(out.to_host()[64], 1001) << "seed " << seed;
  }
}

}  // namespace
