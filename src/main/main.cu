#include <cstdio>

#include "vuvuvera3/vuvuvera3.hpp"

int main() {
  printf("VUVUVERA3: Cuda Library Tests.\n");
  return 0;
}
