// Device code in a header, as CUDA programs share it between their files: a kernel that takes its
// working space from the launch's dynamic shared memory, and a device function with a static
// shared tile of its own.
#pragma once

// Reverses each block's stretch of in into out, through dynamic shared memory.
__global__ void reverse_blocks(const int* in, int* out) {
  extern __shared__ int stage[];
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  stage[threadIdx.x] = in[i];
  __syncthreads();
  out[i] = stage[blockDim.x - 1 - threadIdx.x];
}

// The sum of v over the calling block of at most 256 threads, in every thread.
__device__ int block_total(int v) {
  __shared__ int partial[256];
  partial[threadIdx.x] = v;
  __syncthreads();
  int total = 0;
  for (unsigned t = 0; t < blockDim.x; ++t) total += partial[t];
  __syncthreads();
  return total;
}

// Which side of nvcc's compilation the caller's code is: 1 in device code, 0 in host code.
__host__ __device__ inline int compiled_side() {
#ifdef __CUDA_ARCH__
  return 1;
#else
  return 0;
#endif
}
