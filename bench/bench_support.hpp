// Benchmark helpers: wall-clock timing of a callable, and memset baselines measured in the same
// run, so that every figure can be reported as a ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace vvbench {

// Median wall-clock seconds of reps calls of f.
template <class F>
double median_seconds(F&& f, int reps = 7) {
  std::vector<double> t;
  for (int r = 0; r < reps; ++r) {
    const auto a = std::chrono::steady_clock::now();
    f();
    const auto b = std::chrono::steady_clock::now();
    t.push_back(std::chrono::duration<double>(b - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// memset of bytes split into contiguous parts over the given number of threads: the memory
// speed limit of a fill of the same buffer.
inline void threaded_memset(void* p, size_t bytes, int threads) {
  if (threads <= 1) {
    std::memset(p, 0, bytes);
    benchmark::ClobberMemory();
    return;
  }
  std::vector<std::thread> pool;
  const size_t part = bytes / threads;
  for (int k = 0; k < threads; ++k) {
    const size_t off = part * k, len = k == threads - 1 ? bytes - off : part;
    pool.emplace_back([=] { std::memset(static_cast<char*>(p) + off, 0, len); });
  }
  for (auto& t : pool) t.join();
  benchmark::ClobberMemory();
}

inline double memset_seconds(void* p, size_t bytes, int threads) {
  return median_seconds([&] { threaded_memset(p, bytes, threads); });
}

// Runs f in the benchmark loop and records its ratio to a baseline measured right afterwards;
// returns the seconds per iteration, for further ratios.
template <class F, class B>
double run_with_baseline(benchmark::State& state, F&& f, B&& baseline, const char* counter) {
  double total = 0;
  for (auto _ : state) {
    const auto a = std::chrono::steady_clock::now();
    f();
    benchmark::ClobberMemory();
    const auto b = std::chrono::steady_clock::now();
    total += std::chrono::duration<double>(b - a).count();
    state.SetIterationTime(std::chrono::duration<double>(b - a).count());
  }
  const double per_iteration = total / static_cast<double>(state.iterations());
  state.counters[counter] = per_iteration / baseline();
  return per_iteration;
}

}  // namespace vvbench
