// Fills whose numbers do not depend on the machine: the stream-exact CPU fills against plain
// loops of the draws, at every worker count, and the CPU fills in the GPU's layout against the
// GPU fills themselves.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <type_traits>
#include <vector>

#include "host_device.hpp"
#include "test_support.hpp"

namespace {

using namespace vevorez;
using namespace vevorez::random;
using vevorez::random::xoroshiro::xs64ss_state;
using vvtest::bits;

// One draw kind: the stream fill, the GPU-layout fill, the GPU fill and the draw itself.
template <class T>
struct kind {
  const char* name;
  int (*stream)(T*, int, xs64ss_state*);
  int (*like_dbuff)(T*, int, xs64ss_state*);
  int (*dbuff)(T*, int, xs64ss_state*);
  int (*dbuff_stream)(T*, int, xs64ss_state*);
  T (*draw)(xs64ss_state*);
  int steps;  // generator steps per element
};

int randint_0_10(xs64ss_state* s) { return randint(0, 10, s); }
int stream_0_10(int* b, int n, xs64ss_state* s) { return hbuff_randint_stream(b, n, 0, 10, s); }
int like_0_10(int* b, int n, xs64ss_state* s) { return hbuff_randint_like_dbuff(b, n, 0, 10, s); }
int dbuff_0_10(int* b, int n, xs64ss_state* s) { return dbuff_randint(b, n, 0, 10, s); }
int dbuff_stream_0_10(int* b, int n, xs64ss_state* s) { return dbuff_randint_stream(b, n, 0, 10, s); }

const kind<float> kFloatKinds[] = {
    {"randf", hbuff_randf_stream, hbuff_randf_like_dbuff, dbuff_randf, dbuff_randf_stream, randf, 1},
    {"randnf", hbuff_randnf_stream, hbuff_randnf_like_dbuff, dbuff_randnf, dbuff_randnf_stream, randnf, 2},
};
const kind<double> kDoubleKinds[] = {
    {"rand", hbuff_rand_stream, hbuff_rand_like_dbuff, dbuff_rand, dbuff_rand_stream, rand, 1},
    {"randn", hbuff_randn_stream, hbuff_randn_like_dbuff, dbuff_randn, dbuff_randn_stream, randn, 2},
};
const kind<int> kIntKinds[] = {
    {"randint(0, 10)", stream_0_10, like_0_10, dbuff_0_10, dbuff_stream_0_10, randint_0_10, 1}};

// Runs check(kind) for every draw kind.
template <class Check>
void for_every_kind(const Check& check) {
  for (const auto& k : kFloatKinds) check(k);
  for (const auto& k : kDoubleKinds) check(k);
  for (const auto& k : kIntKinds) check(k);
}

// Sizes around the fast path's and the planner's thresholds, and one past a million.
const int kSizes[] = {0, 1, 1000, 16383, 16384, 65537, 300007, 1048583};

struct workers_scope {
  explicit workers_scope(int w) { hbuff_set_stream_workers(w); }
  ~workers_scope() { hbuff_set_stream_workers(0); }
};

template <class T>
void expect_stream_exact(const kind<T>& k) {
  for (int n : kSizes) {
    std::vector<T> want(n);
    xs64ss_state loop(77u);
    for (int i = 0; i < n; ++i) want[i] = k.draw(&loop);
    for (int workers : {0, 1, 2, 3, 8}) {
      workers_scope scope(workers);
      for (int offset : {0, 1, 3}) {  // the fast path's alignment peel
        std::vector<T> got(n + offset);
        xs64ss_state s(77u);
        ASSERT_EQ(k.stream(got.data() + offset, n, &s), zodez_success);
        for (int i = 0; i < n; ++i)
          ASSERT_EQ(bits(got[offset + i]), bits(want[i]))
              << k.name << " n=" << n << " workers=" << workers << " i=" << i;
        EXPECT_EQ(s.s0, loop.s0) << k.name << " n=" << n << " workers=" << workers;
        EXPECT_EQ(s.s1, loop.s1) << k.name << " n=" << n << " workers=" << workers;
      }
    }
  }
}

TEST(StreamFill, EqualsSuccessiveDrawsAtEveryWorkerCount) {
  for_every_kind([](const auto& k) { expect_stream_exact(k); });
}

TEST(StreamFill, AThreadThatCannotStartLeavesItsSliceToTheCallingThread) {
  const int n = 1 << 20;
  std::vector<float> want(n);
  xs64ss_state loop(12u);
  for (float& x : want) x = randf(&loop);
  workers_scope scope(4);
  for (int broken = 1; broken <= 3; ++broken) {
    hbuff_testing_fail_thread(broken);
    std::vector<float> got(n, -1.0f);
    xs64ss_state s(12u);
    EXPECT_EQ(hbuff_randf_stream(got.data(), n, &s), zodez_success);
    hbuff_testing_fail_thread(0);
    for (int i = 0; i < n; ++i) ASSERT_EQ(bits(got[i]), bits(want[i])) << "thread " << broken << " i=" << i;
    EXPECT_EQ(s.s0, loop.s0);
    EXPECT_EQ(s.s1, loop.s1);
  }
}

TEST(StreamFill, NullStateDrawsFromTheGlobalStateAndNonPositiveSizesWriteNothing) {
  global_randstate = xs64ss_state(5u);
  std::vector<float> a(100), b(100, -1.0f);
  ASSERT_EQ(hbuff_randf_stream(a.data(), 100, nullptr), zodez_success);
  xs64ss_state s(5u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(a[i], randf(&s));
  EXPECT_EQ(global_randstate.s0, s.s0);
  for (int n : {0, -5}) {
    xs64ss_state t(9u);
    EXPECT_EQ(hbuff_randf_stream(b.data(), n, &t), zodez_success);
    EXPECT_EQ(t.s0, xs64ss_state(9u).s0);
  }
  EXPECT_EQ(b[0], -1.0f);
}

// Equal bits, or for the normal kinds within 4 ulps of the larger magnitude, or of 1 below 1:
// they call the logarithm and cosine, which a GPU computes to within a few ulps of the host's,
// and near a zero of the cosine that error is absolute.
template <class T>
::testing::AssertionResult same_element(const kind<T>& k, T host, T gpu) {
  if (std::is_floating_point_v<T> && k.steps == 2) return vvtest::close(host, gpu, 4);
  return vvtest::same_bits(host, gpu);
}

// A host fill and a device fill of n elements from equal states give the same elements and
// leave the same state.
template <class T, class HostFill, class DeviceFill>
void expect_host_equals_device(const kind<T>& k, int n, HostFill host_fill, DeviceFill device_fill) {
  std::vector<T> host(n), gpu(n);
  xs64ss_state hs(31u), gs(31u);
  ASSERT_EQ(host_fill(host.data(), n, &hs), zodez_success) << k.name;
  vvtest::device_buffer<T> d(n > 0 ? n : 1);
  ASSERT_EQ(device_fill(d.ptr, n, &gs), zodez_success) << k.name;
  if (n > 0) d.to_host(gpu.data());
  for (int i = 0; i < n; ++i) ASSERT_TRUE(same_element(k, host[i], gpu[i])) << k.name << " n=" << n << " i=" << i;
  EXPECT_EQ(hs.s0, gs.s0) << k.name << " n=" << n;
  EXPECT_EQ(hs.s1, gs.s1) << k.name << " n=" << n;
}

class GpuLayoutFill : public vvtest::DeviceOrderTest {};
VV_BOTH_ORDERS(GpuLayoutFill);

TEST_P(GpuLayoutFill, EqualsTheGpuFillAndLeavesTheSameState) {
  for_every_kind([](const auto& k) {
    for (int n : {0, 1, 131071, 131072, 300007, 1000000})
      for (int workers : {0, 1, 3}) {
        workers_scope scope(workers);
        expect_host_equals_device(k, n, k.like_dbuff, k.dbuff);
      }
  });
}

TEST_P(GpuLayoutFill, NegativeSizeIsRefusedWithTheStateUnchanged) {
  xs64ss_state s(4u);
  float x = 0;
  EXPECT_EQ(hbuff_randf_like_dbuff(&x, -1, &s), zodez_failure);
  EXPECT_EQ(s.s0, xs64ss_state(4u).s0);
}

// The GPU fills from one stream give the CPU stream fill's buffer and state.
class GpuStreamFill : public vvtest::DeviceOrderTest {};
VV_BOTH_ORDERS(GpuStreamFill);

TEST_P(GpuStreamFill, EqualsTheCpuStreamFillAndLeavesTheSameState) {
  for_every_kind([](const auto& k) {
    for (int n : {0, 1, 31, 1000, 131071, 131072, 131073, 500001})
      expect_host_equals_device(k, n, k.stream, k.dbuff_stream);
  });
}

// The kernel's run per GPU thread is chosen from the size and the device, and every run gives
// the stream: with one multiprocessor these sizes take runs of 32 to 1024, with the device's own
// count (hostgpu: its CPU threads) shorter ones. In host order no kernel runs.
TEST_P(GpuStreamFill, EveryRunPerThreadGivesTheStream) {
  struct multiprocessors_scope {
    explicit multiprocessors_scope(int count) { dbuff_set_stream_multiprocessors(count); }
    ~multiprocessors_scope() { dbuff_set_stream_multiprocessors(0); }
  };
  for (int multiprocessors : {1, 0}) {
    multiprocessors_scope scope(multiprocessors);
    for_every_kind([](const auto& k) {
      for (int n : {20000, 40000, 70001, 131073, 300007, 600001})
        expect_host_equals_device(k, n, k.stream, k.dbuff_stream);
    });
  }
}

TEST(GpuStreamRun, TheLongestPowerOfTwoThatGivesEveryMultiprocessorFourBlocks) {
  struct run_case {
    int N, multiprocessors, run;
  };
  const run_case cases[] = {
      {-5, 4, 32},
      {0, 46, 32},
      {1, 1, 32},
      {65535, 1, 64},
      {65536, 1, 128},
      {(1 << 19) - 1, 1, 512},
      {1 << 19, 1, 1024},
      {1 << 19, 0, 1024},
      {1 << 22, 46, 128},
      {1 << 22, 68, 64},
      {1 << 24, 68, 256},
      {1 << 26, 68, 1024},
      {2147483647, 4095, 1024},
      {2147483647, 4097, 512},
      {2147483647, 1 << 30, 32},
  };
  for (const run_case& c : cases)
    EXPECT_EQ(dbuff_stream_run(c.N, c.multiprocessors), c.run)
        << "N=" << c.N << " multiprocessors=" << c.multiprocessors;
}

#if VV_BACKEND_HOSTGPU
// Every device fill refuses a null buffer with elements to write in its own name, the state
// untouched, and does nothing, successfully, for none; one given a host buffer faults in guarded
// mode, reports in its own name, and the runtime's line names the kernel that faulted.
TEST_P(GpuStreamFill, EveryDeviceFillNamesItselfAndItsKernel) {
  struct named_fill {
    const char* name;
    std::function<int(void*, int, xs64ss_state*)> fill;
  };
  auto f32 = [](int (*f)(float*, int, xs64ss_state*)) {
    return [f](void* b, int n, xs64ss_state* s) { return f(static_cast<float*>(b), n, s); };
  };
  auto f64 = [](int (*f)(double*, int, xs64ss_state*)) {
    return [f](void* b, int n, xs64ss_state* s) { return f(static_cast<double*>(b), n, s); };
  };
  auto i32 = [](int (*f)(int*, int, int, int, xs64ss_state*)) {
    return [f](void* b, int n, xs64ss_state* s) { return f(static_cast<int*>(b), n, 0, 5, s); };
  };
  const named_fill fills[] = {
      {"dbuff_randf", f32(dbuff_randf)},
      {"dbuff_rand", f64(dbuff_rand)},
      {"dbuff_randnf", f32(dbuff_randnf)},
      {"dbuff_randn", f64(dbuff_randn)},
      {"dbuff_randint", i32(dbuff_randint)},
      {"dbuff_randf_stream", f32(dbuff_randf_stream)},
      {"dbuff_rand_stream", f64(dbuff_rand_stream)},
      {"dbuff_randnf_stream", f32(dbuff_randnf_stream)},
      {"dbuff_randn_stream", f64(dbuff_randn_stream)},
      {"dbuff_randint_stream", i32(dbuff_randint_stream)},
  };
  for (const auto& f : fills) {
    xs64ss_state s(3u);
    int status = 0;
    std::string out = vvtest::captured_stdout([&] { status = f.fill(nullptr, 16, &s); });
    EXPECT_EQ(status, zodez_failure) << f.name;
    EXPECT_EQ(out, std::string(f.name) + ": null buffer for 16 elements\n");
    EXPECT_EQ(s, xs64ss_state(3u)) << f.name;
    EXPECT_EQ(vvtest::captured_stdout([&] { status = f.fill(nullptr, 0, &s); }), "") << f.name;
    EXPECT_EQ(status, zodez_success) << f.name;
    // A host buffer, on which a GPU's kernel faults, is refused before the launch on both backends.
    std::vector<double> host(16);
    const xs64ss_state before = s;
    out = vvtest::captured_stdout([&] { status = f.fill(host.data(), 16, &s); });
    EXPECT_EQ(status, zodez_failure) << f.name;
    EXPECT_TRUE(vvtest::is_host_buffer_refusal(out, std::string(f.name) + ": ")) << out;
    EXPECT_EQ(s, before) << f.name;
    if (!hostgpu::testing::guarded()) continue;
    // A device buffer too small for N: the kernel's fault is the runtime error, named twice. N is
    // small enough that every write past the buffer lands in its guard page (a write far past it
    // would reach other memory, as a GPU's can). Its damaged slack is reported again when it is
    // freed; the reset comes after that.
    std::string err;
    {
      vvtest::device_buffer<double> small(16);
      ::testing::internal::CaptureStderr();
      out = vvtest::captured_stdout([&] { status = f.fill(small.ptr, 128, &s); });
      err = ::testing::internal::GetCapturedStderr();
      ::testing::internal::CaptureStderr();
    }
    ::testing::internal::GetCapturedStderr();
    hostgpu::testing::reset();
    EXPECT_EQ(status, zodez_failure) << f.name;
    EXPECT_EQ(out.rfind(std::string(f.name) + ": cuda error ", 0), 0u) << out;
    EXPECT_EQ(err.rfind("hostgpu: kernel dbuff_", 0), 0u) << f.name << ": " << err;
  }
}

// The GPU kernels take their blocks' start states from a table in device memory: a failure to
// allocate or copy it is the fill's runtime error, the state unchanged, and a retry works. In
// host order there is no table.
TEST_P(GpuStreamFill, AFailedStartTableIsTheFillsErrorWithTheStateUnchanged) {
  if (GetParam()) GTEST_SKIP() << "host order makes no table";
  vvtest::device_buffer<float> d(300000);
  for (int fault = 0; fault < 2; ++fault) {
    if (fault == 0) {
      hostgpu::testing::fail_nth_allocation(1);
    } else {
      hostgpu::testing::fail_nth_copy(1);
    }
    xs64ss_state s(9u);
    int status = 0;
    const std::string out = vvtest::captured_stdout([&] { status = dbuff_randf_stream(d.ptr, 300000, &s); });
    EXPECT_EQ(status, zodez_failure);
    const cudaError_t expected = fault == 0 ? cudaErrorMemoryAllocation : cudaErrorInvalidValue;
    EXPECT_EQ(out, std::string("dbuff_randf_stream: cuda error ") + cudaGetErrorString(expected) + "\n");
    EXPECT_EQ(s, xs64ss_state(9u));
    hostgpu::testing::reset();
  }
  xs64ss_state s(9u), expected_state(9u);
  std::vector<float> expected(300000), got(300000);
  ASSERT_EQ(hbuff_randf_stream(expected.data(), 300000, &expected_state), zodez_success);
  ASSERT_EQ(dbuff_randf_stream(d.ptr, 300000, &s), zodez_success);
  cudaMemcpy(got.data(), d.ptr, got.size() * sizeof(float), cudaMemcpyDeviceToHost);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(s, expected_state);
}

// An error an earlier call left pending is not the fill's: it neither fails nor reports it.
TEST_P(GpuStreamFill, AnEarlierCallsPendingErrorIsNotTheFills) {
  vvtest::device_buffer<float> d(1000);
  for (int (*fill)(float*, int, xs64ss_state*) : {dbuff_randf, dbuff_randf_stream}) {
    void* huge = nullptr;
    ASSERT_NE(cudaMalloc(&huge, size_t(1) << 60), cudaSuccess);  // left pending
    xs64ss_state s(3u);
    int status = 0;
    EXPECT_EQ(vvtest::captured_stdout([&] { status = fill(d.ptr, 1000, &s); }), "");
    EXPECT_EQ(status, zodez_success);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  }
  void* huge = nullptr;
  ASSERT_NE(cudaMalloc(&huge, size_t(1) << 60), cudaSuccess);
  float sum = 0;
  EXPECT_EQ(vvtest::captured_stdout([&] { sum = dbuff_sum(d.ptr, 1000); }), "");
  EXPECT_GT(sum, 0.0f);
}

TEST_P(GpuStreamFill, RuntimeErrorsAreReportedWithTheStateUnchanged) {
  if (!hostgpu::testing::guarded()) GTEST_SKIP() << "HOSTGPU_CHECK=1 is not set";
  xs64ss_state s(3u);
  std::string out;
  ::testing::internal::CaptureStderr();
  {
    vvtest::device_buffer<float> small(64);  // the kernel writes past it into its guard page
    out = vvtest::captured_stdout([&] { EXPECT_EQ(dbuff_randf_stream(small.ptr, 512, &s), zodez_failure); });
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.rfind("dbuff_randf_stream: cuda error ", 0), 0u) << out;
  EXPECT_EQ(s, xs64ss_state(3u));
  hostgpu::testing::reset();
  EXPECT_EQ(dbuff_randf_stream(nullptr, -1, &s), zodez_failure);
}
#endif

}  // namespace
