// How accurate the host's normal deviates are, in units in the last place of the result, against
// long double (64-bit significand) references. Every raw output u (all 2^32, or every stride-th)
// is the input of the logarithm and of both cosine arguments the draws make; the deviates
// themselves are checked with every u1 (u2 from a generator) and every u2 (u1 from a generator).
//
// Usage: normal_accuracy [stride]   (stride 1, the default, is every input)
// Exits 1 when an error is above the bound the README documents for it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "detail/vyrcurandom1_normal.hpp"
#include "vuvuvera3/vyrcurandom1.hpp"
#include "vuvuvera3/zodez_cputhreading.hpp"

namespace {

using namespace vevorez::random;
using normal_math::accuracy;
using vevorez::two_pi;
using vevorez::two_pif;

// |got - want| in ulps of the format of digits significand bits at want's magnitude.
double ulps(long double got, long double want, int digits) {
  if (std::isinf(want) || std::isinf(got)) return got == want ? 0.0 : INFINITY;
  if (want == 0) return got == 0 ? 0.0 : INFINITY;
  int e = 0;
  std::frexp(want, &e);  // want = m 2^e, 0.5 <= |m| < 1
  return static_cast<double>(std::fabs(got - want) / std::ldexp(1.0L, e - digits));
}

struct worst {
  double error = 0;
  uint32_t u = 0, v = 0;
  void note(double e, uint32_t a, uint32_t b) {
    if (e > error) *this = {e, a, b};
  }
  void merge(const worst& o) {
    if (o.error > error) *this = o;
  }
};

constexpr int kMeasures = 6;
const char* const kNames[kMeasures] = {
    "log of randn's uniforms, in double ulps",      "cos of randn's angles, in double ulps",
    "log of randnf's uniforms, in float ulps",      "cos of randnf's angles, in float ulps",
    "randn, every u1 and every u2, in double ulps", "randnf, every u1 and every u2, in float ulps"};
const double kBounds[kMeasures] = {1.0, 1.0, 0.01, 0.01, 3.0, 0.51};

long double exact_randn(uint32_t u1, uint32_t u2) {
  const long double u = static_cast<long double>(rand_of(u1));
  return std::sqrt(-2.0L * std::log(u)) * std::cos(static_cast<long double>(rand_of(u2) * two_pi));
}
long double exact_randnf(uint32_t u1, uint32_t u2) {
  const long double u = static_cast<long double>(randf_of(u1));
  return std::sqrt(-2.0L * std::log(u)) * std::cos(static_cast<long double>(randf_of(u2) * two_pif));
}

void measure(uint64_t first, uint64_t step, worst* w) {
  uint64_t mix = first * 0x9E3779B97F4A7C15ull + 1;
  for (uint64_t i = first; i < (uint64_t(1) << 32); i += step) {
    const uint32_t u = static_cast<uint32_t>(i);
    mix ^= mix << 13;
    mix ^= mix >> 7;
    mix ^= mix << 17;
    const uint32_t other = static_cast<uint32_t>(mix >> 32);
    if (u != 0) {
      const double x = rand_of(u), xf = randf_of(u);
      w[0].note(ulps(normal_math::log_of<accuracy::double_result>(x), std::log(static_cast<long double>(x)), 53), u, 0);
      w[2].note(ulps(normal_math::log_of<accuracy::float_result>(xf), std::log(static_cast<long double>(xf)), 24), u,
                0);
    }
    const double a = rand_of(u) * two_pi, af = randf_of(u) * two_pif;
    w[1].note(ulps(normal_math::cos_of<accuracy::double_result>(a), std::cos(static_cast<long double>(a)), 53), u, 0);
    w[3].note(ulps(normal_math::cos_of<accuracy::float_result>(af), std::cos(static_cast<long double>(af)), 24), u, 0);
    for (const auto& [u1, u2] : {std::pair<uint32_t, uint32_t>{u, other}, {other, u}}) {
      if (u1 == 0) continue;  // an infinity
      w[4].note(ulps(randn_of(u1, u2), exact_randn(u1, u2), 53), u1, u2);
      w[5].note(ulps(randnf_of(u1, u2), exact_randnf(u1, u2), 24), u1, u2);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t stride = argc > 1 ? std::strtoull(argv[1], nullptr, 0) : 1;
  if (stride == 0) {
    std::printf("normal_accuracy: the stride must be at least 1\n");
    return 2;
  }
  const int threads = std::max(1, vevorez::util::vivide_cputhreading_cpus());
  std::vector<std::vector<worst>> found(threads, std::vector<worst>(kMeasures));
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] { measure(uint64_t(t) * stride, uint64_t(threads) * stride, found[t].data()); });
  for (auto& th : pool) th.join();
  std::printf("largest error in ulps over %s inputs of each (bound):\n",
              stride == 1 ? "all 2^32" : "every stride-th of 2^32");
  int status = 0;
  for (int m = 0; m < kMeasures; ++m) {
    worst w;
    for (const auto& f : found) w.merge(f[m]);
    const bool over = !(w.error <= kBounds[m]);
    std::printf("  %-48s %.4f (%.2f)  at u = %u, %u%s\n", kNames[m], w.error, kBounds[m], w.u, w.v,
                over ? "  OVER ITS BOUND" : "");
    if (over) status = 1;
  }
  return status;
}
