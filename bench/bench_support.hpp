// Benchmark helpers: every figure is a ratio of the candidate to a baseline measured side by
// side in the same run, on the same data, so that load on the machine touches both alike.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace vvbench {

template <class F>
double seconds_of(F&& f) {
  const auto a = std::chrono::steady_clock::now();
  f();
  benchmark::ClobberMemory();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

// The median and the spread (90th less 10th percentile) of a sample.
struct summary {
  double median, spread;
};
inline summary summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() * 9 / 10] - v[v.size() / 10]};
}

// Runs part(k, begin, end) for the contiguous parts of [0, n) over the given number of threads,
// the first on the calling thread.
template <class Part>
void on_threads(size_t n, int threads, const Part& part) {
  if (threads < 1) threads = 1;
  std::vector<std::thread> pool;
  const size_t len = n / threads;
  for (int k = 1; k < threads; ++k)
    pool.emplace_back([=, &part] { part(k, len * k, k == threads - 1 ? n : len * (k + 1)); });
  part(0, size_t(0), threads == 1 ? n : len);
  for (auto& t : pool) t.join();
}

// memset of bytes split into contiguous parts over the given number of threads: the memory
// speed limit of a fill of the same buffer.
inline void threaded_memset(void* p, size_t bytes, int threads) {
  on_threads(bytes, threads, [p](int, size_t b, size_t e) { std::memset(static_cast<char*>(p) + b, 0, e - b); });
  benchmark::ClobberMemory();
}

// Runs candidate and baseline in every iteration, one after the other, the first of the pair
// alternating; the iteration time is the candidate's. Records the median of the per-iteration
// ratios as `counter` and their spread as `counter`_spread; returns the candidate's median
// seconds, for further ratios.
template <class F, class B>
double run_with_baseline(benchmark::State& state, F&& candidate, B&& baseline, const char* counter) {
  std::vector<double> ratios, times;
  bool candidate_first = true;
  for (auto _ : state) {
    double c = 0, b = 0;
    if (candidate_first) {
      c = seconds_of(candidate);
      b = seconds_of(baseline);
    } else {
      b = seconds_of(baseline);
      c = seconds_of(candidate);
    }
    candidate_first = !candidate_first;
    state.SetIterationTime(c);
    ratios.push_back(c / b);
    times.push_back(c);
  }
  const summary r = summarise(ratios);
  state.counters[counter] = r.median;
  state.counters[std::string(counter) + "_spread"] = r.spread;
  return summarise(times).median;
}

// The median ratio of candidate to other over reps side-by-side pairs, for a second ratio of a
// benchmark whose loop has run.
template <class F, class B>
double side_by_side_ratio(F&& candidate, B&& other, int reps = 7) {
  std::vector<double> ratios;
  for (int r = 0; r < reps; ++r) {
    const double c = seconds_of(candidate);
    ratios.push_back(c / seconds_of(other));
  }
  return summarise(ratios).median;
}

}  // namespace vvbench
