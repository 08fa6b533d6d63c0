// Device-buffer reductions on 16,777,216 floats against the standard algorithms on the same host
// buffer (x_std), and the LCG fill against the xoroshiro fill of the same buffer (x_randf).
#include <algorithm>
#include <numeric>
#include <vector>

#include "bench_support.hpp"
#include "vuvuvera3/vuvuvera3.hpp"

namespace {

using namespace vevorez;

constexpr int kN = 16777216;

struct device_floats {
  float* d = nullptr;
  std::vector<float> host;
  device_floats() : host(kN) {
    random::xoroshiro::xs64ss_state s(3u);
    random::hbuff_randf(host.data(), kN, &s);
    cudaMalloc(reinterpret_cast<void**>(&d), size_t(kN) * sizeof(float));
    cudaMemcpy(d, host.data(), size_t(kN) * sizeof(float), cudaMemcpyHostToDevice);
  }
  ~device_floats() { cudaFree(d); }
};

void BM_dbuff_sum(benchmark::State& state) {
  device_floats b;
  float sink = 0;
  vvbench::run_with_baseline(
      state, [&] { sink += dbuff_sum(b.d, kN); },
      [&] {
          sink += std::accumulate(b.host.begin(), b.host.end(), 0.0f);
          benchmark::DoNotOptimize(sink);
        },
      "x_std");
  benchmark::DoNotOptimize(sink);
}

void BM_dbuff_minmax(benchmark::State& state) {
  device_floats b;
  float lo = 0, hi = 0;
  vvbench::run_with_baseline(
      state, [&] { dbuff_minmax(b.d, kN, &lo, &hi); },
      [&] {
          auto mm = std::minmax_element(b.host.begin(), b.host.end());
          benchmark::DoNotOptimize(mm);
        },
      "x_std");
}

void BM_dbuff_rand_dpr32(benchmark::State& state) {
  device_floats b;
  int seed = 15;
  random::xoroshiro::xs64ss_state s(1u);
  dbuff_rand_dpr32(b.d, kN, &seed, 256, 512);  // pages touched before timing
  vvbench::run_with_baseline(
      state, [&] { dbuff_rand_dpr32(b.d, kN, &seed, 256, 512); },
      [&] { random::dbuff_randf(b.d, kN, &s); }, "x_randf");
}

BENCHMARK(BM_dbuff_sum)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dbuff_minmax)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dbuff_rand_dpr32)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
