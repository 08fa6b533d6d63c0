// The host's normal deviates at the edges of their inputs: the documented values (an infinity for
// a zero uniform, a zero for a uniform of one, a relative accuracy kept next to the zeros of the
// cosine), and, where the compiler has vector types, the vector lanes of the fills giving the
// scalar draws' bits. The accuracy over all inputs is measured by tools/accuracy.
#include <cmath>
#include <random>

#include "detail/vyrcurandom1_normal.hpp"
#include "test_support.hpp"

namespace {

using namespace vevorez::random;
using vevorez::two_pi;
using vevorez::two_pif;
using vvtest::bits;

// Raw output pairs (u1, u2) at the edges: u1 = 0 (log 0), the largest u1 (randnf's uniform is
// 1.0f), the smallest nonzero u1 (the largest radius), and angles at 0 and every multiple of
// pi/2 (u2 = k 2^30) and their neighbours.
std::vector<std::pair<uint32_t, uint32_t>> edge_pairs() {
  const uint32_t u1s[] = {0u, 1u, 2u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFF7Fu, 0xFFFFFF80u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (const uint32_t u1 : u1s)
    for (uint32_t k = 0; k <= 4; ++k)
      for (const int d : {-1, 0, 1}) pairs.emplace_back(u1, static_cast<uint32_t>((uint64_t(k) << 30) + d));
  return pairs;
}

long double exact_randn(uint32_t u1, uint32_t u2) {
  return std::sqrt(-2.0L * std::log(static_cast<long double>(rand_of(u1)))) *
         std::cos(static_cast<long double>(rand_of(u2) * two_pi));
}
long double exact_randnf(uint32_t u1, uint32_t u2) {
  return std::sqrt(-2.0L * std::log(static_cast<long double>(randf_of(u1)))) *
         std::cos(static_cast<long double>(randf_of(u2) * two_pif));
}

TEST(NormalDraws, EdgeInputsGiveTheDocumentedValues) {
  for (const auto& [u1, u2] : edge_pairs()) {
    const float f = randnf_of(u1, u2);
    const double d = randn_of(u1, u2);
    if (u1 == 0) {  // log 0 = -inf: an infinity with the cosine's sign
      EXPECT_TRUE(std::isinf(f) && std::isinf(d)) << u2;
      EXPECT_EQ(std::signbit(f), std::cos(randf_of(u2) * two_pif) < 0) << u2;
      continue;
    }
    if (randf_of(u1) == 1.0f) {
      EXPECT_EQ(f, 0.0f) << u1 << " " << u2;
    }
    // Relative errors within the documented bounds, also where the cosine is nearly zero (at
    // u2 = 2^30 randn's angle is the library's pi / 2, 1.6e-16 from the zero).
    const long double want_d = exact_randn(u1, u2), want_f = exact_randnf(u1, u2);
    EXPECT_LE(std::fabs(d - want_d), 3.0L * std::ldexp(1.0L, -52) * std::fabs(want_d)) << u1 << " " << u2;
    EXPECT_LE(std::fabs(f - want_f), 0.51L * std::ldexp(1.0L, -23) * std::fabs(want_f)) << u1 << " " << u2;
  }
  // The draws return the same values as the element functions of their two raw outputs.
  xs64ss_state s(5u), t(5u);
  const uint32_t a = randui32(&t), b = randui32(&t);
  EXPECT_EQ(bits(randnf(&s)), bits(randnf_of(a, b)));
}

#if VV_HAVE_VECTOR_LANES && !defined(__CUDACC__)
using normal_math::accuracy;
using normal_math::kVectorLanes;
using normal_math::vdoubles;

// Each lane of a vector evaluation against the scalar evaluation of the same template.
template <accuracy A>
void expect_lanes_match(const std::vector<double>& u, const std::vector<double>& angle) {
  for (size_t i = 0; i + kVectorLanes <= u.size(); i += kVectorLanes) {
    vdoubles vu, va;
    for (int l = 0; l < kVectorLanes; ++l) {
      vu[l] = u[i + l];
      va[l] = angle[i + l];
    }
    const vdoubles logs = normal_math::log_of<A>(vu), coss = normal_math::cos_of<A>(va);
    const vdoubles deviates = normal_math::box_muller<A>(vu, va);
    for (int l = 0; l < kVectorLanes; ++l) {
      ASSERT_EQ(bits(logs[l]), bits(normal_math::log_of<A>(u[i + l]))) << u[i + l];
      ASSERT_EQ(bits(coss[l]), bits(normal_math::cos_of<A>(angle[i + l]))) << angle[i + l];
      ASSERT_EQ(bits(deviates[l]), bits(normal_math::box_muller<A>(u[i + l], angle[i + l])));
    }
  }
}

TEST(NormalMath, VectorLanesGiveTheScalarBits) {
  std::vector<double> u, angle, uf, anglef;
  std::mt19937 gen(11);
  std::vector<std::pair<uint32_t, uint32_t>> pairs = edge_pairs();
  for (int i = 0; i < 4096; ++i) pairs.emplace_back(gen(), gen());
  for (const auto& [u1, u2] : pairs) {
    u.push_back(rand_of(u1));
    angle.push_back(rand_of(u2) * two_pi);
    uf.push_back(randf_of(u1));
    anglef.push_back(randf_of(u2) * two_pif);
  }
  while (u.size() % kVectorLanes != 0) {
    u.push_back(1.0);
    angle.push_back(0.0);
    uf.push_back(1.0);
    anglef.push_back(0.0);
  }
  expect_lanes_match<accuracy::double_result>(u, angle);
  expect_lanes_match<accuracy::float_result>(uf, anglef);
  // The library's scalar draws are the same template, built with the fills' flags.
  for (size_t i = 0; i < pairs.size(); ++i) {
    ASSERT_EQ(bits(randn_of(pairs[i].first, pairs[i].second)),
              bits(normal_math::box_muller<accuracy::double_result>(u[i], angle[i])));
    ASSERT_EQ(bits(randnf_of(pairs[i].first, pairs[i].second)),
              bits(static_cast<float>(normal_math::box_muller<accuracy::float_result>(uf[i], anglef[i]))));
  }
}
#endif

}  // namespace
