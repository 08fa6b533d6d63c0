// The fixed cost of a block on the host backend: a grid of 2^24 one-thread blocks of an empty
// kernel, run on one CPU thread (the program keeps to one CPU, so the runtime's pool has no other
// thread), against a loop that calls the same empty kernel body once per block through a function
// pointer the compiler cannot see through, the least a block run as a call can cost
// (x_call_loop). ns_per_block is the launch's time per block.
#include <sched.h>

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

// One CPU, before the runtime sizes its pool: the one CPU thread the figure is for.
void keep_to_one_cpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cpu = sched_getcpu();
  CPU_SET(cpu >= 0 ? cpu : 0, &set);
  sched_setaffinity(0, sizeof set, &set);
}

}  // namespace

BENCHMARK(BM_empty_blocks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

int main(int argc, char** argv) {
  keep_to_one_cpu();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
