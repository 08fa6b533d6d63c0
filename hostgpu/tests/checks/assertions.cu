// A device assert() or __trap(): the grid ends with the assertion's text, file and line, the
// process lives on with the sticky error a GPU gives.
#undef NDEBUG  // the asserts are the subject, whatever the build type
#include <cassert>

#include "checks.cuh"

__global__ void check_positive(const int* values) {
  assert(values[threadIdx.x] > 0);  // here: failed_assert
}

__global__ void trap_in_block_one() {
  if (blockIdx.x == 1) __trap();
}

cudaError_t failed_assert() {
  int* values = nullptr;
  cudaMalloc(&values, 32 * sizeof(int));
  int host[32];
  for (int i = 0; i < 32; ++i) host[i] = i == 5 ? -1 : 1;
  cudaMemcpy(values, host, sizeof host, cudaMemcpyHostToDevice);
  check_positive<<<1, 32>>>(values);
  const cudaError_t e = finished();
  cudaFree(values);
  return e;
}

cudaError_t trap() {
  trap_in_block_one<<<2, 32>>>();
  return finished();
}

// case: failed_assert
// expect-error: cudaErrorAssert
// expect-line: assertion `values[threadIdx.x] > 0' failed
// expect-line: in thread (5, 0, 0) of block (0, 0, 0)
// case: trap
// expect-error: cudaErrorLaunchFailure
// expect-line: __trap()
// expect-line: of block (1, 0, 0)
const check_case cases[] = {{"failed_assert", failed_assert}, {"trap", trap}};

int main(int argc, char** argv) { return run_case(argc, argv, cases); }
