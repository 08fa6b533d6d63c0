#include "vuvuvera3/zodez_comp64.hpp"

#include <cstdio>

namespace vevorez {
namespace cmp {

void test_cucomp64_1() {
  printf("sizeof float=%ld\n", static_cast<long>(8 * sizeof(float)));
  printf("sizeof double=%ld\n", static_cast<long>(8 * sizeof(double)));
  printf("sizeof complex64=%ld\n", static_cast<long>(8 * sizeof(cucomp<float>)));
  print_self_check_values<float>();
}

}  // namespace cmp
}  // namespace vevorez
