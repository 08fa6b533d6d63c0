#include "vuvuvera3/vyrcurandom1.hpp"

#include <cmath>

namespace vevorez {
namespace random {

xs64ss_state global_randstate(0u);

namespace {

// The null-state convention exists only on the host: device code has no global_randstate, and a
// kernel always passes its thread-local state.
VV_HD inline xs64ss_state* select_state(xs64ss_state* state) {
#ifdef __CUDA_ARCH__
  return state;
#else
  return state != nullptr ? state : &global_randstate;
#endif
}

}  // namespace

void rand_seed(uint32_t seed) { global_randstate = xs64ss_state(seed); }

VV_HD void rand_state_increment(int a, xs64ss_state* state) {
  xs64ss_state* s = select_state(state);
  s->s0 += static_cast<uint32_t>(a);  // wraps; a negative a subtracts
  xoroshiro::xs64ss_next(s);
}

VV_HD void rand_next(xs64ss_state* state) { xoroshiro::xs64ss_next(select_state(state)); }

VV_HD uint32_t randui32(xs64ss_state* state) { return xoroshiro::xs64ss_next(select_state(state)); }

VV_HD int randint(int a, int b, xs64ss_state* state) {
  const uint32_t u = xoroshiro::xs64ss_next(select_state(state));
  const int v = static_cast<int>((u >> 1) & 0xFFFFu);
  const int width = static_cast<int>(static_cast<uint32_t>(b) - static_cast<uint32_t>(a));
  if (width == 0) return a;  // an empty range would divide by zero
  return a + v % width;
}

VV_HD float randf(xs64ss_state* state) { return randf_of(xoroshiro::xs64ss_next(select_state(state))); }

VV_HD double rand(xs64ss_state* state) { return rand_of(xoroshiro::xs64ss_next(select_state(state))); }

VV_HD float randnf(xs64ss_state* state) {
  xs64ss_state* s = select_state(state);
  const uint32_t u1 = xoroshiro::xs64ss_next(s);
  const uint32_t u2 = xoroshiro::xs64ss_next(s);
  return randnf_of(u1, u2);
}

VV_HD double randn(xs64ss_state* state) {
  xs64ss_state* s = select_state(state);
  const uint32_t u1 = xoroshiro::xs64ss_next(s);
  const uint32_t u2 = xoroshiro::xs64ss_next(s);
  return randn_of(u1, u2);
}

}  // namespace random
}  // namespace vevorez
