// The kernel whose barriers the benchmarks count and time: rounds of an add and a __syncthreads.
#pragma once

#include "vuvuvera3/vuvuvera3.hpp"

__global__ void barriers_kf(int rounds, int* sink) {
  int x = 0;
  for (int r = 0; r < rounds; ++r) {
    x += r;
    __syncthreads();
  }
  if (x == -1) *sink = x;
}
