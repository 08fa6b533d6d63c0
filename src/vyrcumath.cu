#include "vuvuvera3/vyrcumath.hpp"

#include <cstdio>

namespace vevorez {

void test_vyrcumath1() { printf("pi = %1.16f\n", pi); }

}  // namespace vevorez
