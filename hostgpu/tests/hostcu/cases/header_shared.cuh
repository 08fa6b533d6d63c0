// A header of the user's with what hostcu rewrites: prepared as the source is.
#pragma once
#include "header_plain.cuh"
__global__ void from_header(float* p) {
  extern __shared__ float cache[];
  p[0] = cache[0] + plain_value();
}
