// The buffer fills beside memset of the same buffer on the same number of threads (x_memset),
// at 16M and 268M elements; the small fills beside a plain single-thread loop of the same draws
// on the same buffer (x_loop), from 2^10 to 2^26 elements; and std::mt19937 and cuRAND's host
// generators as peers. Candidate and baseline alternate within every iteration.
#include <random>
#include <vector>

#include "bench_support.hpp"
#include "vuvuvera3/testing.hpp"
#include "vuvuvera3/vuvuvera3.hpp"
#ifdef VV_HAVE_CURAND
#include "curand_baseline.hpp"
#endif

namespace {

using namespace vevorez;
using namespace vevorez::random;

constexpr int k16M = 1 << 24;
constexpr int k268M = 1 << 28;

int n_of(const benchmark::State& state) { return static_cast<int>(state.range(0)); }
// The OS threads the CPU fill of n elements runs on.
int fill_threads(int n) { return util::vivide_cputhreading_osthreads(n, util::vivide_cputhreading_threadplan(n)); }
// The CPU threads hostgpu runs kernels on: every CPU this process may use.
int all_threads() { return util::vivide_cputhreading_cpus(); }

template <class T, class Fill>
void cpu_fill_bench(benchmark::State& state, Fill fill) {
  const int n = n_of(state);
  std::vector<T> buf(n);
  xs64ss_state s(1u);
  fill(buf.data(), n, &s);  // pages touched before timing
  vvbench::run_with_baseline(
      state, [&] { fill(buf.data(), n, &s); },
      [&] { vvbench::threaded_memset(buf.data(), size_t(n) * sizeof(T), fill_threads(n)); }, "x_memset");
  state.counters["threads"] = fill_threads(n);
}

void BM_hbuff_randf(benchmark::State& state) { cpu_fill_bench<float>(state, hbuff_randf); }
void BM_hbuff_randint(benchmark::State& state) {
  cpu_fill_bench<int>(state, [](int* b, int n, xs64ss_state* s) { return hbuff_randint(b, n, 0, 10, s); });
}

// The fill against the memory's limit: the faster of streaming stores of the same buffer on the
// threads the fill's workers run on and on every CPU (x_stream_limit).
template <class T, class Fill>
void cpu_fill_limit_bench(benchmark::State& state, Fill fill) {
  const int n = n_of(state);
  std::vector<T> buf(n);
  xs64ss_state s(1u);
  fill(buf.data(), n, &s);
  const size_t bytes = size_t(n) * sizeof(T) / 16 * 16;
  vvbench::run_against_fastest(
      state, [&] { fill(buf.data(), n, &s); }, "x_stream_limit",
      [&] { vvbench::threaded_stream_store(buf.data(), bytes, fill_threads(n)); },
      [&] { vvbench::threaded_stream_store(buf.data(), bytes, all_threads()); });
  state.counters["cpus"] = all_threads();
}
void BM_hbuff_randf_limit(benchmark::State& state) { cpu_fill_limit_bench<float>(state, hbuff_randf); }
void BM_hbuff_randint_limit(benchmark::State& state) {
  cpu_fill_limit_bench<int>(state, [](int* b, int n, xs64ss_state* s) { return hbuff_randint(b, n, 0, 10, s); });
}

// A single worker, as every 2-core machine gets: rand_threadfunc1 with W = 1.
template <class T>
void single_worker_bench(benchmark::State& state, draw1_fn<T> draw) {
  const int n = n_of(state);
  std::vector<T> buf(n);
  xs64ss_state s(1u);
  rand_threadfunc1<T>(0, 1, draw, buf.data(), n, &s);
  vvbench::run_with_baseline(
      state, [&] { rand_threadfunc1<T>(0, 1, draw, buf.data(), n, &s); },
      [&] { vvbench::threaded_memset(buf.data(), size_t(n) * sizeof(T), 1); }, "x_memset");
  state.counters["ns_per_element"] =
      benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // Against one thread's streaming stores of the same buffer, for each instruction set it has.
  const struct {
    hbuff_isa isa;
    const char* counter;
  } variants[] = {{hbuff_isa::avx2, "x_stream_avx2"}, {hbuff_isa::avx512, "x_stream_avx512"}};
  for (const auto& v : variants) {
    if (!hbuff_isa_available(v.isa)) continue;
    hbuff_set_isa(v.isa);
    state.counters[v.counter] = vvbench::side_by_side_ratio(
        [&] { rand_threadfunc1<T>(0, 1, draw, buf.data(), n, &s); },
        [&] { vvbench::threaded_stream_store(buf.data(), size_t(n) * sizeof(T) / 16 * 16, 1); }, 9);
  }
  hbuff_set_isa(hbuff_isa::automatic);
}
void BM_single_worker_randf(benchmark::State& state) {
  single_worker_bench<float>(state, randf);
#ifdef VV_HAVE_CURAND
  const int n = n_of(state);
  std::vector<float> buf(n);
  xs64ss_state s(1u);
  if (void* gen = vvbench::curand_host_open(vvbench::curand_kind::philox, 1)) {
    state.counters["x_philox"] =
        vvbench::side_by_side_ratio([&] { rand_threadfunc1<float>(0, 1, randf, buf.data(), n, &s); },
                                    [&] { vvbench::curand_host_uniform(gen, buf.data(), n); }, 3);
    vvbench::curand_host_close(gen);
  }
#endif
}
void BM_single_worker_rand(benchmark::State& state) { single_worker_bench<double>(state, vevorez::random::rand); }
void BM_single_worker_randnf(benchmark::State& state) { single_worker_bench<float>(state, randnf); }
void BM_single_worker_randn(benchmark::State& state) { single_worker_bench<double>(state, randn); }

// The generic path for comparison: a draw that is not the library's own, one call per element.
float wrapped_randf(xs64ss_state* s) { return randf(s); }
void BM_single_worker_generic_randf(benchmark::State& state) {
  const int n = n_of(state);
  std::vector<float> buf(n);
  xs64ss_state s(1u);
  vvbench::run_with_baseline(
      state, [&] { rand_threadfunc1<float>(0, 1, wrapped_randf, buf.data(), n, &s); },
      [&] { vvbench::threaded_memset(buf.data(), size_t(n) * sizeof(float), 1); }, "x_memset");
}

// The GPU fills against memset of the same device buffer: on all CPU threads on the host
// backend, the runtime's own memset on a GPU.
void device_memset(void* d, size_t bytes) {
#if VUVUVERA3_BACKEND_CUDA
  cudaMemset(d, 0, bytes);
  cudaDeviceSynchronize();
#else
  vvbench::threaded_memset(d, bytes, all_threads());
#endif
}

template <class T, class Fill>
void device_fill_bench(benchmark::State& state, Fill fill) {
  const int n = n_of(state);
  T* d = nullptr;
  if (cudaMalloc(reinterpret_cast<void**>(&d), size_t(n) * sizeof(T)) != cudaSuccess) {
    state.SkipWithError("cudaMalloc failed");
    return;
  }
  xs64ss_state s(1u);
  fill(d, n, &s);
  vvbench::run_with_baseline(
      state, [&] { fill(d, n, &s); }, [&] { device_memset(d, size_t(n) * sizeof(T)); }, "x_memset");
  state.counters["threads"] = all_threads();
  cudaFree(d);
}

void BM_dbuff_randf(benchmark::State& state) { device_fill_bench<float>(state, dbuff_randf); }
void BM_dbuff_randint(benchmark::State& state) {
  device_fill_bench<int>(state, [](int* d, int n, xs64ss_state* s) { return dbuff_randint(d, n, 0, 10, s); });
}

// Small and middling fills against the loop a user would otherwise write.
template <class T, class Fill, class Draw>
void small_fill_bench(benchmark::State& state, Fill fill, Draw draw) {
  const int n = n_of(state);
  std::vector<T> buf(n);
  xs64ss_state s(1u);
  vvbench::run_with_baseline(
      state, [&] { fill(buf.data(), n, &s); },
      [&] {
        for (int i = 0; i < n; ++i) buf[i] = draw(&s);
      },
      "x_loop");
  state.counters["threads"] = fill_threads(n);
}
// The loop's draws are lambdas, inlined into it as a user's own loop would have them (a function
// pointer would put a call in every iteration).
void BM_small_hbuff_randf(benchmark::State& state) {
  small_fill_bench<float>(state, hbuff_randf, [](xs64ss_state* s) { return randf(s); });
}
void BM_small_hbuff_randnf(benchmark::State& state) {
  small_fill_bench<float>(state, hbuff_randnf, [](xs64ss_state* s) { return randnf(s); });
}
void BM_small_hbuff_randint(benchmark::State& state) {
  small_fill_bench<int>(
      state, [](int* b, int n, xs64ss_state* s) { return hbuff_randint(b, n, 0, 10, s); },
      [](xs64ss_state* s) { return randint(0, 10, s); });
}

void BM_mt19937_uniform_float(benchmark::State& state) {
  const int n = n_of(state);
  std::vector<float> buf(n);
  std::mt19937 gen(1);
  std::uniform_real_distribution<float> dist(0.0f, 1.0f);
  vvbench::run_with_baseline(
      state,
      [&] {
        for (auto& x : buf) x = dist(gen);
      },
      [&] { vvbench::threaded_memset(buf.data(), size_t(n) * sizeof(float), 1); }, "x_memset");
}

#ifdef VV_HAVE_CURAND
void curand_host_bench(benchmark::State& state, vvbench::curand_kind kind) {
  const int n = n_of(state);
  std::vector<float> buf(n);
  void* gen = vvbench::curand_host_open(kind, 1);
  if (gen == nullptr) {
    state.SkipWithError("cuRAND host generator unavailable");
    return;
  }
  vvbench::run_with_baseline(
      state, [&] { vvbench::curand_host_uniform(gen, buf.data(), n); },
      [&] { vvbench::threaded_memset(buf.data(), size_t(n) * sizeof(float), 1); }, "x_memset");
  vvbench::curand_host_close(gen);
}
void BM_curand_host_philox(benchmark::State& state) { curand_host_bench(state, vvbench::curand_kind::philox); }
void BM_curand_host_xorwow(benchmark::State& state) { curand_host_bench(state, vvbench::curand_kind::xorwow); }
BENCHMARK(BM_curand_host_philox)->Arg(k16M)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_curand_host_xorwow)->Arg(k16M)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

// Repetitions enough for a median and a spread.
void big(benchmark::internal::Benchmark* b) {
  b->Arg(k16M)->Arg(k268M)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_hbuff_randf)->Apply(big);
BENCHMARK(BM_hbuff_randint)->Apply(big);
BENCHMARK(BM_hbuff_randf_limit)->Apply(big);
BENCHMARK(BM_hbuff_randint_limit)->Apply(big);
BENCHMARK(BM_single_worker_randf)->Apply(big);
BENCHMARK(BM_single_worker_rand)->Arg(k16M)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_single_worker_randnf)->Arg(k16M)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_single_worker_randn)->Arg(k16M)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_single_worker_generic_randf)->Arg(k16M)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dbuff_randf)->Apply(big);
BENCHMARK(BM_dbuff_randint)->Apply(big);
BENCHMARK(BM_mt19937_uniform_float)->Arg(k16M)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void small(benchmark::internal::Benchmark* b) {
  b->RangeMultiplier(4)->Range(1 << 6, 1 << 26)->UseManualTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_small_hbuff_randf)->Apply(small);
BENCHMARK(BM_small_hbuff_randnf)->Apply(small);
BENCHMARK(BM_small_hbuff_randint)->Apply(small);

}  // namespace

BENCHMARK_MAIN();
