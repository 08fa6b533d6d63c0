// The host's normal deviates, out of line so that every caller, whatever its own compiler flags
// (fused multiply-adds in a kernel body, say), gets the bits of this file's flags: the same as the
// vector fills' (see the header).
#include "vyrcurandom1_normal.hpp"

#include "vuvuvera3/vyrcurandom1.hpp"

namespace vevorez {
namespace random {
namespace detail {

__attribute__((noinline)) float host_randnf_of(uint32_t u1, uint32_t u2) {
  const float angle = randf_of(u2) * two_pif;  // in float, as the draw defines it
  return static_cast<float>(
      normal_math::box_muller<normal_math::accuracy::float_result>(double(randf_of(u1)), double(angle)));
}

__attribute__((noinline)) double host_randn_of(uint32_t u1, uint32_t u2) {
  return normal_math::box_muller<normal_math::accuracy::double_result>(rand_of(u1), rand_of(u2) * two_pi);
}

}  // namespace detail
}  // namespace random
}  // namespace vevorez
