// The machine-independent fills against their namesakes, side by side: hbuff_randf_stream over
// hbuff_randf on the same buffer at sizes from 2^10 to 2^24 (x_hbuff, the median of the ratios of
// one alternating pair per iteration), and hbuff_randf_like_dbuff over dbuff_randf on the host
// backend for 2^24 elements (x_dbuff), and dbuff_randf_stream over dbuff_randf, both on hostgpu.
#include <vector>

#include "bench_support.hpp"
#include "vuvuvera3/vuvuvera3.hpp"

namespace {

using namespace vevorez::random;

void BM_hbuff_randf_stream(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<float> buf(n);
  xs64ss_state s(1u);
  vvbench::run_with_baseline(
      state, [&] { hbuff_randf_stream(buf.data(), n, &s); }, [&] { hbuff_randf(buf.data(), n, &s); }, "x_hbuff");
  benchmark::DoNotOptimize(buf.data());
}

void BM_hbuff_randf_like_dbuff(benchmark::State& state) {
  const int n = 1 << 24;
  std::vector<float> host(n);
  float* d = nullptr;
  cudaMalloc(reinterpret_cast<void**>(&d), size_t(n) * sizeof(float));
  xs64ss_state s(1u);
  vvbench::run_with_baseline(
      state, [&] { hbuff_randf_like_dbuff(host.data(), n, &s); }, [&] { dbuff_randf(d, n, &s); }, "x_dbuff");
  cudaFree(d);
}

void BM_dbuff_randf_stream(benchmark::State& state) {
  const int n = 1 << 24;
  float* d = nullptr;
  cudaMalloc(reinterpret_cast<void**>(&d), size_t(n) * sizeof(float));
  xs64ss_state s(1u);
  vvbench::run_with_baseline(
      state, [&] { dbuff_randf_stream(d, n, &s); }, [&] { dbuff_randf(d, n, &s); }, "x_dbuff");
  cudaFree(d);
}

BENCHMARK(BM_hbuff_randf_stream)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->RangeMultiplier(16)
    ->Range(1 << 10, 1 << 24);
BENCHMARK(BM_hbuff_randf_like_dbuff)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_dbuff_randf_stream)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
