// The cost of guarded mode's checked accesses: a kernel whose every load goes through
// checked_access, as the loads of a prepared source's kernels do, against the same kernel with
// plain loads, launched in the same run and the same mode (x_unchecked), on one CPU thread. Each
// thread makes 1024 loads of one place: device memory (the allocation the thread's last look-up
// found), the block's dynamic shared memory, a local array on its stack, or a device heap block
// (what a kernel's malloc gives, judged out of line: the block the thread's last look-up found).
// ns_per_access is the checked kernel's time per load, ns_per_check what the check adds to each.
// The figures are for guarded mode: the program runs itself again with HOSTGPU_CHECK=1 when that
// is not set (outside it nothing is checked).
#include "bench_support.hpp"
#include "vuvuvera3/vuvuvera3.hpp"

namespace {

constexpr unsigned kBlocks = 16, kThreads = 64, kLoads = 1024, kSpan = 256;
constexpr double kAccesses = double(kBlocks) * kThreads * kLoads;

enum class place { device, shared, stack, heap };

template <bool Checked>
inline const float& load(const float& x) {
  if constexpr (Checked) {
    return hostgpu::checked_access<hostgpu::detail::access_kind::read>(x, __FILE__, __LINE__);
  } else {
    return x;
  }
}

// chained: each load's value feeds a multiply-add that the next one waits for, so that neither
// kernel is vectorised and the check runs beside the arithmetic; otherwise a plain sum, which the
// unchecked kernel vectorises: the check's whole cost.
template <bool Checked>
__global__ void walk_kf(const float* in, float* out, place where, bool chained) {
  float* const shared = static_cast<float*>(hostgpu::dynamic_shared_memory());
  float local[kSpan];
  for (unsigned j = 0; j < kSpan; ++j) local[j] = float(j);
  for (unsigned k = 0; k < kSpan / kThreads; ++k) shared[threadIdx.x * (kSpan / kThreads) + k] = float(k);
  const float* const p = where == place::device || where == place::heap ? in : where == place::shared ? shared : local;
  float acc = 0.0f;
  if (chained) {
    for (unsigned j = 0; j < kLoads; ++j) acc = acc * 0.5f + load<Checked>(p[(j * 7 + threadIdx.x) % kSpan]);
  } else {
    int sum = 0;
    for (unsigned j = 0; j < kLoads; ++j) sum += static_cast<int>(load<Checked>(p[j % kSpan]));
    acc = float(sum);
  }
  out[blockIdx.x * blockDim.x + threadIdx.x] = acc;
}

void BM_loads(benchmark::State& state, place where, bool chained) {
  float *in = nullptr, *out = nullptr;
  if (where == place::heap) {
    in = static_cast<float*>(hostgpu::device_malloc(kSpan * sizeof(float)));
    if (in != nullptr) std::memset(in, 0, kSpan * sizeof(float));
  } else {
    cudaMalloc(&in, kSpan * sizeof(float));
    cudaMemset(in, 0, kSpan * sizeof(float));
  }
  cudaMalloc(&out, kBlocks * kThreads * sizeof(float));
  auto checked = [&] {
    VV_LAUNCH(walk_kf<true>, kBlocks, kThreads, kSpan * sizeof(float))(in, out, where, chained);
    cudaDeviceSynchronize();
  };
  auto unchecked = [&] {
    VV_LAUNCH(walk_kf<false>, kBlocks, kThreads, kSpan * sizeof(float))(in, out, where, chained);
    cudaDeviceSynchronize();
  };
  checked();  // the pool and the per-thread state, made once
  const double seconds = vvbench::run_with_baseline(state, checked, unchecked, "x_unchecked");
  const double ratio = state.counters["x_unchecked"];
  state.counters["ns_per_access"] = seconds * 1e9 / kAccesses;
  state.counters["ns_per_check"] = seconds * (1 - 1 / ratio) * 1e9 / kAccesses;
  if (cudaGetLastError() != cudaSuccess) state.SkipWithError("a launch failed");
  if (where == place::heap) {
    hostgpu::device_free(in);
  } else {
    cudaFree(in);
  }
  cudaFree(out);
}

}  // namespace

#define CHECKED_ACCESS_BENCH(NAME, PLACE, CHAINED) \
  BENCHMARK_CAPTURE(BM_loads, NAME, PLACE, CHAINED)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21)
CHECKED_ACCESS_BENCH(device_memory_chained, place::device, true);
CHECKED_ACCESS_BENCH(dynamic_shared_chained, place::shared, true);
CHECKED_ACCESS_BENCH(local_array_chained, place::stack, true);
CHECKED_ACCESS_BENCH(device_heap_chained, place::heap, true);
CHECKED_ACCESS_BENCH(device_memory_sum, place::device, false);
CHECKED_ACCESS_BENCH(dynamic_shared_sum, place::shared, false);
CHECKED_ACCESS_BENCH(local_array_sum, place::stack, false);
CHECKED_ACCESS_BENCH(device_heap_sum, place::heap, false);

int main(int argc, char** argv) {
  if (!vvbench::in_guarded_mode(argv)) return 1;
  vvbench::keep_to_one_cpu();
  return vvbench::run_benchmarks(argc, argv);
}
