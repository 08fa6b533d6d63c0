// expect: managed memory \(cudaDevAttrManagedMemory\) is not offered by the host backend
#include <cuda_runtime.h>

int main() {
  int managed = 0;
  return cudaDeviceGetAttribute(&managed, cudaDevAttrManagedMemory, 0);
}
