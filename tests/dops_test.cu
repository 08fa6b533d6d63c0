// GPU reductions and set-all, and the LCG buffer fills.
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "test_support.hpp"

namespace {

using namespace vevorez;
using vvtest::bits;

class Reductions : public vvtest::DeviceOrderTest {};
VV_BOTH_ORDERS(Reductions);

// The sum in the library's order: per-thread strided sums, then the partials in slot order.
float reference_sum(const std::vector<float>& v, reduction_shape shape) {
  const int P = shape.blocks * shape.threads, N = static_cast<int>(v.size());
  float total = 0.0f;
  for (int I = 0; I < P; ++I) {
    float s = 0.0f;
    for (int i = I; i < N; i += P) s += v[i];
    total += s;
  }
  return total;
}

void reference_minmax(const std::vector<float>& v, reduction_shape shape, float* lo, float* hi) {
  const int P = shape.blocks * shape.threads, N = static_cast<int>(v.size());
  std::vector<float> pmax(P), pmin(P);
  for (int I = 0; I < P && I < N; ++I) {
    pmax[I] = pmin[I] = v[I];
    for (int i = I + P; i < N; i += P) {
      if (v[i] > pmax[I]) pmax[I] = v[i];
      if (v[i] < pmin[I]) pmin[I] = v[i];
    }
  }
  *hi = pmax[0];
  *lo = pmin[0];
  for (int I = 1; I < P; ++I) {
    if (pmax[I] > *hi) *hi = pmax[I];
    if (pmin[I] < *lo) *lo = pmin[I];
  }
}

std::vector<float> random_values(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
  std::vector<float> v(n);
  for (auto& x : v) x = d(gen);
  return v;
}

TEST_P(Reductions, LaunchShapes) {
  struct shape_case {
    int N;
    reduction_shape sum, minmax;
  };
  const shape_case cases[] = {
      {1, {1, 1}, {1, 1}},
      {25, {1, 1}, {1, 1}},
      {26, {1, 1}, {25, 1}},
      {100, {1, 1}, {25, 2}},
      {101, {10, 3}, {25, 2}},
      {1000, {10, 10}, {25, 6}},
      {16777216, {10, 512}, {25, 512}},
      {2147483647, {10, 512}, {25, 512}},
  };
  for (const auto& c : cases) {
    const reduction_shape s = dbuff_sum_shape(c.N), m = dbuff_minmax_shape(c.N);
    EXPECT_EQ(s.blocks, c.sum.blocks) << c.N;
    EXPECT_EQ(s.threads, c.sum.threads) << c.N;
    EXPECT_EQ(m.blocks, c.minmax.blocks) << c.N;
    EXPECT_EQ(m.threads, c.minmax.threads) << c.N;
    EXPECT_LE(s.blocks * s.threads, c.N);
    EXPECT_LE(m.blocks * m.threads, c.N);
  }
}

TEST_P(Reductions, SumsAndExtremesMatchTheTwoStageOrderExactly) {
  // 40960 gives each of the sum's 640 threads two whole groups of loads; 40961 one element more.
  for (int N : {1, 25, 26, 100, 101, 1000, 40960, 40961, 123457, 1 << 22}) {
    const std::vector<float> v = random_values(N, static_cast<unsigned>(N));
    vvtest::device_buffer<float> d(v.data(), N);
    EXPECT_EQ(bits(dbuff_sum(d.ptr, N)), bits(reference_sum(v, dbuff_sum_shape(N)))) << N;
    float lo = 0, hi = 0, rlo = 0, rhi = 0;
    dbuff_minmax(d.ptr, N, &lo, &hi);
    reference_minmax(v, dbuff_minmax_shape(N), &rlo, &rhi);
    EXPECT_EQ(lo, rlo) << N;
    EXPECT_EQ(hi, rhi) << N;
    EXPECT_EQ(lo, *std::min_element(v.begin(), v.end())) << N;
    EXPECT_EQ(hi, *std::max_element(v.begin(), v.end())) << N;
  }
}

TEST_P(Reductions, NullAndEmptyInputs) {
  float lo = 5, hi = 5;
  std::string out = vvtest::captured_stdout([&] {
    EXPECT_EQ(dbuff_sum<float>(nullptr, 10), 0.0f);
    vvtest::device_buffer<float> d(4);
    EXPECT_EQ(dbuff_sum(d.ptr, 0), 0.0f);
    EXPECT_EQ(dbuff_sum(d.ptr, -3), 0.0f);
    dbuff_minmax<float>(nullptr, 10, &lo, &hi);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 0.0f);
    lo = hi = 5;
    dbuff_minmax(d.ptr, 0, &lo, &hi);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 0.0f);
    dbuff_minmax<float>(nullptr, 0, nullptr, nullptr);
    dbuff_setall<float>(nullptr, 10, 1.0f, 1, 1);
    dbuff_setall(d.ptr, 0, 1.0f, 1, 1);
  });
  EXPECT_EQ(out, "");
}

TEST_P(Reductions, NullOutputsAreSkipped) {
  const std::vector<float> v = {3, -1, 7, 2};
  vvtest::device_buffer<float> d(v.data(), v.size());
  float lo = 0, hi = 0;
  dbuff_minmax<float>(d.ptr, 4, &lo, nullptr);
  EXPECT_EQ(lo, -1.0f);
  dbuff_minmax<float>(d.ptr, 4, nullptr, &hi);
  EXPECT_EQ(hi, 7.0f);
}

TEST_P(Reductions, NanPlacement) {
  const float qnan = vevorez::fnan;
  const int N = 1000;  // minmax: 25 x 6 threads, stride 150
  struct nan_case {
    const char* name;
    int at;
    bool result_nan;   // both results NaN
    bool thread_lost;  // the thread's other elements are left out
  };
  const nan_case cases[] = {
      {"first element", 0, true, false},
      {"a thread's first element", 7, false, true},
      {"elsewhere", 7 + 150 * 2, false, false},
  };
  for (const auto& c : cases) {
    std::vector<float> v(N, 1.0f);
    v[7 + 150] = -500.0f;  // thread 7's second element: the extreme minimum
    v[c.at] = qnan;
    vvtest::device_buffer<float> d(v.data(), N);
    float lo = 0, hi = 0;
    dbuff_minmax(d.ptr, N, &lo, &hi);
    if (c.result_nan) {
      EXPECT_TRUE(std::isnan(lo)) << c.name;
      EXPECT_TRUE(std::isnan(hi)) << c.name;
    } else {
      EXPECT_EQ(lo, c.thread_lost ? 1.0f : -500.0f) << c.name;
      EXPECT_EQ(hi, 1.0f) << c.name;
    }
    EXPECT_TRUE(std::isnan(dbuff_sum(d.ptr, N))) << c.name;
  }
  std::vector<float> w(200, 1.0f);
  w[3] = vevorez::finf;
  vvtest::device_buffer<float> d(w.data(), w.size());
  EXPECT_EQ(dbuff_sum(d.ptr, 200), vevorez::finf);
}

TEST_P(Reductions, SetAllWithTheCallersShape) {
  for (int N : {1, 1000, 4097}) {
    for (auto shape : {reduction_shape{1, 1}, reduction_shape{3, 7}, reduction_shape{256, 512}}) {
      vvtest::device_buffer<float> d(N + 1);
      std::vector<float> host(N + 1, -1.0f);
      cudaMemcpy(d.ptr, host.data(), (N + 1) * sizeof(float), cudaMemcpyHostToDevice);
      dbuff_setall(d.ptr, N, 2.5f, shape.blocks, shape.threads);
      d.to_host(host.data());
      for (int i = 0; i < N; ++i) ASSERT_EQ(host[i], 2.5f) << N << " " << i;
      EXPECT_EQ(host[N], -1.0f);
    }
  }
}

TEST_P(Reductions, SetAllReportsABadLaunchShape) {
  vvtest::device_buffer<float> d(10);
  for (auto shape :
       {reduction_shape{0, 32}, reduction_shape{4, 0}, reduction_shape{-1, 32}, reduction_shape{1, 2048}}) {
    const std::string out =
        vvtest::captured_stdout([&] { dbuff_setall(d.ptr, 10, 1.0f, shape.blocks, shape.threads); });
    EXPECT_EQ(out.rfind("zodez::dbuff_setall error: ", 0), 0u) << shape.blocks << "x" << shape.threads;
    EXPECT_EQ(out.back(), '\n');
  }
}

#if VV_BACKEND_HOSTGPU
TEST_P(Reductions, AllocationFailuresAreReportedWithoutACrash) {
  const std::vector<float> v = random_values(5000, 1);
  vvtest::device_buffer<float> d(v.data(), v.size());
  hostgpu::testing::fail_nth_allocation(1);
  std::string out = vvtest::captured_stdout([&] { dbuff_sum(d.ptr, 5000); });
  EXPECT_EQ(out, std::string("zodez::dbuff_sum error: ") + cudaGetErrorString(cudaErrorMemoryAllocation) + "\n");
  for (int k = 1; k <= 2; ++k) {
    hostgpu::testing::fail_nth_allocation(k);
    float lo, hi;
    out = vvtest::captured_stdout([&] { dbuff_minmax(d.ptr, 5000, &lo, &hi); });
    EXPECT_EQ(out, std::string("zodez::dbuff_minmax error: ") + cudaGetErrorString(cudaErrorMemoryAllocation) + "\n");
  }
  hostgpu::testing::reset();
  EXPECT_EQ(bits(dbuff_sum(d.ptr, 5000)), bits(reference_sum(v, dbuff_sum_shape(5000))));  // a retry works
}
#endif

// ---- LCG fills -------------------------------------------------------------------------------------

class LcgFill : public vvtest::DeviceTest {};

std::vector<int> seed_chain(int seed, int count) {
  std::vector<int> chain(count);
  int s = seed;
  for (int j = 0; j < count; ++j) {
    s = static_cast<int>(static_cast<uint32_t>(s) + static_cast<uint32_t>(j) + 1u);
    random::lcg::dpr32_nextseed(&s);
    chain[j] = s;
  }
  return chain;
}

template <class Draw>
std::vector<float> lcg_reference(int N, std::vector<int> seeds, Draw draw) {
  const int S = static_cast<int>(seeds.size());
  std::vector<float> out(N);
  for (int i = 0; i < N; ++i) out[i] = draw(&seeds[i % S]);
  return out;
}

TEST_F(LcgFill, SeedChainAndFirstElementsForSeed15) {
  const std::vector<int> chain = seed_chain(15, 256 * 512);
  EXPECT_EQ(chain[0], 402193);
  EXPECT_EQ(chain[1], 446299300);
  EXPECT_EQ(chain[2], 171002360);
  EXPECT_EQ(chain.back(), 18022415);
  const int N = 1 << 20;
  vvtest::device_buffer<float> d(N);
  int seed = 15;
  dbuff_rand_dpr32(d.ptr, N, &seed, 256, 512);
  EXPECT_EQ(seed, 18022415);
  std::vector<float> got(N);
  d.to_host(got.data());
  EXPECT_FLOAT_EQ(got[0], 0.8312036f);
  EXPECT_FLOAT_EQ(got[1], 0.31837624f);
  const std::vector<float> want = lcg_reference(N, chain, [](int* s) { return random::lcg::dpr32_randf(s); });
  for (int i = 0; i < N; ++i) ASSERT_EQ(bits(got[i]), bits(want[i])) << i;
}

TEST_F(LcgFill, NormalFillAndShapes) {
  struct fill_case {
    int N, blocks, threads;
  };
  for (const fill_case c : {fill_case{1000, 4, 32}, fill_case{50, 2, 64}, fill_case{100000, 7, 3}}) {
    vvtest::device_buffer<float> d(c.N);
    int seed = 99;
    dbuff_rand_dpr32n(d.ptr, c.N, &seed, c.blocks, c.threads);
    const std::vector<int> chain = seed_chain(99, c.blocks * c.threads);
    EXPECT_EQ(seed, chain.back());
    std::vector<float> got(c.N);
    d.to_host(got.data());
    const std::vector<float> want = lcg_reference(c.N, chain, [](int* s) { return random::lcg::dpr32_randnf(s); });
    for (int i = 0; i < c.N; ++i) ASSERT_NEAR(got[i], want[i], 1e-5f * std::fmax(1.0f, std::fabs(want[i]))) << i;
  }
}

TEST_F(LcgFill, NullSeedStartsFromOneAndRepeats) {
  const int N = 5000;
  vvtest::device_buffer<float> d(N);
  std::vector<float> a(N), b(N), c(N);
  dbuff_rand_dpr32(d.ptr, N, nullptr, 8, 64);
  d.to_host(a.data());
  dbuff_rand_dpr32(d.ptr, N, nullptr, 8, 64);
  d.to_host(b.data());
  EXPECT_EQ(a, b);
  int one = 1;
  dbuff_rand_dpr32(d.ptr, N, &one, 8, 64);
  d.to_host(c.data());
  EXPECT_EQ(a, c);
  dbuff_rand_dpr32(d.ptr, N, nullptr, 8, 32);  // other launch sizes give other numbers
  d.to_host(c.data());
  EXPECT_NE(a, c);
}

TEST_F(LcgFill, NothingHappensForNullBufferOrEmptyCount) {
  vvtest::device_buffer<float> d(4);
  int seed = 42;
  long seed64 = 42;
  const std::string out = vvtest::captured_stdout([&] {
    dbuff_rand_dpr32(nullptr, 100, &seed, 2, 2);
    dbuff_rand_dpr32n(d.ptr, 0, &seed, 2, 2);
    dbuff_rand_dpr32(d.ptr, -5, &seed, 2, 2);
    dbuff_rand_dpr64(nullptr, 100, &seed64, 2, 2);
    dbuff_rand_dpr64(d.ptr, 0, &seed64, 2, 2);
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(seed, 42);
  EXPECT_EQ(seed64, 42);
}

TEST_F(LcgFill, BadLaunchSizesReturnBeforeSeeding) {
  vvtest::device_buffer<float> d(100);
  for (auto shape :
       {reduction_shape{0, 4}, reduction_shape{4, 0}, reduction_shape{-2, 4}, reduction_shape{65536, 65536}}) {
    int seed = 7;
    long seed64 = 7;
    const std::string out = vvtest::captured_stdout([&] {
      dbuff_rand_dpr32(d.ptr, 100, &seed, shape.blocks, shape.threads);
      dbuff_rand_dpr64(d.ptr, 100, &seed64, shape.blocks, shape.threads);
    });
    EXPECT_EQ(seed, 7);
    EXPECT_EQ(seed64, 7);
    const std::string size =
        "invalid launch size " + std::to_string(shape.blocks) + " x " + std::to_string(shape.threads) + "\n";
    std::string expected = "zodez::dbuff_rand_dpr32 error: " + size;
    expected += "zodez::dbuff_rand_dpr64 error: " + size;
    EXPECT_EQ(out, expected);
  }
}

TEST_F(LcgFill, BlockLimitReportedThroughTheRuntime) {
  vvtest::device_buffer<float> d(100);
  int seed = 7;
  const std::string out = vvtest::captured_stdout([&] { dbuff_rand_dpr32(d.ptr, 100, &seed, 1, 2048); });
  EXPECT_EQ(out.rfind("zodez::dbuff_rand_dpr32 error: ", 0), 0u);
  EXPECT_EQ(seed, seed_chain(7, 2048).back());  // the chain was built before the launch failed
}

TEST_F(LcgFill, Dpr64FillsItsBuffer) {
  const int N = 20000, B = 5, T = 64;
  vvtest::device_buffer<float> d(N);
  long seed = 12345;
  dbuff_rand_dpr64(d.ptr, N, &seed, B, T);
  std::vector<long> chain(B * T);
  long s = 12345;
  for (int j = 0; j < B * T; ++j) {
    s = s + j + 1;
    random::lcg::dpr64_nextseed(&s);
    chain[j] = s;
  }
  EXPECT_EQ(seed, chain.back());
  std::vector<float> got(N);
  d.to_host(got.data());
  for (int i = 0; i < N; ++i) {
    const float expected = random::lcg::dpr64_randf(&chain[i % (B * T)]);
    ASSERT_EQ(bits(got[i]), bits(expected)) << i;
    ASSERT_TRUE(got[i] >= 0.0f && got[i] <= 1.0f);
  }
  std::vector<float> a(N), b(N);
  dbuff_rand_dpr64(d.ptr, N, nullptr, B, T);
  d.to_host(a.data());
  dbuff_rand_dpr64(d.ptr, N, nullptr, B, T);
  d.to_host(b.data());
  EXPECT_EQ(a, b);
}

#if VV_BACKEND_HOSTGPU
TEST_F(LcgFill, RuntimeFailuresPrintOneLineAndLeaveNothing) {
  vvtest::device_buffer<float> d(1000);
  struct lcg_case {
    const char* name;
    std::function<long(long)> fill;  // from a seed, the seed the fill leaves
  };
  const lcg_case cases[] = {
      {"dbuff_rand_dpr32",
       [&](long s) {
         int seed = int(s);
         dbuff_rand_dpr32(d.ptr, 1000, &seed, 4, 8);
         return long(seed);
       }},
      {"dbuff_rand_dpr32n",
       [&](long s) {
         int seed = int(s);
         dbuff_rand_dpr32n(d.ptr, 1000, &seed, 4, 8);
         return long(seed);
       }},
      {"dbuff_rand_dpr64",
       [&](long s) {
         dbuff_rand_dpr64(d.ptr, 1000, &s, 4, 8);
         return s;
       }},
  };
  for (const auto& c : cases) {
    // The seed table cannot be made or shipped: no launch, and the seed stays as it was.
    for (int fault = 0; fault < 2; ++fault) {
      if (fault == 0) {
        hostgpu::testing::fail_nth_allocation(1);
      } else {
        hostgpu::testing::fail_nth_copy(1);
      }
      long after = 0;
      const std::string out = vvtest::captured_stdout([&] { after = c.fill(3); });
      hostgpu::testing::reset();
      EXPECT_EQ(out.rfind(std::string("zodez::") + c.name + " error: ", 0), 0u) << out;
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.name;
      EXPECT_EQ(after, 3) << c.name << ": the seed advanced without a launch";
    }
    long after = 0;
    EXPECT_EQ(vvtest::captured_stdout([&] { after = c.fill(3); }), "") << c.name;
    EXPECT_NE(after, 3) << c.name;
  }
}
#endif

TEST_F(LcgFill, SelfCheckWritesTwoArrays) {
  vvtest::scratch_dir dir("lcg");
  ASSERT_TRUE(dir.ok());
  const std::string root = dir.str();
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(root.c_str()), 0);
  std::string missing = vvtest::captured_stdout([] { test_dbuff_rand_dpr32(); });
  EXPECT_EQ(missing,
            "Tests of dbuff_rand_dpr32...\n"
            "Error: Could not open ./test_scripts/test_dbuff_rand_dpr32.bin for writing.\n");
  ASSERT_EQ(mkdir("test_scripts", 0755), 0);
  const std::string out = vvtest::captured_stdout([] { test_dbuff_rand_dpr32(); });
  const std::string path = root + "/test_scripts/test_dbuff_rand_dpr32.bin";
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(out.rfind("Tests of dbuff_rand_dpr32...\ndbuff_rand_dpr32 exec time: ", 0), 0u) << out;
  EXPECT_NE(out.find("\ncopy (5000,5000) to host time: "), std::string::npos);
  EXPECT_NE(out.find("\ndbuff_rand_dpr32n exec time: "), std::string::npos);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 5);

  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  fseek(f, 0, SEEK_END);
  EXPECT_EQ(ftell(f), 2L * 100000012L);
  rewind(f);
  const std::vector<int> chain = seed_chain(15, 256 * 512);
  for (int array = 0; array < 2; ++array) {
    cuarray<int> shape;
    cuarray<float> data;
    ASSERT_EQ(fread_ndarray(f, &shape, &data), 1);
    ASSERT_EQ(shape.length, 2);
    EXPECT_EQ(shape.data[0], 5000);
    EXPECT_EQ(shape.data[1], 5000);
    ASSERT_EQ(data.length, 25000000);
    if (array == 0) {
      EXPECT_FLOAT_EQ(data.data[0], 0.8312036f);
      EXPECT_FLOAT_EQ(data.data[1], 0.31837624f);
    } else {
      // The second fill continues the chain from where the first left the seed.
      std::vector<int> next = seed_chain(chain.back(), 256 * 512);
      EXPECT_NEAR(data.data[0], random::lcg::dpr32_randnf(&next[0]), 1e-5f);
    }
  }
  fclose(f);
}

}  // namespace

// A GPU faults on a host buffer passed where device memory belongs: every device routine refuses
// one before it launches, with one line in its name, on both backends, touching nothing.
TEST_P(Reductions, HostBuffersPassedToGpuRoutinesAreRefused) {
  std::vector<float> host(16, 1.0f);
  float lo = 7, hi = 7;
  int seed32 = 5;
  long seed64 = 5;
  struct refusal {
    const char* prefix;
    std::function<void()> call;
  };
  const refusal cases[] = {
      {"zodez::dbuff_sum error: ", [&] { EXPECT_EQ(dbuff_sum(host.data(), 16), 0.0f); }},
      {"zodez::dbuff_minmax error: ", [&] { dbuff_minmax(host.data(), 16, &lo, &hi); }},
      {"zodez::dbuff_setall error: ", [&] { dbuff_setall(host.data(), 16, 2.0f, 1, 16); }},
      {"zodez::dbuff_rand_dpr32 error: ", [&] { dbuff_rand_dpr32(host.data(), 16, &seed32, 1, 16); }},
      {"zodez::dbuff_rand_dpr32n error: ", [&] { dbuff_rand_dpr32n(host.data(), 16, &seed32, 1, 16); }},
      {"zodez::dbuff_rand_dpr64 error: ", [&] { dbuff_rand_dpr64(host.data(), 16, &seed64, 1, 16); }},
  };
  for (const auto& c : cases) {
    const std::string out = vvtest::captured_stdout(c.call);
    EXPECT_TRUE(vvtest::is_host_buffer_refusal(out, c.prefix)) << out;
  }
  for (float x : host) EXPECT_EQ(x, 1.0f);
  EXPECT_EQ(lo, 0.0f);
  EXPECT_EQ(hi, 0.0f);
  EXPECT_EQ(seed32, 5);
  EXPECT_EQ(seed64, 5);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  // Pinned host memory is reachable from a GPU's kernels and is not refused.
  float* pinned = nullptr;
  ASSERT_EQ(cudaMallocHost(reinterpret_cast<void**>(&pinned), 16 * sizeof(float)), cudaSuccess);
  dbuff_setall(pinned, 16, 2.0f, 1, 16);
  EXPECT_EQ(pinned[15], 2.0f);
  EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
}

#if VV_BACKEND_HOSTGPU && !defined(__SANITIZE_THREAD__)
// N close to INT_MAX: with 32-bit indices the grid-stride loops wrapped past 2^31 and wrote 8 GiB
// below the buffer. The buffer's 8 GiB show one 2 MiB window (ThreadSanitizer would shadow all of
// it), so element i is element i mod 2^19; a write outside it would fault in guarded mode. In host
// order every routine sweeps the whole buffer; the kernels' own loops are the next test's.
class HugeBuffers : public vvtest::DeviceTest {};
TEST_F(HugeBuffers, NearlyTwoToThe31ElementsAreIndexedIn64BitsInHostOrder) {
  const int N = 2147483647 - 1023;  // 2^31 - 1024: a whole number of pages of floats, past 2^31 - 2^21
  float* d = nullptr;
  if (hostgpu::testing::malloc_aliased(reinterpret_cast<void**>(&d), size_t(N) * sizeof(float), 2 << 20) !=
      cudaSuccess) {
    cudaGetLastError();
    GTEST_SKIP() << "an 8 GiB mapping of aliased pages cannot be made here (is the address space limited?)";
  }
  cuda_set_host_order(true);
  std::string out = vvtest::captured_stdout([&] { dbuff_setall(d, N, 0.5f, 4096, 512); });
  EXPECT_EQ(out, "");
  const float sum = dbuff_sum(d, N);
  EXPECT_NEAR(sum, 0.5 * N, 1e-3 * N);
  float lo = 0, hi = 0;
  dbuff_minmax(d, N, &lo, &hi);
  EXPECT_EQ(lo, 0.5f);
  EXPECT_EQ(hi, 0.5f);
  vevorez::random::xoroshiro::xs64ss_state s(1u);
  out = vvtest::captured_stdout([&] { EXPECT_EQ(vevorez::random::dbuff_randf(d, N, &s), vevorez::zodez_success); });
  EXPECT_EQ(out, "");
  float head[16];
  ASSERT_EQ(cudaMemcpy(head, d, sizeof head, cudaMemcpyDeviceToHost), cudaSuccess);
  for (float x : head) EXPECT_TRUE(x >= 0.0f && x <= 1.0f) << x;  // draws, not the 0.5 set before
  int seed = 3;
  out = vvtest::captured_stdout([&] { dbuff_rand_dpr32(d, N, &seed, 4096, 512); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(cudaFree(d), cudaSuccess);
}
#endif

#if VV_BACKEND_HOSTGPU
// Every library kernel's grid-stride loop steps past 2^31 in 64 bits. Each kernel is launched on a
// grid of S = 4194303 x 512 threads (the most whole blocks of 512 below 2^31) with N = 1024, so
// that every thread of block 1 (512 ... 1023) steps its index to I + S >= 2^31 after its element:
// in 32 bits it would wrap to about -2^31 and fault 8 GiB below the buffer. Only blocks 0 and 1
// run (the others would only return), so the per-thread tables need N entries and the test costs
// milliseconds.
class HugeGrids : public vvtest::DeviceTest {};
TEST_F(HugeGrids, EveryKernelsGridStrideIndexStepsPastTwoToThe31) {
  constexpr int kBlocks = 4194303, kThreads = 512, N = 1024;
  using vevorez::random::xoroshiro::xs64ss_state;
  std::vector<float> values(N);
  std::vector<xs64ss_state> states(N);
  std::vector<int> seeds(N);
  std::vector<long> seeds64(N);
  for (int i = 0; i < N; ++i) {
    values[i] = float(i % 97) - 40.0f;
    states[i] = xs64ss_state(uint32_t(i) * 7u + 1u);
    seeds[i] = i * 131 + 7;
    seeds64[i] = long(i) * 1000003L + 11L;
  }
  vvtest::device_buffer<float> buf(values.data(), N), f(N), hi(N), lo(N);
  vvtest::device_buffer<double> dbl(N);
  vvtest::device_buffer<int> ints(N), dseeds(seeds.data(), N);
  vvtest::device_buffer<long> dseeds64(seeds64.data(), N);
  vvtest::device_buffer<xs64ss_state> dstates(states.data(), N);
  ASSERT_NE(dstates.ptr, nullptr);
  hostgpu::testing::set_block_window(0, 2);
  auto ran_cleanly = [](const char* kernel) {
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << kernel;
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << kernel;
  };
  auto expect_floats = [&](const char* kernel, const vvtest::device_buffer<float>& d, auto element) {
    ran_cleanly(kernel);
    std::vector<float> got(N);
    d.to_host(got.data());
    for (int i = 0; i < N; ++i) ASSERT_EQ(bits(got[i]), bits(float(element(i)))) << kernel << " element " << i;
  };

  VV_LAUNCH(dbuff_sum_kf<float>, kBlocks, kThreads)(buf.ptr, N, f.ptr);
  expect_floats("dbuff_sum_kf", f, [&](int i) { return values[i]; });
  VV_LAUNCH(dbuff_minmax_kf<float>, kBlocks, kThreads)(buf.ptr, N, hi.ptr, lo.ptr);
  expect_floats("dbuff_minmax_kf (max)", hi, [&](int i) { return values[i]; });
  expect_floats("dbuff_minmax_kf (min)", lo, [&](int i) { return values[i]; });
  VV_LAUNCH(dbuff_setall_kf<float>, kBlocks, kThreads)(f.ptr, N, 0.25f);
  expect_floats("dbuff_setall_kf", f, [](int) { return 0.25f; });
  VV_LAUNCH(dbuff_rand_dpr32_kf, kBlocks, kThreads)(f.ptr, N, dseeds.ptr);
  expect_floats("dbuff_rand_dpr32_kf", f, [&](int i) {
    int s = seeds[i];
    return random::lcg::dpr32_randf(&s);
  });
  VV_LAUNCH(dbuff_rand_dpr32n_kf, kBlocks, kThreads)(f.ptr, N, dseeds.ptr);
  expect_floats("dbuff_rand_dpr32n_kf", f, [&](int i) {
    int s = seeds[i];
    return random::lcg::dpr32_randnf(&s);
  });
  VV_LAUNCH(dbuff_rand_dpr64_kf, kBlocks, kThreads)(f.ptr, N, dseeds64.ptr);
  expect_floats("dbuff_rand_dpr64_kf", f, [&](int i) {
    long s = seeds64[i];
    return random::lcg::dpr64_randf(&s);
  });
  VV_LAUNCH(random::dbuff_randf_kf, kBlocks, kThreads)(f.ptr, N, dstates.ptr);
  expect_floats("dbuff_randf_kf", f, [&](int i) {
    xs64ss_state s = states[i];
    return random::randf(&s);
  });
  VV_LAUNCH(random::dbuff_randnf_kf, kBlocks, kThreads)(f.ptr, N, dstates.ptr);
  expect_floats("dbuff_randnf_kf", f, [&](int i) {
    xs64ss_state s = states[i];
    return random::randnf(&s);
  });
  VV_LAUNCH(random::dbuff_rand_kf, kBlocks, kThreads)(dbl.ptr, N, dstates.ptr);
  ran_cleanly("dbuff_rand_kf");
  VV_LAUNCH(random::dbuff_randn_kf, kBlocks, kThreads)(dbl.ptr, N, dstates.ptr);
  ran_cleanly("dbuff_randn_kf");
  std::vector<double> got(N);
  dbl.to_host(got.data());
  for (int i = 0; i < N; ++i) {
    xs64ss_state s = states[i];
    ASSERT_EQ(bits(got[i]), bits(random::randn(&s))) << "dbuff_randn_kf element " << i;
  }
  VV_LAUNCH(random::dbuff_randint_kf, kBlocks, kThreads)(ints.ptr, N, -5, 1000, dstates.ptr);
  ran_cleanly("dbuff_randint_kf");
  std::vector<int> ints_got(N);
  ints.to_host(ints_got.data());
  for (int i = 0; i < N; ++i) {
    xs64ss_state s = states[i];
    ASSERT_EQ(ints_got[i], random::randint(-5, 1000, &s)) << "dbuff_randint_kf element " << i;
  }
}
#endif

// A launch shape of more threads than an int counts is refused with one line.
TEST_P(Reductions, SetAllRefusesMoreThreadsThanAnIntCounts) {
  vvtest::device_buffer<float> d(16);
  for (const auto& shape : {std::pair<int, int>{4194304, 512}, std::pair<int, int>{8388608, 512}}) {
    const std::string out = vvtest::captured_stdout([&] { dbuff_setall(d.ptr, 16, 1.0f, shape.first, shape.second); });
    EXPECT_EQ(out, "zodez::dbuff_setall error: " + std::to_string(shape.first) + " x " + std::to_string(shape.second) +
                       " threads, more than 2^31 - 1\n");
  }
}
