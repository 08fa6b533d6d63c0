// What a prepared kernel's wrapped loads and stores cost outside guarded mode: the same kernels
// written as hostcu writes them (each access through hostgpu::checked_access, the kernel's first
// statement hostgpu::checked_kernel()) against their plain text (x_plain), on one CPU thread:
// SAXPY with one element a thread, and with each thread looping over 256 contiguous elements.
#include <unistd.h>

#include <cstdlib>

#include "bench_support.hpp"
#include "vuvuvera3/vuvuvera3.hpp"

namespace {

using hostgpu::checked_access;
using hostgpu::detail::access_kind;

constexpr int kElements = 1 << 24, kRow = 256;

template <bool Wrapped>
__global__ void saxpy_kf(int n, float a, const float* x, float* y) {
  if constexpr (Wrapped) {
    hostgpu::checked_kernel();
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n)
      checked_access<access_kind::write>(y[i], __FILE__, __LINE__) =
          a * checked_access<access_kind::read>(x[i], __FILE__, __LINE__) +
          checked_access<access_kind::read>(y[i], __FILE__, __LINE__);
  } else {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) y[i] = a * x[i] + y[i];
  }
}

template <bool Wrapped>
__global__ void rows_kf(float a, const float* x, float* y) {
  const int row = blockIdx.x * blockDim.x + threadIdx.x;
  float* const r = y + row * kRow;
  const float* const q = x + row * kRow;
  if constexpr (Wrapped) {
    hostgpu::checked_kernel();
    for (int k = 0; k < kRow; ++k)
      checked_access<access_kind::write>(r[k], __FILE__, __LINE__) =
          a * checked_access<access_kind::read>(q[k], __FILE__, __LINE__) +
          checked_access<access_kind::read>(r[k], __FILE__, __LINE__);
  } else {
    for (int k = 0; k < kRow; ++k) r[k] = a * q[k] + r[k];
  }
}

float *xs = nullptr, *ys = nullptr;

template <bool Wrapped>
void saxpy() {
  VV_LAUNCH(saxpy_kf<Wrapped>, kElements / 256, 256)(kElements, 2.0f, xs, ys);
  cudaDeviceSynchronize();
}

template <bool Wrapped>
void rows() {
  VV_LAUNCH(rows_kf<Wrapped>, kElements / kRow / 64, 64)(2.0f, xs, ys);
  cudaDeviceSynchronize();
}

void BM_wrapped(benchmark::State& state) {
  cudaMalloc(&xs, kElements * sizeof(float));
  cudaMalloc(&ys, kElements * sizeof(float));
  cudaMemset(xs, 0, kElements * sizeof(float));
  cudaMemset(ys, 0, kElements * sizeof(float));
  const bool one_element = state.range(0) == 0;
  if (one_element) saxpy<true>();  // the pool and the buffers' pages, made once
  if (!one_element) rows<true>();
  const double seconds = one_element ? vvbench::run_with_baseline(state, saxpy<true>, saxpy<false>, "x_plain")
                                     : vvbench::run_with_baseline(state, rows<true>, rows<false>, "x_plain");
  state.counters["ns_per_element"] = seconds * 1e9 / kElements;
  cudaFree(xs);
  cudaFree(ys);
}

}  // namespace

BENCHMARK(BM_wrapped)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

int main(int argc, char** argv) {
  // Guarded mode is read before main: run again without it when it is set.
  if (const char* check = std::getenv("HOSTGPU_CHECK"); check != nullptr && check[0] == '1') {
    unsetenv("HOSTGPU_CHECK");
    execv("/proc/self/exe", argv);
    return 1;
  }
  vvbench::keep_to_one_cpu();
  return vvbench::run_benchmarks(argc, argv);
}
