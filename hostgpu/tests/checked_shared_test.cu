// Checked accesses in a prepared source: the shared variables hostcu rewrites and the source line
// its #line directives give. A read or write inside a variable's alignment slack, which the guard
// page lets pass (and the canaries catch only when written, at the block's end), is judged where
// it is made.
#include "support.hpp"

#include <gmock/gmock.h>

#include <string>

namespace {

using namespace hostgpu_test;
using hostgpu::detail::access_kind;

enum class poke { write, read };

// Thread 2 of block 1 reads or writes element index of a 16-byte aligned variable of 3 floats.
__global__ void slack_poke_kf(long index, poke how, float* sink) {
  __shared__ __align__(16) float v[3];
  float* const pv = v;
  if (blockIdx.x == 1 && threadIdx.x == 2) {
    if (how == poke::write) {
      hostgpu::checked_access<access_kind::write>(pv[index], __FILE__, __LINE__) = 1.0f;
    } else {
      sink[0] = hostgpu::checked_access<access_kind::read>(pv[index], __FILE__, __LINE__);
    }
  }
  __syncthreads();
}

TEST_F(HostGpu, CheckedAccessesOfAPreparedSourceNameItsVariableAndLine) {
  device_array<float> sink(1);
  struct poke_case {
    const char* name;
    long index;
    poke how;
    bool legal;
  };
  const poke_case cases[] = {
      {"the last element", 2, poke::write, true},
      {"a read in the slack", 3, poke::read, false},
      {"a write in the slack", 3, poke::write, false},
  };
  for (const auto& c : cases) {
    // Outside guarded mode the variable is thread-local storage, whose slack may be another's.
    if (!c.legal && !hostgpu::testing::guarded()) continue;
    ::testing::internal::CaptureStderr();
    slack_poke_kf<<<3, 4>>>(c.index, c.how, sink.ptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.legal) {
      EXPECT_EQ(err, "") << c.name;
      EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.name;
    } else {
      EXPECT_THAT(err, ::testing::MatchesRegex("hostgpu: kernel slack_poke_kf made an illegal access at 0x[0-9a-f]+, "
                                               "offset 12 of the 12 bytes of shared variable v of block \\(1, 0, "
                                               "0\\), in thread \\(2, 0, 0\\) of block \\(1, 0, 0\\) at "
                                               ".*checked_shared_test.cu:[0-9]+( \\(HOSTGPU_SHUFFLE=[0-9]+\\))?\n"))
          << c.name;
      EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress) << c.name;
    }
    hostgpu::testing::reset();
  }
}

}  // namespace
