// The LCG steps and draws are inline in their header.
#include "vuvuvera3/vyrcurandlcg.hpp"

namespace vevorez {
namespace random {
namespace lcg {

void test_dprg32() {}
void test_dprg64() {}

}  // namespace lcg
}  // namespace random
}  // namespace vevorez
