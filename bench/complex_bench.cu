// Complex multiply, divide and exp over arrays of 1,048,576 values, each as a ratio to the same
// operation with std::complex of the same precision on the same values (x_std).
#include <complex>
#include <random>
#include <vector>

#include "bench_support.hpp"
#include "vuvuvera3/vuvuvera3.hpp"

namespace {

using namespace vevorez::cmp;

constexpr int kN = 1 << 20;

template <class S>
struct inputs {
  std::vector<cucomp<S>> a, b, out;
  std::vector<std::complex<S>> sa, sb, sout;
  inputs() : a(kN), b(kN), out(kN), sa(kN), sb(kN), sout(kN) {
    std::mt19937 gen(5);
    std::uniform_real_distribution<S> d(S(-2), S(2));
    for (int i = 0; i < kN; ++i) {
      a[i] = cucomp<S>(d(gen), d(gen));
      b[i] = cucomp<S>(d(gen), d(gen));
      sa[i] = std::complex<S>(a[i].re, a[i].im);
      sb[i] = std::complex<S>(b[i].re, b[i].im);
    }
  }
};

template <class S, class Ours, class Std>
void complex_bench(benchmark::State& state, Ours ours, Std standard) {
  inputs<S> in;
  vvbench::run_with_baseline(
      state,
      [&] {
        for (int i = 0; i < kN; ++i) in.out[i] = ours(in.a[i], in.b[i]);
        benchmark::DoNotOptimize(in.out.data());
      },
      [&] {
        for (int i = 0; i < kN; ++i) in.sout[i] = standard(in.sa[i], in.sb[i]);
        benchmark::DoNotOptimize(in.sout.data());
      },
      "x_std");
}

template <class S>
void BM_multiply(benchmark::State& state) {
  complex_bench<S>(
      state, [](const cucomp<S>& x, const cucomp<S>& y) { return x * y; },
      [](const std::complex<S>& x, const std::complex<S>& y) { return x * y; });
}
template <class S>
void BM_divide(benchmark::State& state) {
  complex_bench<S>(
      state, [](const cucomp<S>& x, const cucomp<S>& y) { return x / y; },
      [](const std::complex<S>& x, const std::complex<S>& y) { return x / y; });
}
template <class S>
void BM_exp(benchmark::State& state) {
  complex_bench<S>(
      state, [](const cucomp<S>& x, const cucomp<S>&) { return exp(x); },
      [](const std::complex<S>& x, const std::complex<S>&) { return std::exp(x); });
}

BENCHMARK_TEMPLATE(BM_multiply, double)->Name("cucomp128_multiply")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_divide, double)->Name("cucomp128_divide")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_exp, double)->Name("cucomp128_exp")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_multiply, float)->Name("cucomp64_multiply")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_divide, float)->Name("cucomp64_divide")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_exp, float)->Name("cucomp64_exp")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
