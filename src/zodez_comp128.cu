#include "vuvuvera3/zodez_comp128.hpp"

#include <complex>
#include <cstdio>

namespace vevorez {
namespace cmp {

void test_cucomp128_1() {
  printf("sizeof float=%ld\n", static_cast<long>(8 * sizeof(float)));
  printf("sizeof double=%ld\n", static_cast<long>(8 * sizeof(double)));
  printf("sizeof complex=%ld\n", static_cast<long>(8 * sizeof(std::complex<double>)));
  printf("sizeof cucomp128=%ld\n", static_cast<long>(8 * sizeof(cucomp128)));
  print_self_check_values<double>();
}

}  // namespace cmp
}  // namespace vevorez
