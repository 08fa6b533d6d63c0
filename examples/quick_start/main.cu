// The README's quick start, built and run against the installed package by the install check.
#include <cstdio>
#include <vector>

#include "vuvuvera3/vuvuvera3.hpp"

using namespace vevorez;          // constants, status codes, reductions, vectors
using namespace vevorez::random;  // draws and fills
using vevorez::random::xoroshiro::xs64ss_state;

// Every GPU thread seeds a state of its own and writes one draw.
__global__ void noise_kf(float* out, int n, uint32_t seed) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  xs64ss_state s(seed + uint32_t(i));
  out[i] = randf(&s);
}

int main() {
  const int n = 1 << 20;
  xs64ss_state state(42u);  // seed it: a default-constructed state draws only zeros
  std::vector<float> host(n);
  if (hbuff_randf(host.data(), n, &state) != zodez_success) return 1;  // on CPU worker threads
  float* d = nullptr;
  if (cudaMalloc(reinterpret_cast<void**>(&d), n * sizeof(float)) != cudaSuccess) return 1;
  cudaMemcpy(d, host.data(), n * sizeof(float), cudaMemcpyHostToDevice);
  printf("mean of the CPU fill: %.4f\n", dbuff_sum(d, n) / n);
  noise_kf<<<(n + 255) / 256, 256>>>(d, n, 7u);  // on CPU threads on the host backend
  cudaDeviceSynchronize();
  if (cuda_errortrap("noise_kf")) return 1;  // prints the runtime's error, if any
  printf("mean of the kernel's draws: %.4f\n", dbuff_sum(d, n) / n);
  cudaFree(d);
  return 0;
}
