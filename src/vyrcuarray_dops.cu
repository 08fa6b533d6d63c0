#include "vuvuvera3/vyrcuarray_dops.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "detail/launch_report.hpp"
#include "vuvuvera3/testing.hpp"
#include "vuvuvera3/vyrcuarray.hpp"
#include "vuvuvera3/vyrcurandlcg.hpp"
#include "vuvuvera3/zodez_cudafunctions.hpp"
#if !VUVUVERA3_BACKEND_CUDA
#include "detail/host_block_runners.hpp"
#include "detail/vyrcuarray_dops_host.hpp"
#endif

namespace vevorez {

namespace {

// The reductions' blocks have at most this many threads; their kernels say so, which lets the
// compiler give each thread the registers to issue all its loads at once.
constexpr int kReductionMaxThreads = 512;

// Threads per block grow with the square root of N; the block count is fixed.
reduction_shape sqrt_shape(int N, int small_limit, int blocks) {
  if (N <= small_limit) return {1, 1};
  // trunc(sqrt(N / blocks)) with N / blocks in integers: the shape the reductions are defined by.
  int t = static_cast<int>(sqrtf(static_cast<float>(N / blocks)));  // NOLINT(bugprone-integer-division)
  if (t < 1) t = 1;
  if (t > kReductionMaxThreads) t = kReductionMaxThreads;
  return {blocks, t};
}

using detail::clear_earlier_error;
using detail::refuse_host_buffer;
using detail::report_launch;

// A device allocation of n elements that releases itself; null when the allocation failed.
template <class T>
struct device_array {
  T* ptr = nullptr;
  explicit device_array(size_t n) {
    if (cudaMalloc(reinterpret_cast<void**>(&ptr), n * sizeof(T)) != cudaSuccess) ptr = nullptr;
  }
  ~device_array() { cudaFree(ptr); }
  device_array(const device_array&) = delete;
  device_array& operator=(const device_array&) = delete;
  void to_host(T* host, size_t n) const {
    if (ptr != nullptr) cudaMemcpy(host, ptr, n * sizeof(T), cudaMemcpyDeviceToHost);
  }
};

}  // namespace

reduction_shape dbuff_sum_shape(int N) { return sqrt_shape(N, 100, 10); }
reduction_shape dbuff_minmax_shape(int N) { return sqrt_shape(N, 25, 25); }

// Loads of a thread's strided elements issued before the first of them is used. The reductions
// run a few thousand threads (their shape fixes the order of the additions), and a GPU hides its
// memory's latency only with enough loads in flight: with the four the compiler's own unrolling
// issues, ten blocks reach about a fifth of the bandwidth (docs/performance.md).
constexpr int kSumLoads = 32;
constexpr int kMinmaxLoads = 16;

// Hands take() buf[i], buf[i + S], ... below N in that order, loading L at a time; the last,
// partial group too is one round of loads. Indices are 64-bit: an int index stepped by the grid
// size would wrap past 2^31 for N near INT_MAX.
template <int L, class T, class Take>
__device__ void take_strided(const T* buf, int64_t i, int64_t N, int64_t S, Take& take) {
  for (; i + (L - 1) * S < N; i += L * S) {
    T v[L];
    VV_UNROLL
    for (int u = 0; u < L; ++u) v[u] = buf[i + u * S];
    VV_UNROLL
    for (int u = 0; u < L; ++u) take(v[u]);
  }
  if (i < N) {
    T v[L] = {};
    VV_UNROLL
    for (int u = 0; u < L; ++u)
      if (i + u * S < N) v[u] = buf[i + u * S];
    VV_UNROLL
    for (int u = 0; u < L; ++u)
      if (i + u * S < N) take(v[u]);
  }
}

template <class T>
__global__ void __launch_bounds__(kReductionMaxThreads) dbuff_sum_kf(T* buf, int N, T* partial_sums) {
  const int64_t I = int64_t(blockIdx.x) * blockDim.x + threadIdx.x;
  const int64_t S = int64_t(blockDim.x) * gridDim.x;
  T sum = T(0);
  auto add = [&sum](T v) { sum += v; };
  take_strided<kSumLoads>(buf, I, N, S, add);
  partial_sums[I] = sum;
}

// The running extremes stay in registers and are stored once: kept in the partial arrays, every
// element would load and store them behind the possibility that they alias the buffer.
template <class T>
__global__ void __launch_bounds__(kReductionMaxThreads) dbuff_minmax_kf(T* buf, int N, T* partial_max, T* partial_min) {
  const int64_t I = int64_t(blockIdx.x) * blockDim.x + threadIdx.x;
  if (I >= N) return;
  const int64_t S = int64_t(blockDim.x) * gridDim.x;
  T hi = buf[I], lo = buf[I];
  auto compare = [&hi, &lo](T v) {
    if (v > hi) hi = v;
    if (v < lo) lo = v;
  };
  take_strided<kMinmaxLoads>(buf, I + S, N, S, compare);
  partial_max[I] = hi;
  partial_min[I] = lo;
}

template <class T>
__global__ void dbuff_setall_kf(T* buf, int N, T value) {
  const int64_t S = int64_t(blockDim.x) * gridDim.x;
  for (int64_t i = int64_t(blockIdx.x) * blockDim.x + threadIdx.x; i < N; i += S) buf[i] = value;
}

#if !VUVUVERA3_BACKEND_CUDA
// On the host backend a CPU worker running the kernels above would walk a column of the buffer,
// a cache miss per element. These kernels compute the same partials and elements in the order a
// CPU likes (see vyrcuarray_dops_host.hpp): block k takes a range of the partials (GPU threads)
// and sweeps the rows of the buffer (see cuda_set_host_order).
template <class T>
__global__ void dbuff_sum_columns_kf(T* buf, int N, T* partial_sums, int P, int columns) {
  const int64_t c0 = int64_t(blockIdx.x) * columns;
  host_path::sum_columns(buf, N, P, partial_sums, c0, c0 + columns < P ? c0 + columns : P);
}
template <class T>
__global__ void dbuff_minmax_columns_kf(T* buf, int N, T* partial_max, T* partial_min, int P, int columns) {
  const int64_t c0 = int64_t(blockIdx.x) * columns;
  host_path::minmax_columns(buf, N, P, partial_max, partial_min, c0, c0 + columns < P ? c0 + columns : P);
}
template <class T>
__global__ void dbuff_setall_range_kf(T* buf, int N, T value, int per_block) {
  const int64_t first = int64_t(blockIdx.x) * per_block;
  const int64_t end = first + per_block < N ? first + per_block : N;
  host_path::set_range(buf + first, end - first, value);
}

namespace {
// Columns per block for P partials over the workers: whole groups of sixteen.
int columns_per_block(int P) { return static_cast<int>(columns_per_part(P, host_block_runners())); }
// The launch checks a GPU makes of the caller's shape; a bad shape takes the kernel itself, which
// the runtime refuses with its error.
bool shape_launchable(int nblocks, int nthreads) { return nblocks >= 1 && nthreads >= 1 && nthreads <= 1024; }
}  // namespace
#endif

// When a partial array cannot be allocated the kernel is not launched (it would write through a
// null pointer); the allocation error stays pending and is reported as a launch error. The copy
// back waits for the kernel; the report after it synchronises and covers the copy too.
template <class T>
T dbuff_sum(T* buf, int N) {
  if (buf == nullptr || N < 1) return T(0);
  clear_earlier_error();
  if (refuse_host_buffer("zodez::dbuff_sum error: ", buf)) return T(0);
  const reduction_shape shape = dbuff_sum_shape(N);
  const size_t P = static_cast<size_t>(shape.blocks) * shape.threads;
  std::vector<T> partial(P, T(0));
  device_array<T> dpartial(P);
  if (dpartial.ptr != nullptr) {
#if !VUVUVERA3_BACKEND_CUDA
    if (cuda_host_order()) {
      const int columns = columns_per_block(static_cast<int>(P));
      VV_LAUNCH(dbuff_sum_columns_kf<T>, (static_cast<int>(P) + columns - 1) / columns, 1)
      (buf, N, dpartial.ptr, static_cast<int>(P), columns);
    } else
#endif
    {
      VV_LAUNCH(dbuff_sum_kf<T>, shape.blocks, shape.threads)(buf, N, dpartial.ptr);
    }
  }
  dpartial.to_host(partial.data(), P);
  report_launch("zodez::dbuff_sum error: ");  // after the copy back, whose failure it reports too
  T sum = T(0);
  for (size_t i = 0; i < P; ++i) sum += partial[i];
  return sum;
}

template <class T>
void dbuff_minmax(T* buf, int N, T* min, T* max) {
  if (buf == nullptr || N < 1) {
    if (min != nullptr) *min = T(0);
    if (max != nullptr) *max = T(0);
    return;
  }
  clear_earlier_error();
  if (refuse_host_buffer("zodez::dbuff_minmax error: ", buf)) {
    if (min != nullptr) *min = T(0);
    if (max != nullptr) *max = T(0);
    return;
  }
  const reduction_shape shape = dbuff_minmax_shape(N);
  const size_t P = static_cast<size_t>(shape.blocks) * shape.threads;
  std::vector<T> pmax(P, T(0)), pmin(P, T(0));
  device_array<T> dmax(P), dmin(P);
  if (dmax.ptr != nullptr && dmin.ptr != nullptr) {
#if !VUVUVERA3_BACKEND_CUDA
    if (cuda_host_order()) {
      const int columns = columns_per_block(static_cast<int>(P));
      VV_LAUNCH(dbuff_minmax_columns_kf<T>, (static_cast<int>(P) + columns - 1) / columns, 1)
      (buf, N, dmax.ptr, dmin.ptr, static_cast<int>(P), columns);
    } else
#endif
    {
      VV_LAUNCH(dbuff_minmax_kf<T>, shape.blocks, shape.threads)(buf, N, dmax.ptr, dmin.ptr);
    }
  }
  dmax.to_host(pmax.data(), P);
  dmin.to_host(pmin.data(), P);
  report_launch("zodez::dbuff_minmax error: ");  // after the copies back, whose failures it reports too
  T hi = pmax[0], lo = pmin[0];
  for (size_t i = 1; i < P; ++i) {
    if (pmax[i] > hi) hi = pmax[i];
    if (pmin[i] < lo) lo = pmin[i];
  }
  if (max != nullptr) *max = hi;
  if (min != nullptr) *min = lo;
}

template <class T>
void dbuff_setall(T* buf, int N, T value, int nblocks, int nthreads) {
  if (buf == nullptr || N < 1) return;
  // More threads than an int counts have no element to set but would each still run.
  if (static_cast<int64_t>(nblocks) * nthreads > INT32_MAX) {
    printf("zodez::dbuff_setall error: %d x %d threads, more than 2^31 - 1\n", nblocks, nthreads);
    return;
  }
  clear_earlier_error();
  if (refuse_host_buffer("zodez::dbuff_setall error: ", buf)) return;
#if !VUVUVERA3_BACKEND_CUDA
  if (cuda_host_order() && shape_launchable(nblocks, nthreads)) {
    // Every element below N is set whatever the shape: contiguous ranges, one per worker.
    const int per_block = static_cast<int>((int64_t(N) + host_block_runners() - 1) / host_block_runners());
    VV_LAUNCH(dbuff_setall_range_kf<T>, static_cast<int>((int64_t(N) + per_block - 1) / per_block), 1)
    (buf, N, value, per_block);
  } else
#endif
  {
    VV_LAUNCH(dbuff_setall_kf<T>, nblocks, nthreads)(buf, N, value);
  }
  report_launch("zodez::dbuff_setall error: ");
}

template float dbuff_sum<float>(float*, int);
template void dbuff_minmax<float>(float*, int, float*, float*);
template void dbuff_setall<float>(float*, int, float, int, int);
template __global__ void dbuff_sum_kf<float>(float*, int, float*);
template __global__ void dbuff_minmax_kf<float>(float*, int, float*, float*);
template __global__ void dbuff_setall_kf<float>(float*, int, float);

// ---- LCG fills -------------------------------------------------------------------------------------

namespace {

// Thread I writes elements I, I + S, ... with successive draws from seeds[I].
template <class Seed, class Draw>
__device__ void lcg_fill(float* buf, int N, const Seed* seeds, Draw draw) {
  const int64_t I = int64_t(blockIdx.x) * blockDim.x + threadIdx.x;
  Seed s = seeds[I];
  if (I >= N) return;
  const int64_t S = int64_t(blockDim.x) * gridDim.x;
  for (int64_t i = I; i < N; i += S) buf[i] = draw(&s);
}

// Builds the seed chain, ships it, launches and reports in the routine's name ("zodez::<routine>
// error: ..."). Seed is int (dpr32) or long (dpr64). The caller's seed advances to the chain's end
// once the launch is made; when the table cannot be made or shipped it is left as it was.
template <class Seed, class Step, class Launch>
void lcg_device_fill(const char* routine, float* buf, int N, Seed* seed, int nblocks, int nthreads, Step step,
                     Launch launch) {
  const std::string error = std::string("zodez::") + routine + " error: ";
  const char* const kLcgError = error.c_str();
  if (buf == nullptr || N <= 0) return;
  const long long count = static_cast<long long>(nblocks) * nthreads;
  if (nblocks <= 0 || nthreads <= 0 || count > 2147483647LL) {
    printf("%sinvalid launch size %d x %d\n", kLcgError, nblocks, nthreads);
    return;
  }
  clear_earlier_error();
  if (refuse_host_buffer(kLcgError, buf)) return;
  Seed* table = new (std::nothrow) Seed[count];
  if (table == nullptr) {
    printf("%scould not allocate the host seed table\n", kLcgError);
    return;
  }
  device_array<Seed> dtable(static_cast<size_t>(count));
  Seed s = seed != nullptr ? *seed : Seed(1);
  for (long long j = 0; j < count; ++j) {
    s = step(s, j);
    table[j] = s;
  }
  const bool copied = dtable.ptr != nullptr && cudaMemcpy(dtable.ptr, table, static_cast<size_t>(count) * sizeof(Seed),
                                                          cudaMemcpyHostToDevice) == cudaSuccess;
  if (copied) {
    if (seed != nullptr) *seed = s;
    launch(dtable.ptr);
  }
  report_launch(kLcgError);
  delete[] table;
}

int dpr32_chain(int s, long long j) {
  // s + j + 1 in 32-bit wrap-around arithmetic, then one step.
  int t = static_cast<int>(static_cast<uint32_t>(s) + static_cast<uint32_t>(j) + 1u);
  random::lcg::dpr32_nextseed(&t);
  return t;
}

long dpr64_chain(long s, long long j) {
  long t = static_cast<long>(static_cast<unsigned long>(s) + static_cast<unsigned long>(j) + 1ul);
  random::lcg::dpr64_nextseed(&t);
  return t;
}

}  // namespace

__global__ void dbuff_rand_dpr32_kf(float* buf, int N, int* seeds) {
  lcg_fill(buf, N, seeds, [](int* s) { return random::lcg::dpr32_randf(s); });
}
__global__ void dbuff_rand_dpr32n_kf(float* buf, int N, int* seeds) {
  lcg_fill(buf, N, seeds, [](int* s) { return random::lcg::dpr32_randnf(s); });
}
__global__ void dbuff_rand_dpr64_kf(float* buf, int N, long* seeds) {
  lcg_fill(buf, N, seeds, [](long* s) { return random::lcg::dpr64_randf(s); });
}

void dbuff_rand_dpr32(float* buf, int N, int* seed, int nblocks, int nthreads) {
  lcg_device_fill("dbuff_rand_dpr32", buf, N, seed, nblocks, nthreads, dpr32_chain, [&](int* d) {
    VV_LAUNCH(dbuff_rand_dpr32_kf, nblocks, nthreads)(buf, N, d);
  });
}

void dbuff_rand_dpr32n(float* buf, int N, int* seed, int nblocks, int nthreads) {
  lcg_device_fill("dbuff_rand_dpr32n", buf, N, seed, nblocks, nthreads, dpr32_chain, [&](int* d) {
    VV_LAUNCH(dbuff_rand_dpr32n_kf, nblocks, nthreads)(buf, N, d);
  });
}

void dbuff_rand_dpr64(float* buf, int N, long* seed, int nblocks, int nthreads) {
  lcg_device_fill("dbuff_rand_dpr64", buf, N, seed, nblocks, nthreads, dpr64_chain, [&](long* d) {
    VV_LAUNCH(dbuff_rand_dpr64_kf, nblocks, nthreads)(buf, N, d);
  });
}

void test_dbuff_rand_dpr32() {
  const int side = 5000, n = side * side;
  const char* path = "./test_scripts/test_dbuff_rand_dpr32.bin";
  int seed = 15;
  printf("Tests of dbuff_rand_dpr32...\n");
  FILE* fp = fopen(path, "w+");
  if (fp == nullptr) {
    printf("Error: Could not open %s for writing.\n", path);
    return;
  }
  cuarray<float> host;
  host.resize(n);
  cuarray<int> shape;
  shape.resize(2);
  shape.data[0] = side;
  shape.data[1] = side;
  device_array<float> device(static_cast<size_t>(n));

  struct run {
    const char* label;
    void (*fill)(float*, int, int*, int, int);
  };
  const run runs[2] = {{"dbuff_rand_dpr32", dbuff_rand_dpr32}, {"dbuff_rand_dpr32n", dbuff_rand_dpr32n}};
  for (const run& r : runs) {
    const clock_t t0 = clock();
    r.fill(device.ptr, n, &seed, 256, 512);
    const clock_t t1 = clock();
    device.to_host(host.data, static_cast<size_t>(n));
    const clock_t t2 = clock();
    printf("%s exec time: %1.3f msec\n", r.label, static_cast<double>(t1 - t0) / 1000000.0 * 1000.0);
    printf("copy (%d,%d) to host time: %1.3f msec\n", side, side, static_cast<double>(t2 - t1) / 1000000.0 * 1000.0);
    fwrite_ndarray(fp, &shape, &host);
  }
  fclose(fp);
}

}  // namespace vevorez
