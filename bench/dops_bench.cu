// The device-buffer routines at 16M and 268M floats beside what all CPU cores do with the same
// memory (x_allcore): dbuff_sum against a sum, dbuff_minmax against std::minmax_element and
// dbuff_setall against memset, each split in contiguous parts over every usable CPU; and the
// LCG fill against the xoroshiro fill of the same buffer (x_randf). On a GPU the baselines stay
// CPU figures; the ratios are meant for the host backend.
#include <algorithm>
#include <numeric>
#include <vector>

#include "bench_support.hpp"
#include "vuvuvera3/vuvuvera3.hpp"

namespace {

using namespace vevorez;

int all_threads() { return util::vivide_cputhreading_cpus(); }

// A device buffer of random floats, and the memory the baselines read: the device buffer itself
// on the host backend, where device memory is host memory, and a host copy on a GPU.
struct device_floats {
  int n;
  float* d = nullptr;
  std::vector<float> host;
  explicit device_floats(int count) : n(count), host(count) {
    random::xoroshiro::xs64ss_state s(3u);
    random::hbuff_randf(host.data(), n, &s);
    cudaMalloc(reinterpret_cast<void**>(&d), size_t(n) * sizeof(float));
    cudaMemcpy(d, host.data(), size_t(n) * sizeof(float), cudaMemcpyHostToDevice);
  }
  ~device_floats() { cudaFree(d); }
  float* cpu_view() { return VUVUVERA3_BACKEND_CUDA ? host.data() : d; }
};

void BM_dbuff_sum(benchmark::State& state) {
  device_floats b(static_cast<int>(state.range(0)));
  float* v = b.cpu_view();
  float sink = 0;
  vvbench::run_with_baseline(
      state, [&] { sink += dbuff_sum(b.d, b.n); },
      [&] {
        std::vector<float> parts(all_threads());
        vvbench::on_threads(b.n, all_threads(),
                            [&](int k, size_t lo, size_t hi) { parts[k] = std::accumulate(v + lo, v + hi, 0.0f); });
        sink += std::accumulate(parts.begin(), parts.end(), 0.0f);
      },
      "x_allcore");
  benchmark::DoNotOptimize(sink);
}

void BM_dbuff_minmax(benchmark::State& state) {
  device_floats b(static_cast<int>(state.range(0)));
  float* v = b.cpu_view();
  float lo = 0, hi = 0;
  vvbench::run_with_baseline(
      state, [&] { dbuff_minmax(b.d, b.n, &lo, &hi); },
      [&] {
        std::vector<std::pair<float, float>> parts(all_threads());
        vvbench::on_threads(b.n, all_threads(), [&](int k, size_t first, size_t last) {
          const auto mm = std::minmax_element(v + first, v + last);
          parts[k] = {*mm.first, *mm.second};
        });
        benchmark::DoNotOptimize(parts.data());
      },
      "x_allcore");
}

void BM_dbuff_setall(benchmark::State& state) {
  device_floats b(static_cast<int>(state.range(0)));
  vvbench::run_with_baseline(
      state, [&] { dbuff_setall(b.d, b.n, 0.5f, 4096, 256); },
      [&] {
#if VUVUVERA3_BACKEND_CUDA
        cudaMemset(b.d, 0, size_t(b.n) * sizeof(float));
        cudaDeviceSynchronize();
#else
        vvbench::threaded_memset(b.d, size_t(b.n) * sizeof(float), all_threads());
#endif
      },
      "x_allcore");
}

void BM_dbuff_rand_dpr32(benchmark::State& state) {
  device_floats b(static_cast<int>(state.range(0)));
  int seed = 15;
  random::xoroshiro::xs64ss_state s(1u);
  vvbench::run_with_baseline(
      state, [&] { dbuff_rand_dpr32(b.d, b.n, &seed, 256, 512); }, [&] { random::dbuff_randf(b.d, b.n, &s); },
      "x_randf");
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1 << 24)->Arg(1 << 28)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_dbuff_sum)->Apply(sizes);
BENCHMARK(BM_dbuff_minmax)->Apply(sizes);
BENCHMARK(BM_dbuff_setall)->Apply(sizes);
BENCHMARK(BM_dbuff_rand_dpr32)->Arg(1 << 24)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
