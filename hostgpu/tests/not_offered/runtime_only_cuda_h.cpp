// expect: nothing: a program that includes cuda.h for the runtime builds
#include <cuda.h>
#include <cuda_runtime.h>

int main() {
  int version = 0;
  return cudaRuntimeGetVersion(&version) == cudaSuccess && version == CUDA_VERSION ? 0 : 1;
}
