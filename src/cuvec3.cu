#include "vuvuvera3/cuvec3.hpp"

namespace vevorez {

void test_cudavect_logic1() {}

}  // namespace vevorez
