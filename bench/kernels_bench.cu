// Kernels of one's own on the host backend: a shared-memory tree reduction against std::reduce
// over the same buffer on as many threads as the pool has (x_std_reduce, the median of ratios
// taken side by side) and against an OpenMP loop (x_openmp), a histogram with shared-memory
// atomics against an OpenMP loop with private bins (x_openmp), both against their own threads'
// work as plain loops in the order the host backend runs it (x_thread_order), and the cost of one
// __syncthreads per thread of a 256-thread block (ns_per_thread_barrier).
#include <numeric>
#include <thread>
#include <vector>

#include "../tests/histogram_kernel.hpp"
#include "../tests/tree_sum_kernel.hpp"
#include "bench_support.hpp"
#if VV_HAVE_OPENMP
#include "openmp_baseline.hpp"
#endif
#include "vuvuvera3/vuvuvera3.hpp"

namespace {

constexpr int kN = 1 << 24;
constexpr int kThreads = 256;
// The kernel corpus's tree reduction, on floats.
void (*const tree_reduce_kf)(const float*, int, float*) = tree_sum_kf<float, float>;

__global__ void barriers_kf(int rounds, int* sink) {
  int x = 0;
  for (int r = 0; r < rounds; ++r) {
    x += r;
    __syncthreads();
  }
  if (x == -1) *sink = x;
}

// The CPU threads that run blocks on the host backend (the multiprocessors on a GPU).
int hostgpu_threads() {
  cudaDeviceProp prop;
  return cudaGetDeviceProperties(&prop, 0) == cudaSuccess ? prop.multiProcessorCount : 1;
}

float threaded_reduce(const std::vector<float>& v, int threads) {
  std::vector<float> parts(threads);
  vvbench::on_threads(v.size(), threads,
                      [&](int k, size_t b, size_t e) { parts[k] = std::reduce(v.begin() + b, v.begin() + e, 0.0f); });
  return std::accumulate(parts.begin(), parts.end(), 0.0f);
}

// Four blocks per CPU thread, and with the argument 1 one block more. With 60 blocks of 256 the
// grid's stride is 15 pages, so each thread's column falls in one set of a CPU's L1 and a few of
// its L2; one block more takes the stride off the page size.
int blocks_of(const benchmark::State& state, int workers) { return 4 * workers + static_cast<int>(state.range(0)); }

// The tree reduction of kN floats against baseline(host buffer, threads, blocks), reported as
// counter. A baseline that returns block sums must return the kernel's, bit for bit.
template <class Baseline>
void tree_reduction_against(benchmark::State& state, const Baseline& baseline, const char* counter) {
  std::vector<float> host(kN);
  vevorez::random::xoroshiro::xs64ss_state s(5u);
  vevorez::random::hbuff_randf(host.data(), kN, &s);
  const int workers = hostgpu_threads();
  const int blocks = blocks_of(state, workers);
  state.counters["blocks"] = blocks;
  float *d = nullptr, *sums = nullptr;
  cudaMalloc(reinterpret_cast<void**>(&d), size_t(kN) * sizeof(float));
  cudaMalloc(reinterpret_cast<void**>(&sums), blocks * sizeof(float));
  cudaMemcpy(d, host.data(), size_t(kN) * sizeof(float), cudaMemcpyHostToDevice);
  std::vector<float> baseline_sums;
  vvbench::run_with_baseline(
      state,
      [&] {
        VV_LAUNCH(tree_reduce_kf, blocks, kTreeSumThreads)(d, kN, sums);
        cudaDeviceSynchronize();
      },
      [&] { baseline_sums = baseline(host, workers, blocks); }, counter);
  std::vector<float> got(blocks);
  cudaMemcpy(got.data(), sums, blocks * sizeof(float), cudaMemcpyDeviceToHost);
  if (baseline_sums.size() == got.size() && baseline_sums != got)
    state.SkipWithError("the kernel's block sums differ from the loops'");
  cudaFree(d);
  cudaFree(sums);
}

void BM_shared_tree_reduction(benchmark::State& state) {
  tree_reduction_against(
      state,
      [](const std::vector<float>& v, int threads, int) { return std::vector<float>{threaded_reduce(v, threads)}; },
      "x_std_reduce");
}

#if VV_HAVE_OPENMP
void BM_shared_tree_reduction_openmp(benchmark::State& state) {
  tree_reduction_against(
      state,
      [](const std::vector<float>& v, int threads, int) {
        return std::vector<float>{vvbench::openmp_sum(v.data(), v.size(), threads)};
      },
      "x_openmp");
}

// Against the same threads' work as plain loops in the host backend's order: the runtime's own cost.
void BM_shared_tree_reduction_thread_order(benchmark::State& state) {
  tree_reduction_against(
      state,
      [](const std::vector<float>& v, int threads, int blocks) {
        std::vector<float> sums(blocks);
        vvbench::thread_order_tree_sum(v.data(), kN, blocks, kTreeSumThreads, sums.data(), threads);
        return sums;
      },
      "x_thread_order");
}

// The histogram of kN values against baseline(values, bins, threads, blocks), reported as
// counter; both must count alike.
template <class Baseline>
void histogram_against(benchmark::State& state, const Baseline& baseline, const char* counter) {
  std::vector<int> host(kN);
  vevorez::random::xoroshiro::xs64ss_state s(7u);
  vevorez::random::hbuff_randint(host.data(), kN, 0, kHistogramBins - 1, &s);
  const int workers = hostgpu_threads();
  const int blocks = blocks_of(state, workers);
  state.counters["blocks"] = blocks;
  int* d = nullptr;
  unsigned* bins = nullptr;
  cudaMalloc(reinterpret_cast<void**>(&d), size_t(kN) * sizeof(int));
  cudaMalloc(reinterpret_cast<void**>(&bins), kHistogramBins * sizeof(unsigned));
  cudaMemcpy(d, host.data(), size_t(kN) * sizeof(int), cudaMemcpyHostToDevice);
  std::vector<unsigned> reference(kHistogramBins);
  vvbench::run_with_baseline(
      state,
      [&] {
        cudaMemset(bins, 0, kHistogramBins * sizeof(unsigned));
        VV_LAUNCH(histogram_kf<unsigned>, blocks, 256)(d, kN, bins);
        cudaDeviceSynchronize();
      },
      [&] { baseline(host.data(), reference.data(), workers, blocks); }, counter);
  std::vector<unsigned> got(kHistogramBins);
  cudaMemcpy(got.data(), bins, kHistogramBins * sizeof(unsigned), cudaMemcpyDeviceToHost);
  if (got != reference) state.SkipWithError("the kernel's histogram differs from the loop's");
  cudaFree(d);
  cudaFree(bins);
}

void BM_shared_histogram(benchmark::State& state) {
  histogram_against(
      state,
      [](const int* in, unsigned* bins, int threads, int) {
        vvbench::openmp_histogram(in, kN, bins, kHistogramBins, threads);
      },
      "x_openmp");
}

void BM_shared_histogram_thread_order(benchmark::State& state) {
  histogram_against(
      state,
      [](const int* in, unsigned* bins, int threads, int blocks) {
        vvbench::thread_order_histogram(in, kN, blocks, 256, bins, kHistogramBins, threads);
      },
      "x_thread_order");
}
#endif

void BM_barrier(benchmark::State& state) {
  const int rounds = 2000, blocks = hostgpu_threads();
  int* sink = nullptr;
  cudaMalloc(reinterpret_cast<void**>(&sink), sizeof(int));
  // Once untimed: the first grid with barriers makes every CPU thread's fiber stacks.
  VV_LAUNCH(barriers_kf, blocks, kThreads)(1, sink);
  cudaDeviceSynchronize();
  double total = 0;
  for (auto _ : state) {
    const double t = vvbench::seconds_of([&] {
      VV_LAUNCH(barriers_kf, blocks, kThreads)(rounds, sink);
      cudaDeviceSynchronize();
    });
    state.SetIterationTime(t);
    total += t;
  }
  // One block per CPU thread, side by side: a block's time over its threads and barriers.
  state.counters["ns_per_thread_barrier"] = total / double(state.iterations()) * 1e9 / (double(rounds) * kThreads);
  cudaFree(sink);
}

BENCHMARK(BM_shared_tree_reduction)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
#if VV_HAVE_OPENMP
BENCHMARK(BM_shared_tree_reduction_openmp)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);
BENCHMARK(BM_shared_tree_reduction_thread_order)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);
BENCHMARK(BM_shared_histogram)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_shared_histogram_thread_order)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);
#endif
BENCHMARK(BM_barrier)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
