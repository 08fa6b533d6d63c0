// An everyday client kernel, shared by the kernel corpus test and its benchmark: a grid-stride
// sum per thread, then a shared-memory tree reduction per block with one __syncthreads per
// halving step. Blocks of kTreeSumThreads threads; block b's sum lands in block_sums[b].
#pragma once

#include "vuvuvera3/vuvuvera3.hpp"

constexpr int kTreeSumThreads = 256;

template <class In, class Sum>
__global__ void tree_sum_kf(const In* in, int n, Sum* block_sums) {
  __shared__ Sum part[kTreeSumThreads];
  const int t = threadIdx.x;
  Sum s = 0;
  for (long long i = blockIdx.x * (long long)blockDim.x + t; i < n; i += (long long)blockDim.x * gridDim.x) s += in[i];
  part[t] = s;
  __syncthreads();
  for (int half = blockDim.x / 2; half > 0; half /= 2) {
    if (t < half) part[t] += part[t + half];
    __syncthreads();
  }
  if (t == 0) block_sums[blockIdx.x] = part[0];
}
