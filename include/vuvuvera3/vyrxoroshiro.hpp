/// @file
/// The generators: xoroshiro64** (32-bit outputs, the draw API's) with jumps of any length, and
/// the 128-bit generator. Host and device, inline, on both backends, but for the seeding
/// functions and global states, which are host only.
#pragma once
#include "vuvuvera3/config.hpp"

#include "vuvuvera3/vyrcusplitmix.hpp"

namespace vevorez {
namespace random {
namespace xoroshiro {

/// State of xoroshiro64** (32-bit outputs): the state type of the whole draw API. Host and device
/// share this layout; state tables cross the bus as raw memory.
struct xs64ss_state {
  uint32_t s0;  ///< First state word.
  uint32_t s1;  ///< Second state word.
  /// The all-zero state, a fixed point of the step: seed it before drawing.
  VV_HD xs64ss_state() : s0(0), s1(0) {}
  /// The splitmix32 expansion of the seed: the second and third outputs of a counter at seed.
  VV_HD explicit xs64ss_state(uint32_t seed);
  /// The state words as given.
  VV_HD xs64ss_state(uint32_t a, uint32_t b) : s0(a), s1(b) {}
};

/// State of the 128-bit generator (64-bit outputs), with the same three constructor forms.
struct xs128pp_state {
  uint64_t s0;  ///< First state word.
  uint64_t s1;  ///< Second state word.
  /// The all-zero state, a fixed point of the step: seed it before drawing.
  VV_HD xs128pp_state() : s0(0), s1(0) {}
  /// The splitmix64 expansion of the seed: the second and third outputs of a counter at seed.
  VV_HD explicit xs128pp_state(uint64_t seed);
  /// The state words as given.
  VV_HD xs128pp_state(uint64_t a, uint64_t b) : s0(a), s1(b) {}
};

///@{
/// States are equal when both words are.
VV_HD inline bool operator==(const xs64ss_state& a, const xs64ss_state& b) { return a.s0 == b.s0 && a.s1 == b.s1; }
VV_HD inline bool operator!=(const xs64ss_state& a, const xs64ss_state& b) { return !(a == b); }
VV_HD inline bool operator==(const xs128pp_state& a, const xs128pp_state& b) { return a.s0 == b.s0 && a.s1 == b.s1; }
VV_HD inline bool operator!=(const xs128pp_state& a, const xs128pp_state& b) { return !(a == b); }
///@}

///@{
/// Public shared states for callers that want one; all zero until seeded. Host memory only.
extern xs64ss_state xs64ss_globalstate;
extern xs128pp_state xs128pp_globalstate;
///@}

/// One xoroshiro64** step: returns the output of the current state and steps it.
VV_HD inline uint32_t xs64ss_next(xs64ss_state* state);
/// Host only: xs64ss_globalstate = xs64ss_state(seed).
void xs64ss_seed(uint32_t seed);
/// Advances the state by any number of steps at once, as that many xs64ss_next calls would (the
/// outputs are not produced). The step is linear over GF(2): the state k steps ahead is x^k reduced
/// modulo the step's characteristic polynomial, evaluated at the step. Costs about as much as a
/// few hundred steps, whatever k is; use it to split one stream into contiguous sub-streams.
VV_HD inline void xs64ss_jump(xs64ss_state* state, uint64_t steps);
///@{
/// The two halves of xs64ss_jump, for splitting a stream into many sub-streams of one length: the
/// polynomial of a step count (the costly half, about 6 microseconds on a current CPU), and the
/// jump by such a polynomial (about as much as 64 steps).
VV_HD inline uint64_t xs64ss_jump_polynomial(uint64_t steps);
VV_HD inline void xs64ss_jump_by(xs64ss_state* state, uint64_t polynomial);
///@}

/// x rotated left by k bits, 0 <= k < 64.
VV_HD inline uint64_t xs128pp_rotl(uint64_t x, int k);
/// One step of the 128-bit generator (xoroshiro128+ with a = 24, b = 16, c = 37, plus output).
VV_HD inline uint64_t xs128pp_next(xs128pp_state* state);
/// Advances the state by 2^64 steps.
VV_HD inline void xs128pp_jump(xs128pp_state* state);
/// Host only: xs128pp_globalstate = xs128pp_state(seed).
void xs128pp_seed(uint64_t seed);

// ---- Definitions, inline (see vyrcusplitmix.hpp) ----------------------------------------------

namespace detail {
// The one definition of the xoroshiro64** step, over any type with 32-bit lanes: uint32_t here
// and in kernels, a GNU vector of lanes in the CPU fills, which step many sub-streams side by
// side with these same lines. Writes the output of the state (s0, s1) and steps it. Vectors go
// by pointer only: a vector passed or returned by value would change the calling convention
// between the plain and the AVX2 code that share this template.
template <class U>
VV_HD inline void xs64ss_step(U* s0, U* s1, U* output) {
  const U a = *s0;
  const U b = *s1 ^ a;
  const U m = a * 0x9E3779BBu;
  *output = ((m << 5) | (m >> 27)) * 5u;  // rotl(a * 0x9E3779BB, 5) * 5
  *s0 = ((a << 26) | (a >> 6)) ^ b ^ (b << 9);
  *s1 = (b << 13) | (b >> 19);
}
}  // namespace detail

VV_HD inline xs64ss_state::xs64ss_state(uint32_t seed) {
  uint32_t c = seed;
  splitmix32_next(&c);  // the first mixed value is never used
  s0 = splitmix32_next(&c);
  s1 = splitmix32_next(&c);
}

VV_HD inline uint32_t xs64ss_next(xs64ss_state* state) {
  uint32_t output;
  detail::xs64ss_step(&state->s0, &state->s1, &output);
  return output;
}

namespace detail {

// The characteristic polynomial of the xoroshiro64** step over GF(2): x^64 plus these terms (bit j
// is the coefficient of x^j). It is primitive, which gives the generator its period 2^64 - 1.
constexpr uint64_t xs64ss_charpoly_low = 0x053BE9DA6E2286C1ull;

// a * b modulo the characteristic polynomial, for polynomials of degree below 64.
VV_HD inline uint64_t polymulmod(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  for (int i = 63; i >= 0; --i) {
    const uint64_t carry = r >> 63;
    r <<= 1;
    if (carry) r ^= xs64ss_charpoly_low;
    if ((b >> i) & 1u) r ^= a;
  }
  return r;
}

}  // namespace detail

VV_HD inline uint64_t xs64ss_jump_polynomial(uint64_t steps) {
  // x^steps modulo the characteristic polynomial, by square and multiply.
  uint64_t r = 1, base = 2;
  for (uint64_t k = steps; k != 0; k >>= 1) {
    if (k & 1u) r = detail::polymulmod(r, base);
    base = detail::polymulmod(base, base);
  }
  return r;
}

VV_HD inline void xs64ss_jump_by(xs64ss_state* state, uint64_t polynomial) {
  // The step T satisfies its characteristic polynomial, so T^steps = r(T) for r = x^steps mod it.
  uint32_t a0 = 0, a1 = 0;
  xs64ss_state s = *state;
  for (int j = 0; j < 64; ++j) {
    if ((polynomial >> j) & 1u) {
      a0 ^= s.s0;
      a1 ^= s.s1;
    }
    xs64ss_next(&s);
  }
  state->s0 = a0;
  state->s1 = a1;
}

VV_HD inline void xs64ss_jump(xs64ss_state* state, uint64_t steps) {
  xs64ss_jump_by(state, xs64ss_jump_polynomial(steps));
}

VV_HD inline xs128pp_state::xs128pp_state(uint64_t seed) {
  uint64_t c = seed;
  splitmix64_next(&c);
  s0 = splitmix64_nextint(&c);
  s1 = splitmix64_nextint(&c);
}

VV_HD inline uint64_t xs128pp_rotl(uint64_t x, int k) {
  // k = 0 must not shift by 64, which is undefined.
  return k == 0 ? x : (x << k) | (x >> (64 - k));
}

VV_HD inline uint64_t xs128pp_next(xs128pp_state* state) {
  const uint64_t a = state->s0;
  uint64_t b = state->s1;
  const uint64_t result = a + b;
  b ^= a;
  state->s0 = xs128pp_rotl(a, 24) ^ b ^ (b << 16);
  state->s1 = xs128pp_rotl(b, 37);
  return result;
}

VV_HD inline void xs128pp_jump(xs128pp_state* state) {
  uint64_t t0 = 0, t1 = 0;
  // The jump polynomial, in the order it is applied: a local array, which device code may index.
  const uint64_t words[2] = {0xDF900294D8F554A5ull, 0x170865DF4B3201FCull};
  for (int w = 0; w < 2; ++w) {
    for (int i = 0; i < 64; ++i) {
      if (words[w] & (uint64_t(1) << i)) {
        t0 ^= state->s0;
        t1 ^= state->s1;
      }
      xs128pp_next(state);
    }
  }
  state->s0 = t0;
  state->s1 = t1;
}

}  // namespace xoroshiro
}  // namespace random
}  // namespace vevorez
