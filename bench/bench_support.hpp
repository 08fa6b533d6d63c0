// Benchmark helpers: every figure is a ratio of the candidate to a baseline measured side by
// side in the same run, on the same data, so that load on the machine touches both alike.
#pragma once

#include <benchmark/benchmark.h>
#include <emmintrin.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// Streaming (non-temporal) stores of a non-zero pattern over bytes (a multiple of 16, 16-byte
// aligned) split into contiguous parts over the given number of threads: the speed at which a
// fill of data can reach memory (memset of zero may take a faster path).
inline void threaded_stream_store(void* p, size_t bytes, int threads) {
  const size_t vectors = bytes / 16;
  on_threads(vectors, threads, [p](int, size_t b, size_t e) {
    __m128i* const v = static_cast<__m128i*>(p);
    const __m128i pattern = _mm_set1_epi32(0x3F2A5C17);
    for (size_t i = b; i < e; ++i) _mm_stream_si128(v + i, pattern);
    _mm_sfence();
  });
  benchmark::ClobberMemory();
}

// Runs candidate and every baseline in each iteration, in an order that rotates, and records as
// `counter` the median of the per-iteration ratios of the candidate to the fastest baseline of
// that iteration, and their spread as `counter`_spread.
template <class F, class... B>
void run_against_fastest(benchmark::State& state, F&& candidate, const char* counter, B&&... baselines) {
  std::vector<double> ratios;
  int turn = 0;
  for (auto _ : state) {
    double c = 0, fastest = 1e300;
    auto base = [&](auto& b) { fastest = std::min(fastest, seconds_of(b)); };
    if (turn++ % 2 == 0) {
      c = seconds_of(candidate);
      (base(baselines), ...);
    } else {
      (base(baselines), ...);
      c = seconds_of(candidate);
    }
    state.SetIterationTime(c);
    ratios.push_back(c / fastest);
  }
  const summary r = summarise(ratios);
  state.counters[counter] = r.median;
  state.counters[std::string(counter) + "_spread"] = r.spread;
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

// Keeps the process to the CPU it runs on, before the host backend sizes its pool: the one CPU
// thread a figure of a kernel's per-thread cost is for.
inline void keep_to_one_cpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cpu = sched_getcpu();
  CPU_SET(cpu >= 0 ? cpu : 0, &set);
  sched_setaffinity(0, sizeof set, &set);
}

// Guarded mode is read before main: a bench of its checks runs itself again with HOSTGPU_CHECK=1
// when that is not set. Returns only when it is set; false when the program could not run again.
inline bool in_guarded_mode(char** argv) {
  const char* check = std::getenv("HOSTGPU_CHECK");
  if (check != nullptr && std::strcmp(check, "1") == 0) return true;
  setenv("HOSTGPU_CHECK", "1", 1);
  execv("/proc/self/exe", argv);
  std::fprintf(stderr, "%s: cannot run itself again with HOSTGPU_CHECK=1: %s\n", argv[0], std::strerror(errno));
  return false;
}

// Google Benchmark's main, after the setting up a bench needs: runs the benchmarks the command
// line selects.
inline int run_benchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace vvbench
