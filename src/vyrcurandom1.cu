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

VV_HD float randf(xs64ss_state* state) {
  const uint32_t u = xoroshiro::xs64ss_next(select_state(state));
  return static_cast<float>(u) * 2.3283064365386963e-10f;  // 2^-32, the float 0x2F800000
}

VV_HD double rand(xs64ss_state* state) {
  const uint32_t u = xoroshiro::xs64ss_next(select_state(state));
  return static_cast<double>(u) * 2.3283064365386963e-10;  // 2^-32, exact
}

VV_HD float randnf(xs64ss_state* state) {
  xs64ss_state* s = select_state(state);
  const float u1 = randf(s);
  const float u2 = randf(s);
  const float r = sqrtf(logf(u1) * -2.0f);
  return cosf(u2 * 6.2831855f) * r;
}

VV_HD double randn(xs64ss_state* state) {
  xs64ss_state* s = select_state(state);
  const double u1 = rand(s);
  const double u2 = rand(s);
  const double r = sqrt(log(u1) * -2.0);
  return cos(u2 * 6.283185307179587) * r;
}

}  // namespace random
}  // namespace vevorez
