// The random buffer fills on CPU workers and on the GPU, and the executable's buffer suite.
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <regex>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "alloc_faults.hpp"
#include "test_support.hpp"

namespace {

using namespace vevorez;
using namespace vevorez::random;
using vvtest::bits;

int planned_workers(int n) { return util::vivide_cputhreading_threadplan(n); }

// The CPU layout, computed one element at a time: the caller's state split by the rule for W.
template <class T, class Draw>
std::vector<T> cpu_reference(int64_t N, int W, xs64ss_state* state, Draw draw) {
  std::vector<T> out(static_cast<size_t>(N > 0 ? N : 0));
  if (W <= 1) {
    for (auto& x : out) x = draw(state);
    return out;
  }
  int64_t chunk = std::max<int64_t>(N / W, 1);
  for (int k = 0; k < W; ++k) {
    xs64ss_state s = *state;
    rand_state_increment(k, &s);
    const int64_t start = k * chunk;
    const int64_t end = k == W - 1 ? N : std::min(N, start + chunk);
    for (int64_t i = start; i < end; ++i) out[i] = draw(&s);
  }
  rand_state_increment(W, state);
  return out;
}

template <class T>
void expect_same(const std::vector<T>& got, const std::vector<T>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(bits(got[i]), bits(want[i])) << what << " element " << i;
}
void expect_same(const std::vector<int>& got, const std::vector<int>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << what << " element " << i;
}

void expect_state(const xs64ss_state& got, const xs64ss_state& want, const char* what) {
  EXPECT_EQ(got.s0, want.s0) << what;
  EXPECT_EQ(got.s1, want.s1) << what;
}

// ---- CPU fills -------------------------------------------------------------------------------------

// One fill against the reference layout: the buffer and the caller's state afterwards.
template <class T, class Fill, class Draw>
void check_host_fill(int N, const xs64ss_state& start, Fill fill, Draw draw, const char* what) {
  std::vector<T> buf(N);
  xs64ss_state s = start, r = start;
  EXPECT_EQ(fill(buf.data(), N, &s), zodez_success) << what;
  expect_same(buf, cpu_reference<T>(N, planned_workers(N), &r, draw), what);
  expect_state(s, r, what);
}

TEST(HostFill, LayoutAndStateForEveryDrawKind) {
  // N = 1000 runs inline; the larger sizes use the planner's worker count, with remainders, on
  // the calling thread alone (an even and an odd number of workers side by side: 2048 to 100003),
  // on fewer threads than workers (2^20) or on as many; and
  // again with the fills from 4096 elements on run on every CPU, as huge ones do.
  for (const int64_t spread_from : {int64_t(0), int64_t(4096)})
    for (int N : {0, 1, 1000, 2047, 2048, 3500, 5500, 100003, 1 << 20, (1 << 22) + 5}) {
      hbuff_set_spread_min(spread_from);
      const xs64ss_state start(static_cast<uint32_t>(N) * 7u + 3u);
      check_host_fill<float>(N, start, hbuff_randf, randf, "randf");
      check_host_fill<float>(N, start, hbuff_randnf, randnf, "randnf");
      check_host_fill<double>(N, start, hbuff_rand, vevorez::random::rand, "rand");
      check_host_fill<double>(N, start, hbuff_randn, randn, "randn");
      check_host_fill<int>(
          N, start, [](int* b, int n, xs64ss_state* s) { return hbuff_randint(b, n, -4, 1000, s); },
          [](xs64ss_state* st) { return randint(-4, 1000, st); }, "randint");
    }
  hbuff_set_spread_min(0);
}

TEST(HostFill, InlineFillAdvancesTheCallersStateByEveryDraw) {
  xs64ss_state s(5u), r(5u);
  std::vector<double> buf(1000);
  hbuff_randn(buf.data(), 1000, &s);
  for (int i = 0; i < 2000; ++i) xoroshiro::xs64ss_next(&r);
  expect_state(s, r, "2000 steps for 1000 normal deviates");
  xs64ss_state z(5u);
  std::vector<float> fb(1, -1.0f);
  hbuff_randf(fb.data(), 0, &z);
  EXPECT_EQ(fb[0], -1.0f);
  expect_state(z, xs64ss_state(5u), "N = 0 leaves the state");
  hbuff_randf(nullptr, -7, &z);
  expect_state(z, xs64ss_state(5u), "N < 0 leaves the state");
}

TEST(HostFill, WorkerBodiesSplitByTheRule) {
  // Worker bodies called directly cover every W, whatever this machine's planner says.
  struct split_case {
    int64_t N;
    int W;
  };
  const split_case cases[] = {{16777216, 6}, {16777216, 8}, {10, 3}, {2, 5}, {7, 7}, {100001, 4}};
  for (const auto& c : cases) {
    std::vector<float> buf(c.N, -1.0f);
    const xs64ss_state start(11u);
    for (int k = 0; k < c.W; ++k) {
      xs64ss_state s = start;
      rand_state_increment(k, &s);
      rand_threadfunc1<float>(k, c.W, randf, buf.data(), c.N, &s);
    }
    xs64ss_state r = start;
    expect_same(buf, cpu_reference<float>(c.N, c.W, &r, randf), "worker bodies");
  }
  // N = 16,777,216 with W = 6: five slices of 2,796,202 and a last one of 2,796,206.
  std::vector<int> marks(16777216, -1);
  xs64ss_state s(1u);
  rand_threadfunc2<int>(5, 6, randint, marks.data(), 16777216, 0, 10, &s);
  EXPECT_EQ(marks[5 * 2796202 - 1], -1);
  EXPECT_NE(marks[5 * 2796202], -1);
  EXPECT_NE(marks[16777215], -1);
}

TEST(HostFill, MultiWorkerStreamStartsOneStepAfterTheCaller) {
  const int N = 1 << 20;
  if (planned_workers(N) < 2) GTEST_SKIP() << "the planner gives one worker on this machine";
  xs64ss_state s(3u), r(3u);
  std::vector<float> buf(N);
  hbuff_randf(buf.data(), N, &s);
  xoroshiro::xs64ss_next(&r);  // consumed by the split of worker 0
  EXPECT_EQ(bits(buf[0]), bits(randf(&r)));
}

TEST(HostFill, ConsecutiveFillsDifferAndNullIsTheGlobalState) {
  for (int N : {1000, 1 << 20}) {
    std::vector<float> a(N), b(N);
    xs64ss_state s(9u);
    hbuff_randf(a.data(), N, &s);
    hbuff_randf(b.data(), N, &s);
    EXPECT_NE(a, b) << N;

    rand_seed(21);
    hbuff_randf(a.data(), N, nullptr);
    const xs64ss_state after = global_randstate;
    xs64ss_state t(21u);
    hbuff_randf(b.data(), N, &t);
    EXPECT_EQ(a, b) << N;
    expect_state(after, t, "global state advanced like an explicit one");
  }
}

TEST(HostFill, ANullBufferFailsAndLeavesTheStateWhenThereIsSomethingToWrite) {
  using fill = int (*)(void*, int, xs64ss_state*);
  const struct {
    const char* name;
    fill run;
  } fills[] = {
      {"hbuff_randf", [](void* b, int n, xs64ss_state* s) { return hbuff_randf(static_cast<float*>(b), n, s); }},
      {"hbuff_randn", [](void* b, int n, xs64ss_state* s) { return hbuff_randn(static_cast<double*>(b), n, s); }},
      {"hbuff_randint",
       [](void* b, int n, xs64ss_state* s) { return hbuff_randint(static_cast<int*>(b), n, 0, 10, s); }},
      {"hbuff_randnf_stream",
       [](void* b, int n, xs64ss_state* s) { return hbuff_randnf_stream(static_cast<float*>(b), n, s); }},
      {"hbuff_randint_stream",
       [](void* b, int n, xs64ss_state* s) { return hbuff_randint_stream(static_cast<int*>(b), n, 0, 10, s); }},
      {"hbuff_rand_like_dbuff",
       [](void* b, int n, xs64ss_state* s) { return hbuff_rand_like_dbuff(static_cast<double*>(b), n, s); }},
  };
  for (const auto& f : fills)
    for (const int N : {1, 1000, 1 << 20}) {
      xs64ss_state s(3u);
      EXPECT_EQ(f.run(nullptr, N, &s), zodez_failure) << f.name << " N=" << N;
      expect_state(s, xs64ss_state(3u), f.name);
      EXPECT_EQ(f.run(nullptr, 0, &s), zodez_success) << f.name;  // nothing to write
    }
}

TEST(HostFill, IntegerFillWritesEveryElementOnceWithinRange) {
  for (int N : {1000, 5000, 1 << 20}) {
    std::vector<int> buf(N + 8, -12345);
    xs64ss_state s(4u);
    hbuff_randint(buf.data(), N, 0, 10, &s);
    for (int i = 0; i < N; ++i) ASSERT_TRUE(buf[i] >= 0 && buf[i] <= 9) << i;
    for (int i = N; i < N + 8; ++i) EXPECT_EQ(buf[i], -12345);  // nothing past the end
  }
}

// After a fill that reported `status`: every slice is written wholly (with the reference's
// elements) or not at all, success writes them all, and a failure leaves at least one slice but
// never the calling thread's.
void check_slices(const std::vector<float>& buf, const std::vector<float>& want, int W, int status) {
  const int64_t N = static_cast<int64_t>(buf.size()), chunk = N / W;
  int unwritten = 0;
  for (int k = 0; k < W; ++k) {
    const int64_t lo = k * chunk, hi = k == W - 1 ? N : lo + chunk;
    const bool written = buf[lo] != -1.0f;
    unwritten += written ? 0 : 1;
    for (int64_t i = lo; i < hi; ++i) {
      if (written) {
        ASSERT_EQ(bits(buf[i]), bits(want[i])) << "the other workers fill their slices: " << i;
      } else {
        ASSERT_EQ(buf[i], -1.0f) << "a slice is written wholly or not at all: " << i;
      }
    }
  }
  if (status == zodez_failure) {
    EXPECT_GT(unwritten, 0) << "a failure leaves at least one slice";
    EXPECT_LT(unwritten, W) << "the calling thread's workers always run";
  } else {
    EXPECT_EQ(unwritten, 0) << "success writes every slice";
  }
}

struct shortage_scope {
  ~shortage_scope() {
    hbuff_testing_fail_thread(0);
    hbuff_testing_fail_tables(false);
    vvtest::fail_nth_nothrow_new(0);
    vvtest::fail_nth_throwing_new(0);
  }
};

TEST(HostFill, ThreadThatCannotStartLeavesItsWorkersSlicesAndReportsFailure) {
  // The W workers run on P OS threads: the caller and P - 1 new ones, each thread a run of
  // consecutive workers. A thread that cannot be had leaves whole slices unwritten.
  const int N = 1 << 22;
  const int W = planned_workers(N);
  const int P = util::vivide_cputhreading_osthreads(N, W);
  if (W < 2 || P < 2) GTEST_SKIP() << "the fill runs on the calling thread alone on this machine";
  shortage_scope scope;
  xs64ss_state r(8u);
  const std::vector<float> want = cpu_reference<float>(N, W, &r, randf);
  for (int broken = 1; broken <= W; ++broken) {
    std::vector<float> buf(N, -1.0f);
    xs64ss_state s(8u);
    hbuff_testing_fail_thread(broken);
    const int status = hbuff_randf(buf.data(), N, &s);
    EXPECT_EQ(status, broken < P ? zodez_failure : zodez_success) << "thread " << broken << " of " << P - 1;
    expect_state(s, r, "the caller's state moves on as usual");
    ASSERT_NO_FATAL_FAILURE(check_slices(buf, want, W, status)) << "thread " << broken;
  }
  hbuff_testing_fail_thread(0);
  hbuff_testing_fail_tables(true);
  std::vector<float> buf(N, -1.0f);
  xs64ss_state s(8u);
  EXPECT_EQ(hbuff_randf(buf.data(), N, &s), zodez_failure);
  expect_state(s, xs64ss_state(8u), "no table, nothing split");
  EXPECT_EQ(buf[0], -1.0f);
  EXPECT_EQ(buf[N - 1], -1.0f);
}

TEST(HostFill, AllocationsThatFailAnywhereAreReportedAndLeaveWholeSlices) {
  // Whatever allocation of the fill fails (a table, a thread object, a thread's own state), the
  // result is a success with every slice, or a failure with whole slices left as they were and
  // the state split (or, without the tables, untouched).
  const int N = 1 << 22;
  const int W = planned_workers(N);
  if (W < 2) GTEST_SKIP() << "the planner gives one worker on this machine";
  shortage_scope scope;
  xs64ss_state r(8u);
  const std::vector<float> want = cpu_reference<float>(N, W, &r, randf);
  int failures = 0;
  for (int nth = 1; nth <= W + 3; ++nth) {
    for (bool nothrow : {true, false}) {
      std::vector<float> buf(N, -1.0f);
      xs64ss_state s(8u);
      if (nothrow) {
        vvtest::fail_nth_nothrow_new(nth);
      } else {
        vvtest::fail_nth_throwing_new(nth);
      }
      const int status = hbuff_randf(buf.data(), N, &s);
      vvtest::fail_nth_nothrow_new(0);
      vvtest::fail_nth_throwing_new(0);
      failures += status == zodez_failure ? 1 : 0;
      if (s.s0 == xs64ss_state(8u).s0 && s.s1 == xs64ss_state(8u).s1) {
        EXPECT_EQ(status, zodez_failure) << "an untouched state means the tables failed";
        EXPECT_EQ(buf[0], -1.0f);
        continue;
      }
      expect_state(s, r, "the caller's state moves on as usual");
      ASSERT_NO_FATAL_FAILURE(check_slices(buf, want, W, status)) << "allocation " << nth;
    }
  }
  EXPECT_GT(failures, 0) << "some allocation of the fill was made to fail";
}

// ---- GPU fills ---------------------------------------------------------------------------------------

class DeviceFill : public vvtest::DeviceOrderTest {};
VV_BOTH_ORDERS(DeviceFill);

TEST_P(DeviceFill, BlockCounts) {
  struct block_case {
    int N, blocks;
  };
  const block_case cases[] = {{0, 1}, {131071, 1}, {131072, 2}, {1000000, 8}, {16777216, 129}, {2147483647, 16384}};
  for (const auto& c : cases) EXPECT_EQ(dbuff_rand_nblocks(c.N), c.blocks) << c.N;
}

template <class T, class Fill, class Draw>
void check_device_fill(int N, Fill fill, Draw draw, const char* what) {
  const xs64ss_state start(static_cast<uint32_t>(N) + 17u);
  vvtest::device_buffer<T> d(static_cast<size_t>(N > 0 ? N : 1));
  xs64ss_state s = start, r = start;
  EXPECT_EQ(fill(d.ptr, N, &s), zodez_success) << what;
  std::vector<T> got(N);
  if (N > 0) d.to_host(got.data());
  const std::vector<T> want = vvtest::gpu_layout_reference<T>(N, &r, draw);
  expect_state(s, r, what);
  ASSERT_EQ(got.size(), want.size());
  for (int i = 0; i < N; ++i) {
    if (std::is_integral<T>::value) {
      ASSERT_EQ(got[i], want[i]) << what << " " << i;
    } else {
      ASSERT_TRUE(bits(got[i]) == bits(want[i]) ||
                  std::fabs(double(got[i]) - double(want[i])) <= 1e-5 * std::fmax(1.0, std::fabs(double(want[i]))))
          << what << " " << i;
    }
  }
}

TEST_P(DeviceFill, LayoutAndStateForEveryDrawKind) {
  for (int N : {0, 1, 127, 128, 129, 131071, 131072, 300001}) {
    check_device_fill<float>(N, dbuff_randf, randf, "randf");
    check_device_fill<double>(N, dbuff_rand, vevorez::random::rand, "rand");
    check_device_fill<float>(N, dbuff_randnf, randnf, "randnf");
    check_device_fill<double>(N, dbuff_randn, randn, "randn");
    check_device_fill<int>(
        N, [](int* b, int n, xs64ss_state* s) { return dbuff_randint(b, n, 0, 10, s); },
        [](xs64ss_state* s) { return randint(0, 10, s); }, "randint");
  }
}

TEST_P(DeviceFill, UniformFillsAreBitIdenticalToTheHostLoop) {
  const int N = 16777216;
  vvtest::device_buffer<float> d(N);
  xs64ss_state s(0u), r(0u);
  dbuff_randf(d.ptr, N, &s);
  std::vector<float> got(N);
  d.to_host(got.data());
  expect_same(got, vvtest::gpu_layout_reference<float>(N, &r, randf), "randf, 16,777,216 elements");
  xs64ss_state expected(0u);
  rand_state_increment(16512, &expected);
  expect_state(s, expected, "s0 + 16,512, stepped once");
  for (int i : {0, 1023, 1024, 16511}) {
    const int per_thread = (N - i + 16511) / 16512;
    EXPECT_EQ(per_thread, i < 1024 ? 1017 : 1016) << i;
  }
}

TEST_P(DeviceFill, IntegerFillInRangeAndEveryElementWritten) {
  const int N = 300000;
  std::vector<int> sentinel(N, -77);
  vvtest::device_buffer<int> d(sentinel.data(), N);
  xs64ss_state s(1u);
  dbuff_randint(d.ptr, N, 0, 10, &s);
  std::vector<int> got(N);
  d.to_host(got.data());
  for (int i = 0; i < N; ++i) ASSERT_TRUE(got[i] >= 0 && got[i] <= 9) << i;
}

TEST_P(DeviceFill, EqualStatesGiveEqualBuffersAndConsecutiveCallsDiffer) {
  const int N = 50000;
  vvtest::device_buffer<float> d(N);
  std::vector<float> a(N), b(N), c(N);
  xs64ss_state s1(6u), s2(6u);
  dbuff_randf(d.ptr, N, &s1);
  d.to_host(a.data());
  dbuff_randf(d.ptr, N, &s2);
  d.to_host(b.data());
  dbuff_randf(d.ptr, N, &s2);
  d.to_host(c.data());
  EXPECT_EQ(a, b);
  EXPECT_NE(b, c);
}

TEST_P(DeviceFill, NegativeCountLaunchesNothing) {
  xs64ss_state s(2u);
  std::string out = vvtest::captured_stdout([&] { EXPECT_EQ(dbuff_randf(nullptr, -1, &s), zodez_failure); });
  EXPECT_EQ(out, "");
  expect_state(s, xs64ss_state(2u), "negative N");
}

TEST_P(DeviceFill, ZeroCountStillAdvancesByOneBlock) {
  xs64ss_state s(2u), r(2u);
  EXPECT_EQ(dbuff_randint(nullptr, 0, 0, 10, &s), zodez_success);
  rand_state_increment(128, &r);
  expect_state(s, r, "N = 0");
}

#if VV_BACKEND_HOSTGPU
TEST_P(DeviceFill, RuntimeErrorsPrintOneLineAndReturnFailure) {
  struct wrapper {
    const char* name;
    int (*call)(void*, int);
  };
  const wrapper wrappers[] = {
      {"dbuff_randf", [](void* b, int n) { return dbuff_randf(static_cast<float*>(b), n, nullptr); }},
      {"dbuff_rand", [](void* b, int n) { return dbuff_rand(static_cast<double*>(b), n, nullptr); }},
      {"dbuff_randnf", [](void* b, int n) { return dbuff_randnf(static_cast<float*>(b), n, nullptr); }},
      {"dbuff_randn", [](void* b, int n) { return dbuff_randn(static_cast<double*>(b), n, nullptr); }},
      {"dbuff_randint", [](void* b, int n) { return dbuff_randint(static_cast<int*>(b), n, 0, 10, nullptr); }},
  };
  vvtest::device_buffer<double> d(1000);
  for (const auto& w : wrappers) {
    for (int fault = 0; fault < 2; ++fault) {
      if (fault == 0) {
        hostgpu::testing::fail_nth_allocation(1);
      } else {
        hostgpu::testing::fail_nth_copy(1);
      }
      int status = 0;
      const std::string out = vvtest::captured_stdout([&] { status = w.call(d.ptr, 1000); });
      EXPECT_EQ(status, zodez_failure) << w.name;
      const cudaError_t expected = fault == 0 ? cudaErrorMemoryAllocation : cudaErrorInvalidValue;
      EXPECT_EQ(out, std::string(w.name) + ": cuda error " + cudaGetErrorString(expected) + "\n") << w.name;
      hostgpu::testing::reset();
      // A retry works.
      EXPECT_EQ(vvtest::captured_stdout([&] { status = w.call(d.ptr, 1000); }), "") << w.name;
    }
  }
}
#endif

// ---- The suites ----------------------------------------------------------------------------------------

TEST(Suites, BasicSuitePrintsTheSeededStreams) {
  const std::string out = vvtest::captured_stdout([] { vyrcurand_tests1(); });
  std::string expected = "Random number generator basic function test:\nfrom seed 1...\n";
  const unsigned ui[10] = {3308818989u, 2919225448u, 1885241192u, 3139914966u, 3594440599u,
                           2067271137u, 763742545u,  1994272829u, 276568264u,  444967413u};
  char line[64];
  for (int i = 0; i < 10; ++i) {
    snprintf(line, sizeof line, "randui32[%d] = %u\n", i, ui[i]);
    expected += line;
  }
  expected += "from seed 1...\n";
  const char* f1[10] = {"0.770", "0.680", "0.439", "0.731", "0.837", "0.481", "0.178", "0.464", "0.064", "0.104"};
  for (int i = 0; i < 10; ++i) expected += "randf[" + std::to_string(i) + "] = " + f1[i] + "\n";
  expected += "from seed 0...\n";
  const char* f0[10] = {"0.995", "0.218", "0.501", "0.495", "0.515", "0.591", "0.373", "0.031", "0.031", "0.546"};
  for (int i = 0; i < 10; ++i) expected += "randf[" + std::to_string(i) + "] = " + f0[i] + "\n";
  ASSERT_EQ(out.substr(0, expected.size()), expected);

  const std::string stats = out.substr(expected.size());
  const std::regex shape(
      "from seed 2\\.\\.\\.\nStatistics for randnf\\(\\) N=100000\n"
      "\tmin: (\\S+)\n\tmax: (\\S+)\n\tmean: (\\S+)\n\tstdev: (\\S+)\n\tmindelta: (\\S+)\n\tmaxdelta: (\\S+)\n"
      "from seed 2\\.\\.\\.\nStatistics for randn\\(\\) N=100000\n"
      "\tmin: (\\S+)\n\tmax: (\\S+)\n\tmean: (\\S+)\n\tstdev: (\\S+)\n\tmindelta: (\\S+)\n\tmaxdelta: (\\S+)\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(stats, m, shape)) << stats;
  for (int run = 0; run < 2; ++run) {
    const double mean = std::stod(m[3 + 6 * run]), stdev = std::stod(m[4 + 6 * run]);
    EXPECT_LT(std::fabs(mean), 0.02) << run;
    EXPECT_NEAR(stdev, 1.0, 0.02) << run;
    EXPECT_LT(std::stod(m[1 + 6 * run]), -3.0);
    EXPECT_GT(std::stod(m[2 + 6 * run]), 3.0);
  }
  EXPECT_EQ(std::string(m[3]).size() <= 9, true);  // %1.3g keeps three significant digits
}

// Runs the executable in dir and returns what it printed, with its exit status.
std::string run_executable(const std::string& dir, int* status, const std::string& args = "") {
  const std::string cmd = "cd '" + dir + "' && '" VV_EXECUTABLE "' " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

template <class T>
std::vector<T> read_body(const std::string& path, long* size) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  *size = static_cast<long>(bytes.size());
  std::vector<T> out;
  if (bytes.size() < 12) return out;
  out.resize((bytes.size() - 12) / sizeof(T));
  std::memcpy(out.data(), bytes.data() + 12, out.size() * sizeof(T));
  return out;
}

TEST(Executable, FiveLinesAndFourFilesWithTheExpectedContents) {
  vvtest::scratch_dir dir("exe");
  ASSERT_TRUE(dir.ok());
  const std::string root = dir.str();
  const std::string run = root + "/run", scripts = root + "/test_scripts";
  ASSERT_EQ(mkdir(run.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(scripts.c_str(), 0755), 0);
  int status = -1;
  const std::string out = run_executable(run, &status);
  EXPECT_EQ(status, 0);
  const std::regex lines(
      "VUVUVERA3: Cuda Library Tests\\.\n"
      "hbuff_randf execution time: [0-9]+\\.[0-9]{3} msec\n"
      "dbuff_randf execution time: [0-9]+\\.[0-9]{3} msec\n"
      "hbuff_randint execution time: [0-9]+\\.[0-9]{3} msec\n"
      "dbuff_randint execution time: [0-9]+\\.[0-9]{3} msec\n");
  EXPECT_TRUE(std::regex_match(out, lines)) << out;

  // The same four fills, from the start-up state, in the same order.
  const int N = 16777216;
  xs64ss_state s(0u);
  const int W = planned_workers(N);
  const std::vector<float> f1 = cpu_reference<float>(N, W, &s, randf);
  const std::vector<float> f2 = vvtest::gpu_layout_reference<float>(N, &s, randf);
  const std::vector<int> i1 = cpu_reference<int>(N, W, &s, [](xs64ss_state* st) { return randint(0, 10, st); });
  const std::vector<int> i2 =
      vvtest::gpu_layout_reference<int>(N, &s, [](xs64ss_state* st) { return randint(0, 10, st); });
  long size = 0;
  expect_same(read_body<float>(scripts + "/randf_array.bin", &size), f1, "randf_array.bin");
  EXPECT_EQ(size, 67108876L);
  expect_same(read_body<float>(scripts + "/randf_array2.bin", &size), f2, "randf_array2.bin");
  EXPECT_EQ(size, 67108876L);
  expect_same(read_body<int>(scripts + "/randint_array.bin", &size), i1, "randint_array.bin");
  EXPECT_EQ(size, 67108876L);
  expect_same(read_body<int>(scripts + "/randint_array2.bin", &size), i2, "randint_array2.bin");
  EXPECT_EQ(size, 67108876L);
  std::ifstream head(scripts + "/randf_array.bin", std::ios::binary);
  int32_t header[3] = {};
  head.read(reinterpret_cast<char*>(header), sizeof header);
  EXPECT_EQ(header[0], 2);
  EXPECT_EQ(header[1], 4096);
  EXPECT_EQ(header[2], 4096);
}

std::string file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// --format npy writes numpy's .npy files of the same numbers: the header numpy.load reads, then
// the elements the ndarray files hold (both runs start from the same start-up state).
TEST(Executable, NpyFilesHoldTheNdarrayFilesNumbers) {
  vvtest::run_directory dir;
  ASSERT_TRUE(dir.ok());
  int status = -1;
  run_executable(dir.run.string(), &status);
  ASSERT_EQ(status, 0);
  run_executable(dir.run.string(), &status, "--format npy");
  ASSERT_EQ(status, 0);
  for (const char* name : {"randf_array", "randf_array2", "randint_array", "randint_array2"}) {
    const std::string bin = file_bytes((dir.scripts / (std::string(name) + ".bin")).string());
    const std::string npy = file_bytes((dir.scripts / (std::string(name) + ".npy")).string());
    ASSERT_GT(npy.size(), 10u) << name;
    ASSERT_EQ(npy.compare(0, 8, std::string("\x93NUMPY\x01\x00", 8)), 0) << name;
    const size_t header = static_cast<unsigned char>(npy[8]) + 256u * static_cast<unsigned char>(npy[9]);
    EXPECT_EQ((10 + header) % 64, 0u) << name;
    const std::string descr = std::string(name).rfind("randint", 0) == 0 ? "<i4" : "<f4";
    EXPECT_EQ(
        npy.substr(10, header).rfind("{'descr': '" + descr + "', 'fortran_order': False, 'shape': (4096, 4096), }", 0),
        0u)
        << npy.substr(10, header);
    EXPECT_EQ(npy.substr(9 + header, 1), "\n") << name;
    EXPECT_TRUE(npy.substr(10 + header) == bin.substr(12)) << name << ": the elements differ";
  }
}

// Arguments it does not know end the run with 2 before any file is touched; --help and
// --version answer and write nothing.
TEST(Executable, ArgumentsAreCheckedBeforeAnyFileIsWritten) {
  struct argument_case {
    const char* args;
    int exit_status;
    const char* first_line;
  };
  const argument_case cases[] = {
      {"--bogus", 2, "vuvuvera3: unknown argument '--bogus'\n"},
      {"--format", 2, "vuvuvera3: --format needs a value\n"},
      {"--format csv", 2, "vuvuvera3: unknown format 'csv'\n"},
      {"--format=npy extra", 2, "vuvuvera3: unknown argument 'extra'\n"},
      {"--output-dir", 2, "vuvuvera3: --output-dir needs a directory\n"},
      {"--output-dir=", 2, "vuvuvera3: --output-dir needs a directory\n"},
      {"--outputdir x", 2, "vuvuvera3: unknown argument '--outputdir'\n"},
      {"--help", 0, "usage: vuvuvera3 [--format ndarray|npy] [--output-dir DIR] [--help] [--version]\n"},
      {"--format npy --help", 0, "usage: vuvuvera3 "},
      {"--version", 0, VV_BACKEND_HOSTGPU ? "vuvuvera3 0.1.0 (host backend)\n" : "vuvuvera3 0.1.0 (cuda backend)\n"},
  };
  for (const auto& c : cases) {
    vvtest::run_directory dir;
    ASSERT_TRUE(dir.ok());
    int status = -1;
    const std::string out = run_executable(dir.run.string(), &status, c.args);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit_status) << c.args << ": " << status;
    EXPECT_EQ(out.rfind(c.first_line, 0), 0u) << c.args << ": " << out;
    if (c.exit_status == 2) {
      EXPECT_NE(out.find("\nusage: vuvuvera3 "), std::string::npos) << c.args << ": " << out;
    }
    EXPECT_EQ(out.find("VUVUVERA3"), std::string::npos) << c.args << ": the suite ran";
    EXPECT_TRUE(std::filesystem::is_empty(dir.scripts)) << c.args;
  }
}

TEST(Executable, OutputDirectoryIsWhereTheFilesGo) {
  vvtest::run_directory dir;
  ASSERT_TRUE(dir.ok());
  const std::filesystem::path elsewhere = dir.root / "elsewhere dir";
  std::filesystem::create_directory(elsewhere);
  int status = -1;
  const std::string out = run_executable(dir.run.string(), &status, "--output-dir '" + elsewhere.string() + "'");
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(std::filesystem::is_empty(dir.scripts));
  for (const char* name : {"randf_array.bin", "randf_array2.bin", "randint_array.bin", "randint_array2.bin"})
    EXPECT_EQ(std::filesystem::file_size(elsewhere / name), 67108876u) << name;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere), {}), 4) << "a temporary file was left";
}

// The executable run in dir under a file-size limit, as `ulimit -f` sets it, with SIGXFSZ at its
// default action (which ends the process), whatever this process does with it.
std::string run_executable_with_file_limit(const std::string& dir, rlim_t max_bytes, int* status) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    const rlimit limit{max_bytes, max_bytes};
    signal(SIGXFSZ, SIG_DFL);
    if (chdir(dir.c_str()) == 0 && setrlimit(RLIMIT_FSIZE, &limit) == 0 && dup2(fds[1], 1) >= 0 && dup2(fds[1], 2) >= 0)
      execl(VV_EXECUTABLE, VV_EXECUTABLE, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  if (child < 0 || waitpid(child, status, 0) != child) return "fork failed";
  return out;
}

// A write that fails part way, here at a file-size limit as on a full disk, names the file and
// the reason, keeps the previous file whole and leaves no temporary file; the process is not
// ended by the limit's signal.
TEST(Executable, AShortWriteKeepsThePreviousFile) {
  vvtest::run_directory dir;
  ASSERT_TRUE(dir.ok());
  const std::string old_contents = "an earlier run's file";
  for (const char* name : {"randf_array.bin", "randint_array2.bin"}) {
    std::ofstream(dir.scripts / name, std::ios::binary) << old_contents;
  }
  int status = -1;
  const std::string out = run_executable_with_file_limit(dir.run.string(), 8 << 20, &status);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ": " << out;
  EXPECT_EQ(WEXITSTATUS(status), 1) << out;
  for (const char* name : {"randf_array", "randf_array2", "randint_array", "randint_array2"}) {
    const std::string line = std::string("vyrcurand_tests2_1 error: could not write ../test_scripts/") + name +
                             ".bin: File too large; the previous file is kept\n";
    EXPECT_NE(out.find(line), std::string::npos) << out;
  }
  for (const char* name : {"randf_array.bin", "randint_array2.bin"})
    EXPECT_EQ(file_bytes((dir.scripts / name).string()), old_contents) << name;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.scripts), {}), 2) << "a temporary file was left";
}

TEST(Executable, AReadOnlyDirectoryIsReportedWithTheReason) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories: nothing to observe";
  vvtest::run_directory dir;
  ASSERT_TRUE(dir.ok());
  std::ofstream(dir.scripts / "randf_array.bin") << "kept";
  std::filesystem::permissions(dir.scripts, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  int status = -1;
  const std::string out = run_executable(dir.run.string(), &status);
  std::filesystem::permissions(dir.scripts, std::filesystem::perms::owner_all);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(out.find("could not write ../test_scripts/randf_array.bin: Permission denied\n"), std::string::npos) << out;
  EXPECT_EQ(file_bytes((dir.scripts / "randf_array.bin").string()), "kept");
}

// Each test reports the file it could not make in the words first defined for it, after the
// writer's own line for the null stream, in either format.
TEST(Executable, MissingOutputDirectoryIsReportedAndTheRunFails) {
  struct format_case {
    const char* args;
    const char* writer;
    const char* extension;
  };
  const format_case formats[] = {{"", "fwrite_ndarray", "bin"}, {"--format npy", "fwrite_npy", "npy"}};
  for (const auto& f : formats) {
    vvtest::scratch_dir dir("exe");
    ASSERT_TRUE(dir.ok());
    const std::string run = dir.str() + "/run";
    ASSERT_EQ(mkdir(run.c_str(), 0755), 0);
    int status = -1;
    const std::string out = run_executable(run, &status, f.args);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << f.args << ": " << status;
    std::string pattern = "VUVUVERA3: Cuda Library Tests\\.\n";
    const char* tests[4][2] = {{"hbuff_randf", "randf_array"},
                               {"dbuff_randf", "randf_array2"},
                               {"hbuff_randint", "randint_array"},
                               {"dbuff_randint", "randint_array2"}};
    for (const auto& t : tests) {
      pattern += std::string(t[0]) + " execution time: [0-9]+\\.[0-9]{3} msec\n" + f.writer + ": fp=NULL\n" +
                 "vyrcurand_tests2_1 error: could not write \\.\\./test_scripts/" + t[1] + "\\." + f.extension +
                 ": No such file or directory\n";
    }
    EXPECT_TRUE(std::regex_match(out, std::regex(pattern))) << f.args << ": " << out;
  }
}

#if VV_BACKEND_HOSTGPU
// A GPU fill whose allocation, table or copy back fails must not replace a good file from an
// earlier run; the test says so in one line and fails.
TEST(BufferSuite, AFailedGpuFillLeavesTheEarlierFileAsItWas) {
  vvtest::run_directory dir;
  ASSERT_TRUE(dir.ok());
  const std::filesystem::path file = dir.scripts / "randf_array2.bin";
  const std::string earlier = "an earlier run's file";
  struct fault {
    const char* name;
    void (*arm)();
  };
  const fault faults[] = {
      {"device buffer", [] { hostgpu::testing::fail_nth_allocation(1); }},
      {"state table", [] { hostgpu::testing::fail_nth_allocation(2); }},
      {"table copy", [] { hostgpu::testing::fail_nth_copy(1); }},
      {"copy back", [] { hostgpu::testing::fail_nth_copy(2); }},
  };
  for (const auto& f : faults) {
    std::ofstream(file, std::ios::binary) << earlier;
    hostgpu::testing::reset();
    // The state advances as a good fill's would, whatever failed: the later files stay theirs.
    xs64ss_state after = global_randstate;
    rand_state_increment(dbuff_rand_nblocks(16777216) * dbuff_rand_nthreads, &after);
    f.arm();
    int status = 0;
    const std::string out = vvtest::captured_stdout([&] { status = vyrcurand_tests2_2(); });
    hostgpu::testing::reset();
    EXPECT_EQ(status, zodez_failure) << f.name;
    EXPECT_EQ(global_randstate, after) << f.name;
    EXPECT_TRUE(std::regex_match(out, std::regex("(dbuff_randf: cuda error .*\n)?"
                                                 "dbuff_randf execution time: [0-9.]+ msec\n"
                                                 "vyrcurand_tests2_1 error: could not write "
                                                 "\\.\\./test_scripts/randf_array2\\.bin: the fill or its copy "
                                                 "back failed; the previous file is kept\n")))
        << f.name << ": " << out;
    std::ifstream in(file, std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, earlier) << f.name;
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << f.name;
  }
  EXPECT_EQ(vvtest::captured_stdout([] { EXPECT_EQ(vyrcurand_tests2_4(), zodez_success); }).find("error"),
            std::string::npos);
  EXPECT_EQ(std::filesystem::file_size(dir.scripts / "randint_array2.bin"), 67108876u);
}
#endif

}  // namespace
