/// @file
/// The draw API: one state type (xs64ss_state) and the draws of raw words, integers, uniform and
/// normal numbers. Host and device, inline, on both backends; the integer and uniform streams are
/// the same bits on every processor.
#pragma once
#include "vuvuvera3/config.hpp"
#include "vuvuvera3/vyrxoroshiro.hpp"

#include <cmath>

namespace vevorez {
namespace random {

using xoroshiro::xs64ss_state;

/// The draw API's global state: the seed-0 expansion {0xD9C0799C, 0xAF362E10} at start-up.
extern xs64ss_state global_randstate;

/// 2^-32, the scale from a raw 32-bit output to [0, 1]: exact in double and in float (raw_scalef).
constexpr double raw_scale = 0x1p-32;
/// 2^-32 in float.
constexpr float raw_scalef = static_cast<float>(raw_scale);

/// @name Elements from raw outputs
/// The elements the draws make from raw generator outputs, written once for the draws below and
/// for the buffer fills, which must give the same bits.
///@{
/// float(u) * 2^-32, rounded to float: in [0, 1], 1.0 for u >= 0xFFFFFF80.
VV_HD inline float randf_of(uint32_t u) { return static_cast<float>(u) * raw_scalef; }
/// u * 2^-32, exact: in [0, 1 - 2^-32].
VV_HD inline double rand_of(uint32_t u) { return static_cast<double>(u) * raw_scale; }
namespace detail {
/// The host's normal deviates from two raw outputs, with the library's own logarithm and cosine in
/// double precision (each within one ulp), so that the vector fills give the same bits; the float
/// deviate is rounded once, from double.
float host_randnf_of(uint32_t u1, uint32_t u2);
double host_randn_of(uint32_t u1, uint32_t u2);
}  // namespace detail
/// Box-Muller, cosine branch: sqrt(-2 log(u1 as randf)) cos(2 pi u2 as randf). On a GPU the
/// device's own logf and cosf, whose last bits may differ from the host's; on the host the
/// library's own logarithm and cosine in double, rounded once to float.
VV_HD inline float randnf_of(uint32_t u1, uint32_t u2) {
#ifdef __CUDA_ARCH__
  const float r = sqrtf(logf(randf_of(u1)) * -2.0f);
  return cosf(randf_of(u2) * two_pif) * r;
#else
  return detail::host_randnf_of(u1, u2);
#endif
}
/// a + (16 bits of u) mod (b - a), the width taken with wrap-around; a zero width returns a. The
/// sum wraps too, so a range near the ends of int gives its values without overflowing.
VV_HD inline int randint_of(int a, int b, uint32_t u) {
  const int v = static_cast<int>((u >> 1) & 0xFFFFu);
  const int width = static_cast<int>(static_cast<uint32_t>(b) - static_cast<uint32_t>(a));
  if (width == 0) return a;  // an empty range would divide by zero
  return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(v % width));  // v % width >= 0
}
/// The double Box-Muller deviate of u1 and u2 (as rand_of); on a GPU the device's log and cos.
VV_HD inline double randn_of(uint32_t u1, uint32_t u2) {
#ifdef __CUDA_ARCH__
  const double r = sqrt(log(rand_of(u1)) * -2.0);
  return cos(rand_of(u2) * two_pi) * r;
#else
  return detail::host_randn_of(u1, u2);
#endif
}
///@}

/// @name Draws
/// In host code a null state pointer selects global_randstate. In a kernel the pointer is used as
/// given and must point to a valid state: a null one is an illegal address on both backends.
///@{
/// Host only: global_randstate = xs64ss_state(seed).
void rand_seed(uint32_t seed);
/// s0 += a (wrapping; a negative a subtracts), then one step: how the fills split a state off
/// for worker or GPU thread a.
VV_HD inline void rand_state_increment(int a, xs64ss_state* state);
/// One step, the output discarded.
VV_HD inline void rand_next(xs64ss_state* state);
/// The next raw 32-bit output.
VV_HD inline uint32_t randui32(xs64ss_state* state);
/// a + (16 bits of the draw) mod (b - a), the width taken with wrap-around: in [a, b) for
/// a < b. A zero width (b == a) returns a. One draw.
VV_HD inline int randint(int a, int b, xs64ss_state* state);
/// Uniform float in [0, 1], 1.0 for draws >= 0xFFFFFF80. One draw.
VV_HD inline float randf(xs64ss_state* state);
/// Uniform double in [0, 1 - 2^-32], the draw times 2^-32 exactly. One draw.
VV_HD inline double rand(xs64ss_state* state);
/// Standard normal float by Box-Muller, cosine branch, from two draws (randnf_of).
VV_HD inline float randnf(xs64ss_state* state);
/// Standard normal double by Box-Muller, cosine branch, from two draws (randn_of).
VV_HD inline double randn(xs64ss_state* state);
///@}

// ---- Definitions, inline (see vyrcusplitmix.hpp) ----------------------------------------------

namespace detail {

// The null-state convention exists only in host code: a kernel has no global_randstate, and a
// null state there is used as given (an illegal address, on a GPU as on the host backend, where
// kernels are host code and VV_IN_KERNEL() tells them apart).
VV_HD inline xs64ss_state* select_state(xs64ss_state* state) {
#ifdef __CUDA_ARCH__
  return state;
#else
  return state != nullptr || VV_IN_KERNEL() ? state : &global_randstate;
#endif
}

}  // namespace detail

VV_HD inline void rand_state_increment(int a, xs64ss_state* state) {
  xs64ss_state* s = detail::select_state(state);
  s->s0 += static_cast<uint32_t>(a);  // wraps; a negative a subtracts
  xoroshiro::xs64ss_next(s);
}

VV_HD inline void rand_next(xs64ss_state* state) { xoroshiro::xs64ss_next(detail::select_state(state)); }

VV_HD inline uint32_t randui32(xs64ss_state* state) { return xoroshiro::xs64ss_next(detail::select_state(state)); }

VV_HD inline int randint(int a, int b, xs64ss_state* state) {
  return randint_of(a, b, xoroshiro::xs64ss_next(detail::select_state(state)));
}

VV_HD inline float randf(xs64ss_state* state) { return randf_of(xoroshiro::xs64ss_next(detail::select_state(state))); }

VV_HD inline double rand(xs64ss_state* state) { return rand_of(xoroshiro::xs64ss_next(detail::select_state(state))); }

VV_HD inline float randnf(xs64ss_state* state) {
  xs64ss_state* s = detail::select_state(state);
  const uint32_t u1 = xoroshiro::xs64ss_next(s);
  const uint32_t u2 = xoroshiro::xs64ss_next(s);
  return randnf_of(u1, u2);
}

VV_HD inline double randn(xs64ss_state* state) {
  xs64ss_state* s = detail::select_state(state);
  const uint32_t u1 = xoroshiro::xs64ss_next(s);
  const uint32_t u2 = xoroshiro::xs64ss_next(s);
  return randn_of(u1, u2);
}

}  // namespace random
}  // namespace vevorez
