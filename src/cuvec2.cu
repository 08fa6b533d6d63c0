#include "vuvuvera3/cuvec2.hpp"

namespace vevorez {

void test_cuvec2_1() {}

}  // namespace vevorez
