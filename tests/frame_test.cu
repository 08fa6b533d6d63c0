// The library frame: constants, the GPU error trap, the clock and the thread planner.
#include "test_support.hpp"

namespace {

using namespace vevorez;
using vvtest::bits;

TEST(Constants, ExactBitPatterns) {
  EXPECT_EQ(bits(pif), 0x40490FDBu);
  EXPECT_EQ(bits(pi), 0x400921FB54442D19ull);
  EXPECT_EQ(bits(finf), 0x7F800000u);
  EXPECT_EQ(bits(inf), 0x7FF0000000000000ull);
  EXPECT_EQ(bits(fnan), 0x7FC00000u);
  EXPECT_EQ(bits(vevorez::nan), 0x7FF8000000000000ull);
  EXPECT_EQ(bits(two_pi), 0x401921FB54442D19ull);
  EXPECT_EQ(bits(two_pif), 0x40C90FDBu);
  EXPECT_NE(pi, 3.141592653589793);
  EXPECT_NE(vevorez::nan, vevorez::nan);
  EXPECT_NE(fnan, fnan);
  EXPECT_GT(inf, 1e308);
  EXPECT_GT(finf, 3e38f);
  EXPECT_EQ(zodez_failure, -1);
  EXPECT_EQ(zodez_meh, 0);
  EXPECT_EQ(zodez_success, 1);
  EXPECT_EQ(zodez_defcputhreads, 8);
  EXPECT_EQ(zodez_defnthreads, 512);
  EXPECT_EQ(zodez_defnblocks, 256);
}

struct device_constants {
  double pi, inf, nan;
  float pif, finf, fnan;
  int codes[6];
};

__global__ void read_constants_kf(device_constants* out) {
  out->pi = pi;
  out->inf = inf;
  out->nan = vevorez::nan;
  out->pif = pif;
  out->finf = finf;
  out->fnan = fnan;
  const int codes[6] = {zodez_failure,       zodez_meh,         zodez_success,
                        zodez_defcputhreads, zodez_defnthreads, zodez_defnblocks};
  for (int i = 0; i < 6; ++i) out->codes[i] = codes[i];
}

class DeviceConstants : public vvtest::DeviceTest {};

TEST_F(DeviceConstants, KernelsReadTheSameValues) {
  vvtest::device_buffer<device_constants> d(1);
  VV_LAUNCH(read_constants_kf, 1, 1)(d.ptr);
  cudaDeviceSynchronize();
  device_constants h{};
  d.to_host(&h);
  EXPECT_EQ(bits(h.pi), bits(pi));
  EXPECT_EQ(bits(h.inf), bits(inf));
  EXPECT_EQ(bits(h.nan), bits(vevorez::nan));
  EXPECT_EQ(bits(h.pif), bits(pif));
  EXPECT_EQ(bits(h.finf), bits(finf));
  EXPECT_EQ(bits(h.fnan), bits(fnan));
  const int expected[6] = {-1, 0, 1, 8, 512, 256};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(h.codes[i], expected[i]);
}

class ErrorTrap : public vvtest::DeviceTest {};

TEST_F(ErrorTrap, PrintsLabelAndTextOnceThenNothing) {
  // Freeing an address that is no device allocation leaves an error pending.
  int host_value = 0;
  const cudaError_t err = cudaFree(&host_value);
  ASSERT_NE(err, cudaSuccess);
  int first = -1, second = -1;
  const std::string out1 = vvtest::captured_stdout([&] { first = cuda_errortrap("x"); });
  const std::string out2 = vvtest::captured_stdout([&] { second = cuda_errortrap("x"); });
  EXPECT_EQ(first, 1);
  EXPECT_EQ(out1, std::string("x :") + cudaGetErrorString(err) + "\n");
  EXPECT_EQ(second, 0);
  EXPECT_EQ(out2, "");
}

TEST_F(ErrorTrap, NothingPendingPrintsNothing) {
  int r = -1;
  EXPECT_EQ(vvtest::captured_stdout([&] { r = cuda_errortrap("label"); }), "");
  EXPECT_EQ(r, 0);
}

TEST(Clock, ProcessorTimeAdvancesWithWork) {
  const double t0 = util::time_msec();
  volatile double sink = 0;
  for (int i = 0; i < 20000000 && util::time_msec() - t0 < 5.0; ++i) sink = sink + i * 0.5;
  const double t1 = util::time_msec();
  EXPECT_GE(t1, t0);
  EXPECT_GT(t1 - t0, 0.0);
}

struct plan_case {
  int n, hw, expected;
};

TEST(ThreadPlan, WorkedValues) {
  const plan_case cases[] = {
      {1024, 8, 1},      {1025, 8, 1},     {4096, 8, 4},     {16777216, 8, 6},    {16777216, 12, 8},
      {16777216, 64, 8}, {16777216, 0, 1}, {16777216, 1, 1}, {16777216, 2, 1},    {16777216, 3, 1},
      {2047, 16, 1},     {2048, 16, 2},    {0, 64, 1},       {-5, 64, 1},         {1000000, 4, 2},
      {16777216, 10, 8}, {16777216, 9, 7}, {3072, 64, 3},    {2147483647, 16, 8},
  };
  for (const auto& c : cases)
    EXPECT_EQ(util::vivide_cputhreading_threadplan_for(c.n, c.hw), c.expected) << "n=" << c.n << " hw=" << c.hw;
}

TEST(ThreadPlan, BoundsHoldForEveryHardwareCount) {
  for (int hw = 0; hw <= 130; ++hw) {
    for (int n : {-1, 0, 1, 1023, 1024}) EXPECT_EQ(util::vivide_cputhreading_threadplan_for(n, hw), 1);
    for (int n : {1025, 5000, 100000, 16777216, 2147483647}) {
      const int t = util::vivide_cputhreading_threadplan_for(n, hw);
      EXPECT_GE(t, 1);
      EXPECT_LE(t, 8);
      EXPECT_LE(t, std::max(1, n / 1024));
    }
  }
}

TEST(ThreadPlan, PublicPlanUsesThisMachinesHardwareCount) {
  const int hw = static_cast<int>(std::thread::hardware_concurrency());
  for (int n : {100, 4096, 65536, 16777216})
    EXPECT_EQ(util::vivide_cputhreading_threadplan(n), util::vivide_cputhreading_threadplan_for(n, hw));
}

}  // namespace
