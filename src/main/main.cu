#include <cstdio>

#include "vuvuvera3/vuvuvera3.hpp"

// Takes no arguments and reads no input: prints the banner and runs the buffer suite, which
// writes its ndarray files into ../test_scripts/. Exits with 1 when any buffer test failed.
int main() {
  printf("VUVUVERA3: Cuda Library Tests.\n");
  return vevorez::random::vyrcurand_tests2() == vevorez::zodez_success ? 0 : 1;
}
