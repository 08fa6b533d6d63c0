#pragma once
#define VV_CONSTANTS_ONLY
#include "vuvuvera3/vuvuvera3.hpp"
#undef VV_CONSTANTS_ONLY

namespace vevorez {
namespace random {
namespace xoroshiro {

// State of xoroshiro64** (32-bit outputs): the state type of the whole draw API. Host and device
// share this layout; state tables cross the bus as raw memory.
struct xs64ss_state {
  uint32_t s0;
  uint32_t s1;
  VV_HD xs64ss_state() : s0(0), s1(0) {}
  VV_HD explicit xs64ss_state(uint32_t seed);  // splitmix32 expansion of the seed
  VV_HD xs64ss_state(uint32_t a, uint32_t b) : s0(a), s1(b) {}
};

// State of the 128-bit generator (64-bit outputs), with the same three constructor forms.
struct xs128pp_state {
  uint64_t s0;
  uint64_t s1;
  VV_HD xs128pp_state() : s0(0), s1(0) {}
  VV_HD explicit xs128pp_state(uint64_t seed);  // splitmix64 expansion of the seed
  VV_HD xs128pp_state(uint64_t a, uint64_t b) : s0(a), s1(b) {}
};

// Public shared states for callers that want one; all zero until seeded. Host memory only.
extern xs64ss_state xs64ss_globalstate;
extern xs128pp_state xs128pp_globalstate;

// One xoroshiro64** step: returns the output of the current state and steps it.
VV_HD uint32_t xs64ss_next(xs64ss_state* state);
void xs64ss_seed(uint32_t seed);
// Advances the state by any number of steps at once, as that many xs64ss_next calls would (the
// outputs are not produced). The step is linear over GF(2): the state k steps ahead is x^k reduced
// modulo the step's characteristic polynomial, evaluated at the step. Costs about as much as a
// few hundred steps, whatever k is; use it to split one stream into contiguous sub-streams.
VV_HD void xs64ss_jump(xs64ss_state* state, uint64_t steps);
// The two halves of xs64ss_jump, for splitting a stream into many sub-streams of one length: the
// polynomial of a step count (the costly half, about 6 microseconds on a current CPU), and the
// jump by such a polynomial (about as much as 64 steps).
VV_HD uint64_t xs64ss_jump_polynomial(uint64_t steps);
VV_HD void xs64ss_jump_by(xs64ss_state* state, uint64_t polynomial);

VV_HD uint64_t xs128pp_rotl(uint64_t x, int k);
// One step of the 128-bit generator (xoroshiro128+ with a = 24, b = 16, c = 37, plus output).
VV_HD uint64_t xs128pp_next(xs128pp_state* state);
// Advances the state by 2^64 steps.
VV_HD void xs128pp_jump(xs128pp_state* state);
void xs128pp_seed(uint64_t seed);

}  // namespace xoroshiro
}  // namespace random
}  // namespace vevorez
