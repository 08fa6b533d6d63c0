// Every routine that allocates or copies device memory, run with its 1st, 2nd, ... k-th runtime
// call failing in turn until it completes: after each run nothing has leaked, nothing was freed
// twice, the routine reported the failure as documented, and a retry succeeds.
#include <string>
#include <vector>

#include "test_support.hpp"

#if VV_BACKEND_HOSTGPU

namespace {

using namespace vevorez;
using vvtest::bits;

size_t runtime_calls() { return hostgpu::testing::allocation_calls() + hostgpu::testing::copy_calls(); }

// Runs attempt() with the k-th counted call (allocation or copy) failing, for k = 1, 2, ...
// until a run makes fewer than k calls. attempt returns whether it reported the failure (or
// recovered from it where the routine documents a retry); the sweep checks the bookkeeping after
// every run and returns how many faults were swept.
template <class Attempt>
int fault_sweep(const char* name, Attempt attempt) {
  int k = 1;
  for (;; ++k) {
    const size_t live = hostgpu::testing::live_allocations();
    const size_t bad_frees = hostgpu::testing::invalid_frees();
    hostgpu::testing::fail_nth_call(k);
    const size_t before = runtime_calls();
    const bool reported = attempt();
    const size_t calls = runtime_calls() - before;
    hostgpu::testing::reset();
    cudaGetLastError();
    EXPECT_EQ(hostgpu::testing::live_allocations(), live) << name << ": leak with call " << k << " failing";
    EXPECT_EQ(hostgpu::testing::invalid_frees(), bad_frees) << name << ": bad free with call " << k << " failing";
    if (static_cast<size_t>(k) > calls) {
      EXPECT_FALSE(reported) << name << ": a run without a fault reported one";
      break;
    }
    EXPECT_TRUE(reported) << name << ": the failure of call " << k << " went unreported";
  }
  return k - 1;
}

class FaultSweep : public vvtest::DeviceTest {};

// The mirror's whole life: build, refresh, rebuild after a resize, release.
TEST_F(FaultSweep, CuarrayMirror) {
  for (int length : {0, 7}) {
    cuarray<float> a;
    fault_sweep("cuarray mirror", [&] {
      a.resize(length);
      for (int i = 0; i < length; ++i) a.data[i] = float(i);
      cuarray<float>* m = nullptr;
      bool failed = false;
      for (int round = 0; round < 3; ++round) {
        if (round == 1 && length > 0) a.data[0] = 42.0f;  // refresh in place
        if (round == 2) a.resize(length + 3);             // rebuild
        const int status = a.device_send(&m);
        EXPECT_TRUE(status == 1 || (status <= -1 && status >= -5)) << status;
        failed = failed || status != 1;
      }
      if (a.device_free(&m) != 1) {  // the header could not be read: the mirror was kept
        failed = true;
        EXPECT_EQ(a.device_free(&m), 1);
      }
      EXPECT_EQ(m, nullptr);
      return failed;
    });
  }
}

TEST_F(FaultSweep, CuarraySelfCheckSum) {
  cuarray<float> a;
  a.resize(10);
  for (int i = 0; i < 10; ++i) a.data[i] = 1.0f;
  auto run = [&](float* sum) { return vvtest::captured_stdout([&] { *sum = test_cuarray_sum(&a); }); };
  float sum = 0;
  const size_t start = runtime_calls();
  run(&sum);
  const size_t clean_calls = runtime_calls() - start;
  fault_sweep("test_cuarray_sum", [&] {
    const size_t before = runtime_calls();
    const std::string out = run(&sum);
    // A release that failed once is retried: recovered, and visible as one call more.
    const bool retried = runtime_calls() - before > clean_calls;
    return out != "error: res=1\n" || sum != 10.0f || retried;
  });
}

template <class T, class Fill>
void sweep_device_fill(const char* name, Fill fill) {
  const int N = 5000;
  vvtest::device_buffer<T> d(N);
  std::vector<T> want(N), got(N);
  random::xoroshiro::xs64ss_state s(3u);
  fill(d.ptr, N, &s);
  d.to_host(want.data());
  fault_sweep(name, [&] {
    random::xoroshiro::xs64ss_state t(3u);
    int status = 0;
    const std::string out = vvtest::captured_stdout([&] { status = fill(d.ptr, N, &t); });
    const bool reported = out.rfind(std::string(name) + ": cuda error ", 0) == 0;
    EXPECT_EQ(status, reported ? zodez_failure : zodez_success) << name;
    EXPECT_TRUE(out.empty() || (reported && std::count(out.begin(), out.end(), '\n') == 1)) << name << ": " << out;
    return reported;
  });
  random::xoroshiro::xs64ss_state t(3u);  // the retry fills exactly as before
  fill(d.ptr, N, &t);
  d.to_host(got.data());
  for (int i = 0; i < N; ++i) ASSERT_EQ(bits(got[i]), bits(want[i])) << name << " " << i;
}

TEST_F(FaultSweep, DeviceFills) {
  using random::xoroshiro::xs64ss_state;
  sweep_device_fill<float>("dbuff_randf",
                           [](float* b, int n, xs64ss_state* s) { return random::dbuff_randf(b, n, s); });
  sweep_device_fill<double>("dbuff_rand",
                            [](double* b, int n, xs64ss_state* s) { return random::dbuff_rand(b, n, s); });
  sweep_device_fill<float>("dbuff_randnf",
                           [](float* b, int n, xs64ss_state* s) { return random::dbuff_randnf(b, n, s); });
  sweep_device_fill<double>("dbuff_randn",
                            [](double* b, int n, xs64ss_state* s) { return random::dbuff_randn(b, n, s); });
  sweep_device_fill<int>("dbuff_randint",
                         [](int* b, int n, xs64ss_state* s) { return random::dbuff_randint(b, n, 0, 10, s); });
}

TEST_F(FaultSweep, Reductions) {
  const int N = 4000;
  std::vector<float> v(N);
  for (int i = 0; i < N; ++i) v[i] = float(i % 17) - 8.0f;
  vvtest::device_buffer<float> d(v.data(), N);
  const float sum = dbuff_sum(d.ptr, N);
  float lo = 0, hi = 0;
  dbuff_minmax(d.ptr, N, &lo, &hi);
  fault_sweep("dbuff_sum", [&] {
    const std::string out = vvtest::captured_stdout([&] { dbuff_sum(d.ptr, N); });
    return out.rfind("zodez::dbuff_sum error: ", 0) == 0;
  });
  fault_sweep("dbuff_minmax", [&] {
    float a, b;
    const std::string out = vvtest::captured_stdout([&] { dbuff_minmax(d.ptr, N, &a, &b); });
    return out.rfind("zodez::dbuff_minmax error: ", 0) == 0;
  });
  EXPECT_EQ(bits(dbuff_sum(d.ptr, N)), bits(sum));
  float lo2 = 0, hi2 = 0;
  dbuff_minmax(d.ptr, N, &lo2, &hi2);
  EXPECT_EQ(lo2, lo);
  EXPECT_EQ(hi2, hi);
}

TEST_F(FaultSweep, LcgFills) {
  const int N = 3000;
  vvtest::device_buffer<float> d(N);
  struct lcg_case {
    const char* name;
    void (*fill)(float*, int, int*, int, int);
  };
  for (const lcg_case c :
       {lcg_case{"dbuff_rand_dpr32", dbuff_rand_dpr32}, lcg_case{"dbuff_rand_dpr32n", dbuff_rand_dpr32n}}) {
    fault_sweep(c.name, [&] {
      int seed = 5;
      const std::string out = vvtest::captured_stdout([&] { c.fill(d.ptr, N, &seed, 4, 32); });
      return out.rfind(std::string("zodez::") + c.name + " error: ", 0) == 0;
    });
  }
  fault_sweep("dbuff_rand_dpr64", [&] {
    long seed = 5;
    const std::string out = vvtest::captured_stdout([&] { dbuff_rand_dpr64(d.ptr, N, &seed, 4, 32); });
    return out.rfind("zodez::dbuff_rand_dpr64 error: ", 0) == 0;
  });
}

// A ragged array's whole life: build, push after length changes, kernel, pull, delete.
__global__ void bump_kf(curarray<int>* dq) {
  for (int r = 0; r < dq->Narrays; ++r)
    for (int j = 0; j < dq->Narr[r]; ++j) dq->devarrays[r][j] += 1;
}

TEST_F(FaultSweep, RaggedArray) {
  fault_sweep("curarray", [&] {
    curarray<int>* q = curarray_new<int>(5);
    for (int r = 0; r < 5; ++r) curarray_resize(q, r, r % 3);
    bool failed = false;
    testing::internal::CaptureStdout();
    failed = curarray_device_new(q) != 1 || failed;
    for (int r = 0; r < 5; ++r) curarray_resize(q, r, 4 - r);
    if (q->devptr != nullptr) {
      failed = curarray_push(q) != 1 || failed;
      VV_LAUNCH(bump_kf, 1, 1)(q->devptr);
      failed = curarray_pull(q) != 1 || failed;
      curarray_resize(q, 0, 0);
      failed = curarray_push(q) != 1 || failed;
    }
    if (curarray_delete(q) != 1) {  // the mirror's header could not be read: try again
      failed = true;
      EXPECT_EQ(curarray_delete(q), 1);
    }
    testing::internal::GetCapturedStdout();
    return failed;
  });
}

// The self-checks that launch kernels of their own never launch on a buffer they could not make.
TEST_F(FaultSweep, RaggedArraySelfCheck) {
  const std::string clean = vvtest::captured_stdout([] { test_vyrcurarray1(); });
  fault_sweep("test_vyrcurarray1", [&] { return vvtest::captured_stdout([] { test_vyrcurarray1(); }) != clean; });
}

TEST_F(FaultSweep, GpuBufferTests) {
  vvtest::run_directory dir;
  ASSERT_TRUE(dir.ok());
  for (auto test : {random::vyrcurand_tests2_2, random::vyrcurand_tests2_4}) {
    fault_sweep("vyrcurand_tests2_2 and _4", [&] {
      int status = 0;
      const std::string out = vvtest::captured_stdout([&] { status = test(random::buffer_suite_options()); });
      EXPECT_EQ(status == zodez_failure,
                out.find(": the fill or its copy back failed; the previous file is kept\n") != std::string::npos)
          << out;
      return status == zodez_failure;
    });
  }
}

}  // namespace

#endif
