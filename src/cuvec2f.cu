#include "vuvuvera3/cuvec2f.hpp"

namespace vevorez {

void test_cuvec2f_1() {}

}  // namespace vevorez
