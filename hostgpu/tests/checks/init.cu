// Memory read before anything wrote it: shared memory since the block started, a device
// allocation since it was made.
#include <cmath>

#include "checks.cuh"

__global__ void sum_unwritten_shared(float* out) {
  __shared__ float partial[32];
  if (threadIdx.x > 0) partial[threadIdx.x] = 1;
  __syncthreads();
  if (threadIdx.x == 0) {
    float s = 0;
    for (int i = 0; i < 32; ++i) s += partial[i];  // here: shared_before_write
    out[0] = s;
  }
}

__global__ void scale(const float* in, float* out, float by) {
  out[threadIdx.x] = by * in[threadIdx.x];  // here: device_never_written
}

__global__ void fill(float* p, float value) { p[threadIdx.x] = value; }

// A block's shared memory holds nothing of the block before it: what the first block wrote is not
// there for the second.
__global__ void carry_between_blocks(int* out) {
  __shared__ int carried;
  if (blockIdx.x == 0) carried = 5;
  __syncthreads();
  out[blockIdx.x] = carried;  // here: shared_of_an_earlier_block
}

cudaError_t shared_before_write() {
  float* out = nullptr;
  cudaMalloc(&out, sizeof(float));
  sum_unwritten_shared<<<1, 32>>>(out);
  cudaError_t e = finished();
  float s = 0;
  if (e == cudaSuccess) e = cudaMemcpy(&s, out, sizeof s, cudaMemcpyDeviceToHost);
  cudaFree(out);
  // The unwritten element holds the uninitialised pattern, a NaN as a float, as on a GPU it holds
  // whatever was there: never the 0 that would make the sum look right.
  return e == cudaSuccess && !std::isnan(s) ? wrong("the sum of a NaN") : e;
}

cudaError_t shared_of_an_earlier_block() {
  int* out = nullptr;
  cudaMalloc(&out, 2 * sizeof(int));
  carry_between_blocks<<<2, 1>>>(out);
  const cudaError_t e = finished();
  cudaFree(out);
  return e;
}

cudaError_t device_never_written() {
  float* in = nullptr;
  float* out = nullptr;
  cudaMalloc(&in, 32 * sizeof(float));
  cudaMalloc(&out, 32 * sizeof(float));
  scale<<<1, 32>>>(in, out, 2);
  const cudaError_t e = finished();
  cudaFree(in);
  cudaFree(out);
  return e;
}

// Written by a copy, a memset, an earlier kernel: nothing to report.
cudaError_t device_written_first() {
  float* a = nullptr;
  float* b = nullptr;
  cudaMalloc(&a, 32 * sizeof(float));
  cudaMalloc(&b, 32 * sizeof(float));
  float host[32] = {};
  cudaMemcpy(a, host, sizeof host, cudaMemcpyHostToDevice);
  scale<<<1, 32>>>(a, b, 2);
  cudaMemset(a, 0, sizeof host);
  scale<<<1, 32>>>(a, b, 2);
  fill<<<1, 32>>>(a, 3);
  scale<<<1, 32>>>(a, b, 2);
  cudaMemcpy(a, b, sizeof host, cudaMemcpyDeviceToDevice);
  scale<<<1, 32>>>(a, b, 2);
  const cudaError_t e = finished();
  cudaFree(a);
  cudaFree(b);
  return e;
}

// case: shared_before_write
// expect-error: cudaSuccess
// expect-status: 4
// expect-line: uninitialised
// case: shared_of_an_earlier_block
// expect-error: cudaSuccess
// expect-status: 4
// expect-line: uninitialised
// case: device_never_written
// expect-error: cudaSuccess
// expect-status: 4
// expect-line: uninitialised
// expect-line: of device allocation
// case: device_written_first
// expect-error: cudaSuccess
const check_case cases[] = {{"shared_before_write", shared_before_write},
                            {"shared_of_an_earlier_block", shared_of_an_earlier_block},
                            {"device_never_written", device_never_written},
                            {"device_written_first", device_written_first}};

int main(int argc, char** argv) { return run_case(argc, argv, cases); }
