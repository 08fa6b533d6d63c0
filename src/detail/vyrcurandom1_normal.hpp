// The host's Box-Muller step of the normal draws: its own logarithm and cosine in double
// precision, written once over a scalar double and over a vector of doubles (the GNU vector
// extension, which GCC and Clang share; nvcc's translation units see the scalar form only), so
// that the generic draws and the vector fills give the same bits. Only
// correctly rounded IEEE operations (+, -, *, /, sqrt) and integer bit operations are used, with
// no table and no branch; the sources that include this are built without fused multiply-adds,
// which would round differently. Private to the library's sources and tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace vevorez {
namespace random {
namespace normal_math {

// ---- The two lane types: what the templates below need of them -------------------------------

inline uint64_t bits_of(double x) {
  uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}
inline double double_of(uint64_t u) {
  double x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}
inline uint64_t zero_mask(uint64_t u) { return u == 0 ? ~uint64_t(0) : 0; }  // all ones where u is 0
inline double sqrt_of(double x) { return std::sqrt(x); }

#if defined(__GNUC__) && !defined(__CUDACC__)
#define VV_HAVE_VECTOR_LANES 1
// Sixteen lanes: four independent AVX2 vectors per operation, so that the long dependent chains
// of the deviates overlap (measured faster than eight or thirty-two).
constexpr int kVectorLanes = 16;
typedef double vdoubles __attribute__((vector_size(8 * kVectorLanes)));
typedef uint64_t vbits __attribute__((vector_size(8 * kVectorLanes)));

__attribute__((always_inline)) inline vbits bits_of(vdoubles x) { return reinterpret_cast<vbits>(x); }
__attribute__((always_inline)) inline vdoubles double_of(vbits u) { return reinterpret_cast<vdoubles>(u); }
__attribute__((always_inline)) inline vbits zero_mask(vbits u) { return reinterpret_cast<vbits>(u == 0); }
__attribute__((always_inline)) inline vdoubles sqrt_of(vdoubles x) {
  vdoubles r;
  for (int i = 0; i < kVectorLanes; ++i) r[i] = __builtin_sqrt(x[i]);  // vector square roots
  return r;
}
#else
#define VV_HAVE_VECTOR_LANES 0
#endif

template <class F>
using bits_type = decltype(bits_of(F()));

// (m & a) | (~m & b) on the bits: a where the mask is all ones.
template <class F, class U = bits_type<F>>
__attribute__((always_inline)) inline F select_bits(U mask, F a, F b) {
  return double_of((mask & bits_of(a)) | (~mask & bits_of(b)));
}

constexpr double kRoundMagic = 0x1.8p52;  // adding it rounds a double below 2^51 to an integer

// ---- Natural logarithm ------------------------------------------------------------------------

// How accurate a result must be: for a double deviate, the logarithm and the cosine each within
// one ulp; for a float deviate, which is computed in double and rounded once, a relative error
// below 2^-33 is ample (2^-9 of a float's ulp), so shorter polynomials serve and y needs no tail.
enum class accuracy { double_result, float_result };

// log(x) for x = +0 (-inf) and every positive normal x; log(1) = +0. x = 2^k m with m in
// [sqrt(2)/2, sqrt(2)); log(m) = log(1 + f) = f - f^2/2 + s (f^2/2 + R(s^2)), s = f / (2 + f),
// where R(z) ~ 2z/3 + 2z^2/5 + ... (double: a minimax fit; float: the series' first five terms);
// for a double, k log 2 is added in two parts (the high part has zero low bits, so k ln2_hi is
// exact).
template <accuracy A, class F>
__attribute__((always_inline)) inline F log_of(F x) {
  using U = bits_type<F>;
  constexpr double ln2_hi = 0x1.62e42fee00000p-1, ln2_lo = 0x1.a39ef35793c76p-33;
  const U bits = bits_of(x);
  // Moving the high word by 1 - sqrt(2)/2's offset puts the exponent boundary at sqrt(2).
  const U high = (bits >> 32) + uint64_t(0x3ff00000 - 0x3fe6a09e);
  const U biased_k = high >> 20;  // k + 1023
  const U mhigh = (high & uint64_t(0x000fffff)) + uint64_t(0x3fe6a09e);
  const F m = double_of((mhigh << 32) | (bits & uint64_t(0xffffffff)));
  // k + 1023 placed in the low bits of 2^52, exact, then the bias taken off.
  const F k = double_of(biased_k + uint64_t(0x4330000000000000)) - (0x1p52 + 1023.0);
  const F f = m - 1.0;  // exact: m is within a factor 2 of 1
  const F hfsq = 0.5 * f * f;
  const F s = f / (2.0 + f);
  const F z = s * s;
  const F w = z * z;
  F result;
  if constexpr (A == accuracy::double_result) {
    constexpr double Lg1 = 0x1.5555555555593p-1, Lg2 = 0x1.999999997fa04p-2, Lg3 = 0x1.2492494229359p-2,
                     Lg4 = 0x1.c71c51d8e78afp-3, Lg5 = 0x1.7466496cb03dep-3, Lg6 = 0x1.39a09d078c69fp-3,
                     Lg7 = 0x1.2f112df3e5244p-3;
    const F t1 = w * (Lg2 + w * (Lg4 + w * Lg6));
    const F t2 = z * (Lg1 + w * (Lg3 + w * (Lg5 + w * Lg7)));
    const F R = t2 + t1;
    result = s * (hfsq + R) + k * ln2_lo - hfsq + f + k * ln2_hi;
  } else {
    // |s| < 0.1716: the first term left out, 2 s z^6 / 13, is below 2^-35 of the result.
    const F t1 = w * (2.0 / 5 + w * (2.0 / 9));
    const F t2 = z * (2.0 / 3 + w * (2.0 / 7 + w * (2.0 / 11)));
    const F R = t2 + t1;
    result = (s * (hfsq + R) - hfsq + f) + k * (ln2_hi + ln2_lo);
  }
  return select_bits<F>(zero_mask(bits), F() - INFINITY, result);
}

// ---- Cosine -----------------------------------------------------------------------------------

// cos(x) for 0 <= x <= 8. x = n pi/2 + y, n the nearest integer to x 2/pi and y in
// [-pi/4, pi/4], from pi/2 in two pieces of 33 bits and a tail: n times a piece is exact,
// x - n pio2_1 is exact, and so is the error of the next subtraction (or it is none, where the
// first left little), so y keeps its relative accuracy next to every zero of cos in range. For a
// double, y is a head and a tail. Then cos(y) or sin(y) by the quadrant, with the sign of n's
// half-turn.
template <accuracy A, class F>
__attribute__((always_inline)) inline F cos_of(F x) {
  using U = bits_type<F>;
  constexpr double invpio2 = 0x1.45f306dc9c883p-1;
  constexpr double pio2_1 = 0x1.921fb544p+0, pio2_2 = 0x1.0b4611a6p-34, pio2_2t = 0x1.3198a2e037073p-69;
  const F rounded = x * invpio2 + kRoundMagic;
  const U quadrant = bits_of(rounded) & uint64_t(3);
  const F n = rounded - kRoundMagic;
  const F r1 = x - n * pio2_1;
  const F r2 = r1 - n * pio2_2;
  const F tail = ((r1 - r2) - n * pio2_2) - n * pio2_2t;
  F cos_y, sin_y;
  if constexpr (A == accuracy::double_result) {
    const F y0 = r2 + tail;
    const F y1 = (r2 - y0) + tail;
    const F z = y0 * y0;
    const F zz = z * z;
    // cos(y0 + y1): 1 - z/2 + z^2 P(z), with 1 - z/2 summed so as to keep its error.
    constexpr double C1 = 0x1.555555555554cp-5, C2 = -0x1.6c16c16c15177p-10, C3 = 0x1.a01a019cb1590p-16,
                     C4 = -0x1.27e4f809c52adp-22, C5 = 0x1.1ee9ebdb4b1c4p-29, C6 = -0x1.8fae9be8838d4p-37;
    const F cr = z * (C1 + z * (C2 + z * C3)) + zz * zz * (C4 + z * (C5 + z * C6));
    const F hz = 0.5 * z;
    const F one_hz = 1.0 - hz;
    cos_y = one_hz + (((1.0 - one_hz) - hz) + (z * cr - y0 * y1));
    // sin(y0 + y1): y + y^3 (S1 + z P(z)), the tail folded in to first order.
    constexpr double S1 = -0x1.5555555555549p-3, S2 = 0x1.111111110f8a6p-7, S3 = -0x1.a01a019c161d5p-13,
                     S4 = 0x1.71de357b1fe7dp-19, S5 = -0x1.ae5e68a2b9cebp-26, S6 = 0x1.5d93a5acfd57cp-33;
    const F sr = S2 + z * (S3 + z * S4) + z * zz * (S5 + z * S6);
    const F v = z * y0;
    sin_y = y0 - ((z * (0.5 * y1 - v * sr) - y1) - v * S1);
  } else {
    // The Taylor series: the first terms left out, y^12/12! and y^13/13!, are below 2^-33 of
    // cos y and sin y for |y| <= pi/4.
    const F y = r2 + tail;
    const F z = y * y;
    const F zz = z * z;
    cos_y = (1.0 - 0.5 * z) + zz * ((1.0 / 24 - z * (1.0 / 720)) + zz * (1.0 / 40320 - z * (1.0 / 3628800)));
    sin_y = y + (z * y) *
                    ((-1.0 / 6 + z * (1.0 / 120)) + zz * ((-1.0 / 5040 + z * (1.0 / 362880)) - zz * (1.0 / 39916800)));
  }
  // Quadrants 0..3: cos y, -sin y, -cos y, sin y.
  const U odd = U() - (quadrant & uint64_t(1));
  const U sign = ((quadrant + uint64_t(1)) & uint64_t(2)) << 62;
  return double_of(bits_of(select_bits<F>(odd, sin_y, cos_y)) ^ sign);
}

// ---- The Box-Muller step ----------------------------------------------------------------------

// cos(angle) sqrt(-2 log(u)), the cosine branch, in double. u = 0 gives an infinity, u = 1 a zero.
template <accuracy A, class F>
__attribute__((always_inline)) inline F box_muller(F u, F angle) {
  const F r = sqrt_of(log_of<A>(u) * -2.0);
  return cos_of<A>(angle) * r;
}

}  // namespace normal_math
}  // namespace random
}  // namespace vevorez
