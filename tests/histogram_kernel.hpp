// An everyday client kernel, shared by the kernel corpus test and its benchmark: a histogram of
// values in [0, kHistogramBins) with shared-memory atomics per block, whose bins are then added to
// the grid's with device-memory atomics.
#pragma once

#include "vuvuvera3/vuvuvera3.hpp"

constexpr int kHistogramBins = 64;

template <class Bin>
__global__ void histogram_kf(const int* in, int n, Bin* bins) {
  __shared__ Bin local[kHistogramBins];
  for (int b = threadIdx.x; b < kHistogramBins; b += blockDim.x) local[b] = 0;
  __syncthreads();
  for (long long i = blockIdx.x * (long long)blockDim.x + threadIdx.x; i < n; i += (long long)blockDim.x * gridDim.x)
    atomicAdd(&local[in[i]], Bin(1));
  __syncthreads();
  for (int b = threadIdx.x; b < kHistogramBins; b += blockDim.x) atomicAdd(&bins[b], local[b]);
}
