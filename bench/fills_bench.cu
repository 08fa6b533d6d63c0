// The executable's four fills on 16,777,216 elements, each as a ratio to memset of the same
// buffer on the same number of threads (x_memset), beside std::mt19937 and cuRAND's host
// generators measured in the same run.
#include <random>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "vuvuvera3/vuvuvera3.hpp"
#ifdef VV_HAVE_CURAND
#include "curand_baseline.hpp"
#endif

namespace {

using namespace vevorez;
using namespace vevorez::random;

constexpr int kN = 16777216;
constexpr size_t kBytes = size_t(kN) * 4;

int cpu_workers() { return util::vivide_cputhreading_threadplan(kN); }
int all_threads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

void BM_hbuff_randf(benchmark::State& state) {
  std::vector<float> buf(kN);
  xs64ss_state s(1u);
  vvbench::run_with_baseline(
      state, [&] { hbuff_randf(buf.data(), kN, &s); },
      [&] { return vvbench::memset_seconds(buf.data(), kBytes, cpu_workers()); }, "x_memset");
  state.counters["workers"] = cpu_workers();
}

void BM_hbuff_randint(benchmark::State& state) {
  std::vector<int> buf(kN);
  std::vector<float> fbuf(kN);
  xs64ss_state s(1u);
  const double t = vvbench::run_with_baseline(
      state, [&] { hbuff_randint(buf.data(), kN, 0, 10, &s); },
      [&] { return vvbench::memset_seconds(buf.data(), kBytes, cpu_workers()); }, "x_memset");
  state.counters["x_hbuff_randf"] = t / vvbench::median_seconds([&] { hbuff_randf(fbuf.data(), kN, &s); });
  state.counters["workers"] = cpu_workers();
}

// A single worker, as every 2-core machine gets: rand_threadfunc1 with W = 1.
void BM_single_worker_randf(benchmark::State& state) {
  std::vector<float> buf(kN);
  xs64ss_state s(1u);
  const double t = vvbench::run_with_baseline(
      state, [&] { rand_threadfunc1<float>(0, 1, randf, buf.data(), kN, &s); },
      [&] { return vvbench::memset_seconds(buf.data(), kBytes, 1); }, "x_memset");
#ifdef VV_HAVE_CURAND
  if (void* gen = vvbench::curand_host_open(vvbench::curand_kind::philox, 1)) {
    state.counters["x_philox"] = t / vvbench::median_seconds([&] { vvbench::curand_host_uniform(gen, buf.data(), kN); }, 3);
    vvbench::curand_host_close(gen);
  }
#else
  (void)t;
#endif
}

// The generic path for comparison: a draw that is not the library's own, one call per element.
float wrapped_randf(xs64ss_state* s) { return randf(s); }
void BM_single_worker_generic_randf(benchmark::State& state) {
  std::vector<float> buf(kN);
  xs64ss_state s(1u);
  vvbench::run_with_baseline(
      state, [&] { rand_threadfunc1<float>(0, 1, wrapped_randf, buf.data(), kN, &s); },
      [&] { return vvbench::memset_seconds(buf.data(), kBytes, 1); }, "x_memset");
}

template <class T, class Fill>
void device_fill_bench(benchmark::State& state, Fill fill) {
  T* d = nullptr;
  cudaMalloc(reinterpret_cast<void**>(&d), kBytes);
  std::vector<T> host(kN);
  xs64ss_state s(1u);
  fill(d, &s);  // first touch of the device pages happens outside the measurement
  vvbench::run_with_baseline(
      state, [&] { fill(d, &s); }, [&] { return vvbench::memset_seconds(host.data(), kBytes, all_threads()); },
      "x_memset");
  cudaFree(d);
}

void BM_dbuff_randf(benchmark::State& state) {
  device_fill_bench<float>(state, [](float* d, xs64ss_state* s) { dbuff_randf(d, kN, s); });
}

void BM_dbuff_randint(benchmark::State& state) {
  device_fill_bench<int>(state, [](int* d, xs64ss_state* s) { dbuff_randint(d, kN, 0, 10, s); });
}

void BM_mt19937_uniform_float(benchmark::State& state) {
  std::vector<float> buf(kN);
  std::mt19937 gen(1);
  std::uniform_real_distribution<float> dist(0.0f, 1.0f);
  vvbench::run_with_baseline(
      state, [&] { for (auto& x : buf) x = dist(gen); },
      [&] { return vvbench::memset_seconds(buf.data(), kBytes, 1); }, "x_memset");
}

#ifdef VV_HAVE_CURAND
void curand_host_bench(benchmark::State& state, vvbench::curand_kind kind) {
  std::vector<float> buf(kN);
  void* gen = vvbench::curand_host_open(kind, 1);
  if (gen == nullptr) {
    state.SkipWithError("cuRAND host generator unavailable");
    return;
  }
  vvbench::run_with_baseline(
      state, [&] { vvbench::curand_host_uniform(gen, buf.data(), kN); },
      [&] { return vvbench::memset_seconds(buf.data(), kBytes, 1); }, "x_memset");
  vvbench::curand_host_close(gen);
}
void BM_curand_host_philox(benchmark::State& state) { curand_host_bench(state, vvbench::curand_kind::philox); }
void BM_curand_host_xorwow(benchmark::State& state) { curand_host_bench(state, vvbench::curand_kind::xorwow); }
BENCHMARK(BM_curand_host_philox)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_curand_host_xorwow)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(BM_hbuff_randf)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_hbuff_randint)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_single_worker_randf)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_single_worker_generic_randf)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dbuff_randf)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dbuff_randint)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mt19937_uniform_float)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
