// Fills a GPU buffer with uniform floats and reduces it on the GPU: the mean of 2^24 uniform
// draws lies close to 1/2, their minimum close to 0 and their maximum close to 1.
#include <cstdio>

#include "vuvuvera3/vuvuvera3.hpp"

int main() {
  const int n = 1 << 24;
  float* d = nullptr;
  if (cudaMalloc(reinterpret_cast<void**>(&d), n * sizeof(float)) != cudaSuccess) {
    printf("no device memory\n");
    return 1;
  }
  vevorez::random::xoroshiro::xs64ss_state state(2024u);
  vevorez::random::dbuff_randf(d, n, &state);
  const float sum = vevorez::dbuff_sum(d, n);
  float lo = 0, hi = 0;
  vevorez::dbuff_minmax(d, n, &lo, &hi);
  cudaFree(d);
  const double mean = sum / n;
  printf("mean %.6f  min %.3g  max %.6f\n", mean, lo, hi);
  const bool plausible = mean > 0.499 && mean < 0.501 && lo < 1e-4f && hi > 0.9999f;
  printf("%s\n", plausible ? "ok" : "unexpected statistics");
  return plausible ? 0 : 1;
}
