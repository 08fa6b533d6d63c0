#include "vuvuvera3/cuvec3f.hpp"

namespace vevorez {

void test_cudavectf_logic1() {}

}  // namespace vevorez
