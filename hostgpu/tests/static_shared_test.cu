// Static __shared__ variables of a prepared source (hostcu rewrites their declarations): each
// block has its own copy, and in guarded mode an index past one ends the grid with the variable's
// name, as an out-of-range shared access does on a GPU.
#include "support.hpp"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace {

using namespace hostgpu_test;

enum class poke { write, read };

// Thread 0 of block 1 writes (or reads) element index of one of two shared variables.
__global__ void static_poke_kf(int which, long index, poke how, int* sink) {
  __shared__ int s[64];
  __shared__ __align__(16) float v[3];
  // Through pointers: UndefinedBehaviorSanitizer would stop an array's index out of its bounds first.
  volatile int* const ps = s;
  float* const pv = v;
  if (blockIdx.x == 1 && threadIdx.x == 0) {
    ps[0] = 0;  // what the first element's read reads
    if (which == 0 && how == poke::write) ps[index] = 7;
    if (which == 0 && how == poke::read) sink[0] = ps[index];
    if (which == 1) pv[index] = 1.0f;
  }
  __syncthreads();
}

TEST_F(HostGpuStrict, StaticSharedVariablesHaveExactBoundsNamedInTheLine) {
  device_array<int> sink(1);
  struct poke_case {
    const char* name;
    long index;
    int which;
    poke how;
    const char* line;  // after "hostgpu: kernel static_poke_kf "; empty: the kernel is correct
  };
  const std::string block = " of block \\(1, 0, 0\\)";
  const std::string guard = "made an illegal access at 0x[0-9a-f]+, offset ";
  const std::string of_s = " of the 256 bytes of shared variable s" + block;
  const std::string past = guard + "256" + of_s, far = guard + "512" + of_s, read = guard + "4256" + of_s;
  // The slack below a variable and beside an aligned one are judged where the access is made, as
  // any place outside the variable is.
  const std::string before = guard + "-4" + of_s;
  const std::string slack = guard + "12 of the 12 bytes of shared variable v" + block;
  const poke_case cases[] = {
      {"the last element", 63, 0, poke::write, ""},
      {"the first element", 0, 0, poke::read, ""},
      {"one past the end", 64, 0, poke::write, past.c_str()},
      {"64 elements past the end", 128, 0, poke::write, far.c_str()},
      {"a read far past the end", 1064, 0, poke::read, read.c_str()},
      {"one before the start", -1, 0, poke::write, before.c_str()},
      {"the last element of an aligned variable", 2, 1, poke::write, ""},
      {"into an aligned variable's slack", 3, 1, poke::write, slack.c_str()},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    static_poke_kf<<<3, 4>>>(c.which, c.index, c.how, sink.ptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.line[0] == '\0') {
      EXPECT_EQ(err, "") << c.name;
      EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.name;
    } else {
      EXPECT_THAT(err, ::testing::MatchesRegex(std::string("hostgpu: kernel static_poke_kf ") + c.line + ".*\n"))
          << c.name;
      EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress) << c.name;
    }
    hostgpu::testing::reset();
  }
}

// Every block fills its variables with its own index, waits, and checks them: two variables of one
// type in one kernel, and the same declaration in two instantiations of a template, are distinct.
template <int Tag>
__global__ void own_copies_kf(int* bad) {
  __shared__ int first[32];
  __shared__ int second[32];
  first[threadIdx.x] = int(blockIdx.x) * 100 + Tag;
  second[threadIdx.x] = -(int(blockIdx.x) * 100 + Tag);
  __syncthreads();
  const int t = (threadIdx.x + 1) % 32;
  if (first[t] != int(blockIdx.x) * 100 + Tag || second[t] != -first[t]) atomicAdd(bad, 1);
}

TEST_F(HostGpu, EveryStaticSharedVariableIsOneCopyPerBlock) {
  device_array<int> bad(1, 0);
  own_copies_kf<1><<<64, 32>>>(bad.ptr);
  own_copies_kf<2><<<64, 32>>>(bad.ptr);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(bad.to_host()[0], 0);
}

}  // namespace
