// expect: a kernel given as void\* \(the C interface.s form\) is not offered by the host backend
#include <cuda_runtime.h>

__global__ void k(int* p) { p[0] = 1; }

int main() {
  int* p = nullptr;
  void* args[] = {&p};
  return cudaLaunchKernel(reinterpret_cast<const void*>(k), dim3(1), dim3(1), args, 0, nullptr);
}
