// Kernels of one's own on the host backend: a shared-memory tree reduction against std::reduce
// over the same buffer on as many threads as the pool has (x_std_reduce, the median of ratios
// taken side by side) and against an OpenMP loop (x_openmp), a histogram with shared-memory
// atomics against an OpenMP loop with private bins (x_openmp), both against their own threads'
// work as plain loops in the order the host backend runs it (x_thread_order); a 2-D 5-point
// stencil through a 16x16 shared tile with its halo (one barrier), a matrix multiply through
// 16x16 shared tiles (two barriers a step) and SAXPY (no barrier), each against an OpenMP loop
// of the same work on as many threads, results equal bit for bit (x_openmp); and the cost of one
// __syncthreads per thread of a 256-thread block, as fibers and compiled (ns_per_thread_barrier).
// A CUDA source as users write one, prepared by hostcu: kernels it compiles into thread loops run
// so (HOSTGPU_COMPILED=0 runs them as fibers, for comparison).
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "../tests/histogram_kernel.hpp"
#include "../tests/tree_sum_kernel.hpp"
#include "barriers_kernel.hpp"
#include "bench_support.hpp"
#if VV_HAVE_OPENMP
#include "openmp_baseline.hpp"
#endif
#include "vuvuvera3/vuvuvera3.hpp"
#if !VUVUVERA3_BACKEND_CUDA
#include <hostgpu/testing.hpp>
#endif

namespace {

constexpr int kN = 1 << 24;
constexpr int kThreads = 256;

constexpr int kTile = 16;

// out = 0.2 (centre + left + right + up + down) over an n x n grid (n a multiple of kTile), zero
// outside it: each block loads its tile and the halo around it, then every thread reads its four
// neighbours from shared memory.
__global__ void stencil5_kf(const float* in, float* out, int n) {
  __shared__ float tile[kTile + 2][kTile + 2];
  const int tx = int(threadIdx.x), ty = int(threadIdx.y);
  const int x = int(blockIdx.x) * kTile + tx, y = int(blockIdx.y) * kTile + ty;
  const size_t at = size_t(y) * size_t(n) + size_t(x);
  tile[ty + 1][tx + 1] = in[at];
  if (tx == 0) tile[ty + 1][0] = x > 0 ? in[at - 1] : 0.0f;
  if (tx == kTile - 1) tile[ty + 1][kTile + 1] = x < n - 1 ? in[at + 1] : 0.0f;
  if (ty == 0) tile[0][tx + 1] = y > 0 ? in[at - size_t(n)] : 0.0f;
  if (ty == kTile - 1) tile[kTile + 1][tx + 1] = y < n - 1 ? in[at + size_t(n)] : 0.0f;
  __syncthreads();
  out[at] =
      0.2f * (tile[ty + 1][tx + 1] + tile[ty + 1][tx] + tile[ty + 1][tx + 2] + tile[ty][tx + 1] + tile[ty + 2][tx + 1]);
}

// c = a b for n x n row-major matrices (n a multiple of kTile), one thread an element: a step
// loads a tile of a and one of b, waits, adds its 16 products in the order of k and waits again.
__global__ void matmul_kf(const float* a, const float* b, float* c, int n) {
  __shared__ float as[kTile][kTile], bs[kTile][kTile];
  const int tx = int(threadIdx.x), ty = int(threadIdx.y);
  const size_t row = size_t(blockIdx.y) * kTile + size_t(ty), col = size_t(blockIdx.x) * kTile + size_t(tx);
  float acc = 0.0f;
  for (int k0 = 0; k0 < n; k0 += kTile) {
    as[ty][tx] = a[row * size_t(n) + size_t(k0 + tx)];
    bs[ty][tx] = b[size_t(k0 + ty) * size_t(n) + col];
    __syncthreads();
    for (int k = 0; k < kTile; ++k) acc += as[ty][k] * bs[k][tx];
    __syncthreads();
  }
  c[row * size_t(n) + col] = acc;
}

// out = alpha x + y, one thread an element; into a buffer of its own, so that every run does the
// same work.
__global__ void saxpy_kf(float alpha, const float* x, const float* y, float* out, int n) {
  const int i = int(blockIdx.x * blockDim.x + threadIdx.x);
  if (i < n) out[i] = alpha * x[i] + y[i];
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
        tree_sum_kf<float, float><<<blocks, kTreeSumThreads>>>(d, kN, sums);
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
        histogram_kf<unsigned><<<blocks, 256>>>(d, kN, bins);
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

// Device buffers of floats, n of them or a copy of a host vector, freed at the end of a benchmark.
struct device_floats {
  float* ptr = nullptr;
  explicit device_floats(size_t n) { cudaMalloc(reinterpret_cast<void**>(&ptr), n * sizeof(float)); }
  explicit device_floats(const std::vector<float>& host) : device_floats(host.size()) {
    cudaMemcpy(ptr, host.data(), host.size() * sizeof(float), cudaMemcpyHostToDevice);
  }
  device_floats(const device_floats&) = delete;
  device_floats& operator=(const device_floats&) = delete;
  ~device_floats() { cudaFree(ptr); }
};

std::vector<float> random_floats(size_t n, uint32_t seed) {
  std::vector<float> v(n);
  vevorez::random::xoroshiro::xs64ss_state s(seed);
  vevorez::random::hbuff_randf(v.data(), static_cast<int>(n), &s);
  return v;
}

// The grid that launch() starts against loop(), the OpenMP loop of the same work that writes
// expected; then the kernel's output (at d, as many floats as expected) against the loop's, bit
// for bit.
template <class Launch, class Loop>
void kernel_against_openmp(benchmark::State& state, const Launch& launch, const Loop& loop, const float* d,
                           const std::vector<float>& expected, const char* what) {
  vvbench::run_with_baseline(
      state,
      [&] {
        launch();
        cudaDeviceSynchronize();
      },
      loop, "x_openmp");
  std::vector<float> got(expected.size());
  cudaMemcpy(got.data(), d, got.size() * sizeof(float), cudaMemcpyDeviceToHost);
  if (cudaGetLastError() != cudaSuccess || std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)) != 0)
    state.SkipWithError(what);
}

void BM_stencil5(benchmark::State& state) {
  constexpr int n = 4096;
  const std::vector<float> host = random_floats(size_t(n) * n, 11u);
  std::vector<float> expected(host.size());
  device_floats in(host), out(host.size());
  const int workers = hostgpu_threads();
  kernel_against_openmp(
      state, [&] { stencil5_kf<<<dim3(n / kTile, n / kTile), dim3(kTile, kTile)>>>(in.ptr, out.ptr, n); },
      [&] { vvbench::openmp_stencil5(host.data(), expected.data(), n, workers); }, out.ptr, expected,
      "the kernel's stencil differs from the loop's");
}

void BM_tiled_matmul(benchmark::State& state) {
  constexpr int n = 1024;
  const std::vector<float> ha = random_floats(size_t(n) * n, 12u), hb = random_floats(size_t(n) * n, 13u);
  std::vector<float> expected(ha.size());
  device_floats a(ha), b(hb), c(ha.size());
  const int workers = hostgpu_threads();
  kernel_against_openmp(
      state, [&] { matmul_kf<<<dim3(n / kTile, n / kTile), dim3(kTile, kTile)>>>(a.ptr, b.ptr, c.ptr, n); },
      [&] { vvbench::openmp_matmul(ha.data(), hb.data(), expected.data(), n, workers); }, c.ptr, expected,
      "the kernel's product differs from the loop's");
}

void BM_saxpy(benchmark::State& state) {
  const float alpha = 1.5f;
  const std::vector<float> hx = random_floats(kN, 14u), hy = random_floats(kN, 15u);
  std::vector<float> expected(hx.size());
  device_floats x(hx), y(hy), out(hx.size());
  const int workers = hostgpu_threads();
  kernel_against_openmp(
      state, [&] { saxpy_kf<<<(kN + kThreads - 1) / kThreads, kThreads>>>(alpha, x.ptr, y.ptr, out.ptr, kN); },
      [&] { vvbench::openmp_saxpy(alpha, hx.data(), hy.data(), expected.data(), hx.size(), workers); }, out.ptr,
      expected, "the kernel's SAXPY differs from the loop's");
}
#endif

// Argument 0: the barrier of the fibers' path (the kernel's compiled form turned off); 1: the
// kernel compiled into thread loops, where a barrier is the end of one thread loop.
void BM_barrier(benchmark::State& state) {
#if !VUVUVERA3_BACKEND_CUDA
  hostgpu::testing::set_compiled_kernels(state.range(0) == 1);
#endif
  const int rounds = 2000, blocks = hostgpu_threads();
  int* sink = nullptr;
  cudaMalloc(reinterpret_cast<void**>(&sink), sizeof(int));
  // Once untimed: the first grid with barriers makes every CPU thread's fiber stacks.
  barriers_kf<<<blocks, kThreads>>>(1, sink);
  cudaDeviceSynchronize();
  double total = 0;
  for (auto _ : state) {
    const double t = vvbench::seconds_of([&] {
      barriers_kf<<<blocks, kThreads>>>(rounds, sink);
      cudaDeviceSynchronize();
    });
    state.SetIterationTime(t);
    total += t;
  }
  // One block per CPU thread, side by side: a block's time over its threads and barriers.
  state.counters["ns_per_thread_barrier"] = total / double(state.iterations()) * 1e9 / (double(rounds) * kThreads);
  cudaFree(sink);
#if !VUVUVERA3_BACKEND_CUDA
  hostgpu::testing::set_compiled_kernels(true);
#endif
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
BENCHMARK(BM_stencil5)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_tiled_matmul)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_saxpy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
#endif
BENCHMARK(BM_barrier)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
