#include <cstdio>

#include "vuvuvera3/vuvuvera3.hpp"

// Takes no arguments and reads no input: prints the banner and runs the buffer suite, which
// writes its ndarray files into ../test_scripts/.
int main() {
  printf("VUVUVERA3: Cuda Library Tests.\n");
  vevorez::random::vyrcurand_tests2();
  return 0;
}
