// Guarded mode is as strict as a GPU: device memory closed to host code, exact bounds, sticky
// kernel faults with one line, the NaN fill, leaks at exit; and what holds outside it.
#include "support.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

using namespace hostgpu_test;

__global__ void read_kf(const float* d, float* out) { out[0] = d[3]; }

// Run with HOSTGPU_CHECK=1, as CTest does: device memory is closed to host code.
TEST(HostGpuGuarded, HostReadOfDeviceMemoryDiesNamingTheAllocation) {
  if (!hostgpu::testing::guarded()) GTEST_SKIP() << "HOSTGPU_CHECK=1 is not set";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  float* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 64 * sizeof(float)), cudaSuccess);
  const float values[64] = {0, 1, 2, 3.5f};
  ASSERT_EQ(cudaMemcpy(d, values, sizeof values, cudaMemcpyHostToDevice), cudaSuccess);
  // Copies and kernels may touch it ...
  float back = 0;
  ASSERT_EQ(cudaMemcpy(&back, d + 3, sizeof back, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(back, 3.5f);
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

enum class access { write, read };

// One thread touches p[index]; block 0 only, so a grid of several blocks has one faulting thread.
__global__ void poke_kf(float* p, long index, access how, float* sink) {
  if (blockIdx.x != 0 || threadIdx.x != 0) return;
  if (how == access::write) {
    p[index] = 1.0f;
  } else {
    sink[0] = reinterpret_cast<volatile float*>(p)[index];
  }
}

TEST_F(HostGpuStrict, MisbehavingKernelsGetTheStickyErrorAndOneLineAndTheProcessLives) {
  float* buffer = nullptr;  // 1000 floats: 4000 bytes, 96 bytes short of its 256-byte rounding
  float* small = nullptr;   // 400 bytes: 3584 bytes of its first page lie before it
  float* sink = nullptr;
  float* freed = nullptr;
  ASSERT_EQ(cudaMalloc(&buffer, 1000 * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&small, 100 * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&sink, sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&freed, 64), cudaSuccess);
  ASSERT_EQ(cudaFree(freed), cudaSuccess);
  struct bad_kernel {
    const char* name;
    float* p;
    long index;
    access how;
    const char* line;  // what the error line says after "hostgpu: kernel poke_kf "
  };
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
      // A freed allocation's addresses stay no-access: its use faults, after the launch's note.
      {"a freed buffer", freed, 0, access::read,
       "is given 0x[0-9a-f]+ \\(pointer parameter 1\\), a freed allocation 0x[0-9a-f]+ of 64 bytes: a GPU "
       "faults if the kernel dereferences it\nhostgpu: kernel poke_kf made an illegal access at"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    hostgpu::launch_named("poke_kf", poke_kf, dim3(8), dim3(32))(c.p, c.index, c.how, sink);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, ::testing::MatchesRegex(std::string("hostgpu: kernel poke_kf ") + c.line + ".*\n")) << c.name;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.p == freed ? 2 : 1) << c.name << ": " << err;
    // Sticky: the synchronise, every later call and every read of the last error return it.
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress) << c.name;
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress) << c.name;
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress) << c.name;
    void* more = nullptr;
    EXPECT_EQ(cudaMalloc(&more, 16), cudaErrorIllegalAddress) << c.name;
    float back = 0;
    EXPECT_EQ(cudaMemcpy(&back, buffer, sizeof back, cudaMemcpyDeviceToHost), cudaErrorIllegalAddress) << c.name;
    hostgpu::launch_named("poke_kf", poke_kf, dim3(1), dim3(1))(buffer, 0, access::write, sink);  // does not run
    void* spare = nullptr;
    ASSERT_EQ(cudaMalloc(&spare, 16), cudaErrorIllegalAddress);
    hostgpu::testing::reset();
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.name;
    ASSERT_EQ(cudaMemcpy(&back, buffer, sizeof back, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_NE(back, 1.0f) << c.name << ": a launch after the fault ran";
  }
  // The damaged canaries were restored when reported: a clean kernel now passes.
  hostgpu::launch_named("poke_kf", poke_kf, dim3(1), dim3(1))(buffer, 999, access::write, sink);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(cudaFree(buffer), cudaSuccess);
  EXPECT_EQ(cudaFree(small), cudaSuccess);
  EXPECT_EQ(cudaFree(sink), cudaSuccess);
}

// 1-based indexing through d - 1: every access lands inside the allocation.
__global__ void one_based_kf(float* d1, int n) {
  for (int i = 1; i <= n; ++i) d1[i] = float(i);
}
// Takes a pointer it never uses, and a struct whose pointer it writes through.
struct with_pointer {
  float* p;
};
__global__ void ignore_kf(const float* unused, float* out) { out[0] = unused != nullptr ? 1.0f : 2.0f; }
__global__ void through_struct_kf(with_pointer w) { w.p[0] = 5.0f; }

// A GPU faults only when a kernel dereferences a bad pointer: hostgpu refuses no launch for its
// arguments. A host pointer that a kernel dereferences is the one mistake it cannot see (its
// kernel threads reach all host memory); a launch given one names it once, and the write lands.
TEST_F(HostGpuStrict, PointerArgumentsAreJudgedByTheirUseNotAtTheLaunch) {
  device_array<float> d(8), out(1);
  ::testing::internal::CaptureStderr();
  hostgpu::launch_named("one_based_kf", one_based_kf, dim3(1), dim3(1))(d.ptr - 1, 8);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(d.to_host()[7], 8.0f);

  std::vector<float> host(4, 0.0f);
  for (int launch = 0; launch < 2; ++launch) {
    ::testing::internal::CaptureStderr();
    hostgpu::launch_named("ignore_kf", ignore_kf, dim3(1), dim3(1))(host.data(), out.ptr);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (launch == 0) {
      EXPECT_THAT(err, ::testing::MatchesRegex("hostgpu: kernel ignore_kf is given 0x[0-9a-f]+ \\(pointer parameter "
                                               "1\\), which is no device memory: a GPU faults if the kernel "
                                               "dereferences it; hostgpu cannot tell\n"));
    } else {
      EXPECT_EQ(err, "") << "named again";
    }
  }
  EXPECT_EQ(out.to_host()[0], 1.0f);

  // A pointer into a freed buffer is named as that, by the buffer's start and size, not refused
  // (its use faults, as the misbehaving-kernel table shows).
  float* freed = nullptr;
  ASSERT_EQ(cudaMalloc(&freed, 64), cudaSuccess);
  ASSERT_EQ(cudaFree(freed), cudaSuccess);
  char start[32];
  std::snprintf(start, sizeof start, "%p", static_cast<void*>(freed));
  const struct {
    float* p;
    std::string line;  // after "hostgpu: kernel ignore_kf is given 0x... (pointer parameter 1), "
  } freed_cases[] = {
      {freed, std::string("a freed allocation ") + start + " of 64 bytes"},
      {freed + 4, std::string("offset 16 of a freed allocation ") + start + " of 64 bytes"},
  };
  for (const auto& c : freed_cases) {
    hostgpu::testing::reset();  // ignore_kf's first parameter was named before; reset forgets it
    ::testing::internal::CaptureStderr();
    hostgpu::launch_named("ignore_kf", ignore_kf, dim3(1), dim3(1))(c.p, out.ptr);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    char given[32];
    std::snprintf(given, sizeof given, "%p", static_cast<void*>(c.p));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string("hostgpu: kernel ignore_kf is given ") + given +
                                                            " (pointer parameter 1), " + c.line +
                                                            ": a GPU faults if the kernel dereferences it\n");
  }

  ::testing::internal::CaptureStderr();
  hostgpu::launch_named("through_struct_kf", through_struct_kf, dim3(1), dim3(1))(with_pointer{host.data()});
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a struct's members are not looked into";
  EXPECT_EQ(host[0], 5.0f) << "the limit the README states: the write lands";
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
    const size_t rounded = (bytes + 255) / 256 * 256;
    EXPECT_EQ((reinterpret_cast<uintptr_t>(p) + rounded) % 4096, 0u) << bytes << ": the guard page is not at the end";
    EXPECT_EQ(cudaFree(p), cudaSuccess);
  }
}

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
  const size_t bytes = std::max(size_t(64) << 30, 3 * machine);
  void* p = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(cudaMalloc(&p, bytes), cudaErrorMemoryAllocation);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
  // And the runtime goes on: a copy works, with no false report of a host access.
  device_array<int> d(4, 7);
  EXPECT_EQ(d.to_host()[3], 7);
}

// The quotient and remainder of num[i] / den[i], read from device memory so that nothing is folded.
// UndefinedBehaviorSanitizer would stop the test at the division the runtime is there to catch.
__attribute__((no_sanitize("undefined"))) __global__ void divide_kf(const int* num, const int* den, int* out) {
  const unsigned i = threadIdx.x;
  out[2 * i] = num[i] / den[i];
  out[2 * i + 1] = num[i] % den[i];
}

// A GPU computes some value for these; the CPU traps. Either way the kernel is wrong: the grid ends
// with a sticky launch failure and one line, and the process goes on.
TEST_F(HostGpuStrict, IntegerDivisionTrapsEndTheGridWithALaunchFailure) {
  struct division_case {
    const char* name;
    int num, den;
  };
  const division_case cases[] = {{"7 / 0", 7, 0}, {"-7 / 0", -7, 0}, {"INT_MIN / -1", INT32_MIN, -1}};
  for (const auto& c : cases) {
    // Thread 3 of 8 divides by the case's divisor; the others by 1.
    std::vector<int> num(8, 10), den(8, 1);
    num[3] = c.num;
    den[3] = c.den;
    device_array<int> dnum(8), dden(8), out(16);
    ASSERT_EQ(cudaMemcpy(dnum.ptr, num.data(), 8 * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(dden.ptr, den.data(), 8 * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
    ::testing::internal::CaptureStderr();
    hostgpu::launch_named("divide_kf", divide_kf, dim3(1), dim3(8))(dnum.ptr, dden.ptr, out.ptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, ::testing::MatchesRegex("hostgpu: kernel divide_kf divided an integer by zero or the most "
                                             "negative value by -1 in block \\(0, 0, 0\\), at instruction "
                                             "0x[0-9a-f]+.*\n"))
        << c.name;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure) << c.name;
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << c.name << ": not sticky";
    hostgpu::testing::reset();
    den[3] = 2;  // and the same kernel, dividing well, runs on the same threads again
    ASSERT_EQ(cudaMemcpy(dden.ptr, den.data(), 8 * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
    hostgpu::launch_named("divide_kf", divide_kf, dim3(1), dim3(8))(dnum.ptr, dden.ptr, out.ptr);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.name;
    EXPECT_EQ(out.to_host()[6], c.num / 2) << c.name;
  }
}

// Thread 0 of block 1 writes (or reads) element index of the launch's dynamic shared memory.
__global__ void shared_poke_kf(long index, access how, int* sink) {
  int* const s = static_cast<int*>(hostgpu::dynamic_shared_memory());
  if (blockIdx.x == 1 && threadIdx.x == 0) {
    if (how == access::write) {
      s[index] = 7;
    } else {
      sink[0] = reinterpret_cast<volatile int*>(s)[index];
    }
  }
  __syncthreads();
}

TEST_F(HostGpuStrict, DynamicSharedMemoryHasExactBoundsAndCorrectUseRuns) {
  device_array<int> sink(1);
  struct shared_case {
    const char* name;
    size_t bytes;
    long index;
    access how;
    const char* line;  // after "hostgpu: kernel shared_poke_kf "; empty: the kernel is correct
  };
  const char* const of100 = " of the 100 bytes of dynamic shared memory of block \\(1, 0, 0\\)";
  const std::string slack = std::string("wrote outside its dynamic shared memory at 0x[0-9a-f]+, offset ");
  const std::string guard = std::string("made an illegal access at 0x[0-9a-f]+, offset ");
  const std::string past = slack + "100" + of100, before = slack + "-4" + of100;
  const std::string page = guard + "112" + of100, far = guard + "4000" + of100;
  const std::string exact = guard + "128 of the 128 bytes of dynamic shared memory of block \\(1, 0, 0\\)";
  const shared_case cases[] = {
      {"the last element", 100, 24, access::write, ""},
      {"the first element", 100, 0, access::read, ""},
      {"one past the end, in the slack", 100, 25, access::write, past.c_str()},
      {"one before the start", 100, -1, access::write, before.c_str()},
      {"past the slack", 100, 28, access::write, page.c_str()},
      {"read far past the end", 100, 1000, access::read, far.c_str()},
      {"one past a multiple of 16", 128, 32, access::write, exact.c_str()},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    hostgpu::launch_named("shared_poke_kf", shared_poke_kf, dim3(3), dim3(4), c.bytes)(c.index, c.how, sink.ptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.line[0] == '\0') {
      EXPECT_EQ(err, "") << c.name;
      EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.name;
    } else {
      EXPECT_THAT(err, ::testing::MatchesRegex(std::string("hostgpu: kernel shared_poke_kf ") + c.line + ".*\n"))
          << c.name;
      EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress) << c.name;
    }
    hostgpu::testing::reset();
  }
}

// ---- The watchdog ------------------------------------------------------------------------------

// Thread (spin_thread) of block (spin_block) waits for a flag no one sets; with barrier, the
// block's other threads wait for it at __syncthreads.
__global__ void spin_kf(const int* flag, unsigned spin_block, unsigned spin_thread, bool barrier) {
  if (blockIdx.x == spin_block && threadIdx.x == spin_thread)
    while (*reinterpret_cast<const volatile int*>(flag) == 0) {
    }
  if (barrier) __syncthreads();
}

// One thread launches a grid of two blocks whose second one spins.
__global__ void launch_spin_kf(const int* flag) {
  hostgpu::launch_named("spin_kf", spin_kf, dim3(2), dim3(4))(flag, 1u, 0u, false);
}

// Every thread of every block spins: a grid that hangs whole.
__global__ void spin_all_kf(const int* flag) {
  while (*reinterpret_cast<const volatile int*>(flag) == 0) {
  }
}

TEST_F(HostGpuStrict, TheWatchdogEndsAGridThatRunsTooLongWithALineAndTheProcessLives) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer delivers a signal to a spinning thread only at its next intercepted call";
#endif
  device_array<int> flag(1, 0);
  struct hung_kernel {
    const char* name;
    std::function<void()> launch;
    const char* line;  // after "hostgpu: kernel "
  };

  const hung_kernel cases[] = {
      {"one thread of one block",
       [&] { hostgpu::launch_named("spin_kf", spin_kf, dim3(4), dim3(32))(flag.ptr, 2u, 5u, false); },
       "spin_kf ran longer than HOSTGPU_TIMEOUT=0.3 s; blocks still running: \\(2, 0, 0\\)"},
      {"the others waiting at a barrier",
       [&] { hostgpu::launch_named("spin_kf", spin_kf, dim3(1), dim3(64))(flag.ptr, 0u, 40u, true); },
       "spin_kf ran longer than HOSTGPU_TIMEOUT=0.3 s; blocks still running: \\(0, 0, 0\\)"},
      {"a grid launched by a kernel",
       [&] { hostgpu::launch_named("launch_spin_kf", launch_spin_kf, dim3(1), dim3(1))(flag.ptr); },
       "launch_spin_kf ran longer than HOSTGPU_TIMEOUT=0.3 s; blocks still running: \\(0, 0, 0\\)"},
      {"every block", [&] { hostgpu::launch_named("spin_all_kf", spin_all_kf, dim3(200), dim3(2))(flag.ptr); },
       "spin_all_kf ran longer than HOSTGPU_TIMEOUT=0.3 s; blocks still running: \\([0-9]+, 0, 0\\).*"},
  };
  for (const auto& c : cases) {
    hostgpu::testing::set_timeout(0.3);
    ::testing::internal::CaptureStderr();
    c.launch();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(
        err, ::testing::MatchesRegex(std::string("hostgpu: kernel ") + c.line + "( \\(HOSTGPU_SHUFFLE=[0-9]+\\))?\n"))
        << c.name;
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchTimeout) << c.name;
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchTimeout) << c.name << ": not sticky";
    hostgpu::testing::reset();
    // The threads that were taken out of the kernel run the next grid.
    device_array<unsigned> out(4 * 32);
    hostgpu::launch_named("index_kf", index_kf, dim3(4), dim3(32))(out.ptr);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.name;
    EXPECT_EQ(out.to_host()[127], 4003031u) << c.name;
  }

  // A grid that ends in time is not touched, and a timeout of 0 watches nothing.
  for (double seconds : {5.0, 0.0}) {
    hostgpu::testing::set_timeout(seconds);
    device_array<unsigned> out(64);
    hostgpu::launch_named("index_kf", index_kf, dim3(2), dim3(32))(out.ptr);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << seconds;
  }
  hostgpu::testing::set_timeout(0);
}

// Kernels that spend nearly all their time inside the C library, holding its locks: stdout's, the
// allocator's (blocks past its per-thread caches take the arena's lock).
__global__ void spin_printing_kf(const int* flag) {
  while (*reinterpret_cast<const volatile int*>(flag) == 0) printf("block %u thread %u\n", blockIdx.x, threadIdx.x);
}
__global__ void spin_allocating_kf(const int* flag) {
  unsigned n = threadIdx.x + 1;
  while (*reinterpret_cast<const volatile int*>(flag) == 0) {
    int* small = new int(static_cast<int>(n));
    char* large = new char[2048 + (n * 7919u) % 60000];
    large[0] = static_cast<char>(*small);
    delete[] large;
    delete small;
    ++n;
  }
}

// What a thread taken out of a kernel inside printf or malloc would leave held: the host's own
// printf and allocations, from this thread and another. A hang here is the fault; it ends the
// test at once instead of leaving the whole program to its outside timeout.
void expect_stdio_and_heap_work(const char* what) {
  auto use = [] {
    const int printed = std::printf("the host prints\n");
    delete[] new char[100000];
    delete new int(1);
    return printed > 0 && std::fflush(stdout) == 0;
  };
  auto other = std::async(std::launch::async, use);
  if (other.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    const std::string line = std::string("stdio or the heap hangs after a timeout in ") + what + "\n";
    if (write(STDERR_FILENO, line.data(), line.size()) < 0) _exit(2);
    _exit(1);
  }
  EXPECT_TRUE(other.get()) << what;
  EXPECT_TRUE(use()) << what;
}

TEST_F(HostGpuStrict, ATimeoutWaitsForKernelThreadsToLeaveTheCLibrary) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer delivers a signal to a spinning thread only at its next intercepted call";
#endif
  device_array<int> flag(1, 0);
  struct library_kernel {
    const char* name;
    void (*kernel)(const int*);
  };
  const library_kernel cases[] = {
    {"spin_printing_kf", spin_printing_kf},
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's allocator stands in for malloc there, and a thread taken out loses the
    // block it allocated last, which its leak checker would report at exit.
    {"spin_allocating_kf", spin_allocating_kf},
#endif
  };
  const unsigned blocks = 2 * static_cast<unsigned>(hostgpu::pool_size());
  for (const auto& c : cases) {
    for (int run = 0; run < 20; ++run) {
      hostgpu::testing::set_timeout(0.1);
      // The kernel's lines go nowhere; the host's stdout is the same stream, with the same lock.
      std::fflush(stdout);
      const int saved = dup(STDOUT_FILENO), null = open("/dev/null", O_WRONLY);
      ASSERT_GE(saved, 0);
      ASSERT_GE(null, 0);
      dup2(null, STDOUT_FILENO);
      ::testing::internal::CaptureStderr();
      hostgpu::launch_named(c.name, c.kernel, dim3(blocks), dim3(2))(flag.ptr);
      const std::string err = ::testing::internal::GetCapturedStderr();
      expect_stdio_and_heap_work(c.name);
      dup2(saved, STDOUT_FILENO);
      close(saved);
      close(null);
      EXPECT_THAT(err, ::testing::StartsWith(std::string("hostgpu: kernel ") + c.name + " ran longer than"))
          << c.name << ", run " << run;
      EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchTimeout) << c.name << ", run " << run;
      hostgpu::testing::reset();
    }
    device_array<unsigned> out(4 * 32);
    hostgpu::launch_named("index_kf", index_kf, dim3(4), dim3(32))(out.ptr);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.name;
    EXPECT_EQ(out.to_host()[127], 4003031u) << c.name;
  }
  hostgpu::testing::set_timeout(0);
}

// Block 0 of the largest one-dimensional grid faults or hangs: the grid ends there, the blocks
// left are skipped at once, and the launch returns with the sticky error.
__global__ void first_block_ends_kf(const int* flag, int* null, bool hang) {
  if (blockIdx.x != 0) return;
  if (!hang) {
    reinterpret_cast<volatile int*>(null)[5] = 1;
    return;
  }
  while (*reinterpret_cast<const volatile int*>(flag) == 0) {
  }
}

TEST_F(HostGpuStrict, AHugeGridEndedByItsFirstBlockSkipsTheRest) {
  const uint64_t shuffle = hostgpu::testing::shuffle_seed();
  hostgpu::testing::set_shuffle_seed(0);  // block 0 first: a shuffled one may come last
  device_array<int> flag(1, 0);
  struct ending {
    bool hang;
    cudaError_t error;
    const char* line;  // after "hostgpu: kernel first_block_ends_kf "
  };
  const ending cases[] = {
    {false, cudaErrorIllegalAddress, "made an illegal access at 0x14, a null pointer"},
#if !defined(__SANITIZE_THREAD__)  // see the watchdog's test above
    {true, cudaErrorLaunchTimeout, "ran longer than HOSTGPU_TIMEOUT=0.2 s; blocks still running: \\([0-9]+, 0, 0\\).*"},
#endif
  };
  for (const auto& c : cases) {
    hostgpu::testing::set_timeout(c.hang ? 0.2 : 0);
    ::testing::internal::CaptureStderr();
    hostgpu::launch_named("first_block_ends_kf", first_block_ends_kf, dim3(0x7FFFFFFFu), dim3(1))(flag.ptr, nullptr,
                                                                                                  c.hang);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::MatchesRegex(std::string("hostgpu: kernel first_block_ends_kf ") + c.line + "\n"));
    EXPECT_EQ(cudaDeviceSynchronize(), c.error);
    hostgpu::testing::reset();
  }
  hostgpu::testing::set_timeout(0);
  hostgpu::testing::set_shuffle_seed(shuffle);
}

// ---- Outside guarded mode ---------------------------------------------------------------------

TEST(HostGpuUnguarded, AlignmentSlackIsPoisonedForAddressSanitizer) {
#if defined(__SANITIZE_ADDRESS__)
  if (hostgpu::testing::guarded()) GTEST_SKIP() << "guarded mode maps device memory itself";
  char* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 100), cudaSuccess);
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
  device_array<int> num(1, 7), den(1, 0), out(2);
  EXPECT_DEATH(hostgpu::launch_named("divide_kf", divide_kf, dim3(1), dim3(1))(num.ptr, den.ptr, out.ptr),
               "hostgpu: kernel divide_kf divided an integer by zero or the most negative value by -1");
}

TEST(HostGpuUnguarded, ATimeoutEndsTheProcessWithTheLine) {
  if (hostgpu::testing::guarded()) GTEST_SKIP() << "guarded mode ends the grid instead";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  device_array<int> flag(1, 0);
  EXPECT_EXIT(
      {
        hostgpu::testing::set_timeout(0.2);
        hostgpu::launch_named("spin_kf", spin_kf, dim3(1), dim3(1))(flag.ptr, 0u, 0u, false);
      },
      ::testing::ExitedWithCode(124),
      "hostgpu: kernel spin_kf ran longer than HOSTGPU_TIMEOUT=0.2 s; blocks still running: \\(0, 0, 0\\)[^\n]*\n"
      "hostgpu: kernel spin_kf was ended by its timeout outside guarded mode; the process ends");
}

}  // namespace
