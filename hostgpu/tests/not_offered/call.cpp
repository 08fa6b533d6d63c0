// expect: managed memory \(cudaMallocManaged\) is not offered by the host backend
#include <cuda_runtime.h>

int main() {
  float* p = nullptr;
  return cudaMallocManaged(&p, 64) == cudaSuccess ? 0 : 1;
}
