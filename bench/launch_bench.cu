// The fixed cost of a block on the host backend: a grid of 2^24 one-thread blocks of an empty
// kernel, run on one CPU thread (the program keeps to one CPU, so the runtime's pool has no other
// thread), against a loop that calls the same empty kernel body once per block through a function
// pointer the compiler cannot see through, the least a block run as a call can cost
// (x_call_loop). ns_per_block is the launch's time per block. And the cost of a volatile load as
// a prepared kernel makes it, with the note that lets a spinning thread give way, against the same
// load alone (x_unnoted), in one thread that reads 1024 words in turn (argument 0) or one word
// over and over (1, a spin with no other thread to give way to); ns_per_load is the noted load's.
#include "bench_support.hpp"
#include "vuvuvera3/vuvuvera3.hpp"

namespace {

constexpr unsigned kBlocks = 1u << 24;

__global__ void empty_kf() {}

void empty_body(unsigned) {}
void (*volatile opaque_body)(unsigned) = empty_body;

void call_loop() {
  void (*const body)(unsigned) = opaque_body;
  for (unsigned b = 0; b < kBlocks; ++b) body(b);
}

void launch_empty_grid() {
  VV_LAUNCH(empty_kf, kBlocks, 1)();
  cudaDeviceSynchronize();
}

void BM_empty_blocks(benchmark::State& state) {
  launch_empty_grid();  // the pool and the per-thread block state, made once
  const double seconds = vvbench::run_with_baseline(state, launch_empty_grid, call_loop, "x_call_loop");
  state.counters["ns_per_block"] = seconds * 1e9 / kBlocks;
}

constexpr int kLoads = 1 << 24;

// Sums kLoads volatile loads of words[k % 1024] (or of words[0], one_word), each noted first when
// noted, as hostcu's output notes it.
__global__ void volatile_loads_kf(const int* words, bool one_word, bool noted, int* sum) {
  const volatile int* const w = words;
  int s = 0;
  for (int k = 0; k < kLoads; ++k) {
    const volatile int& word = w[one_word ? 0 : k & 1023];
    if (noted) hostgpu::detail::volatile_access(&word, hostgpu::detail::access_kind::read);
    s += word;
  }
  *sum = s;
}

void BM_volatile_loads(benchmark::State& state) {
  int *words = nullptr, *sum = nullptr;
  cudaMalloc(reinterpret_cast<void**>(&words), 1024 * sizeof(int));
  cudaMalloc(reinterpret_cast<void**>(&sum), sizeof(int));
  cudaMemset(words, 0, 1024 * sizeof(int));
  const bool one_word = state.range(0) != 0;
  auto loads = [&](bool noted) {
    VV_LAUNCH(volatile_loads_kf, 1, 1)(words, one_word, noted, sum);
    cudaDeviceSynchronize();
  };
  const double seconds = vvbench::run_with_baseline(
      state, [&] { loads(true); }, [&] { loads(false); }, "x_unnoted");
  state.counters["ns_per_load"] = seconds * 1e9 / kLoads;
  cudaFree(words);
  cudaFree(sum);
}

}  // namespace

BENCHMARK(BM_empty_blocks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);
BENCHMARK(BM_volatile_loads)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

int main(int argc, char** argv) {
  vvbench::keep_to_one_cpu();
  return vvbench::run_benchmarks(argc, argv);
}
