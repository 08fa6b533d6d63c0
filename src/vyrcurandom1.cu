// The draws are inline in their header; here is the global state and its seeding.
#include "vuvuvera3/vyrcurandom1.hpp"

namespace vevorez {
namespace random {

xs64ss_state global_randstate(0u);

void rand_seed(uint32_t seed) { global_randstate = xs64ss_state(seed); }

}  // namespace random
}  // namespace vevorez
