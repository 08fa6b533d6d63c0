// expect: texture objects \(cudaTextureObject_t\) is not offered by the host backend
#include <cuda_runtime.h>

float read(cudaTextureObject_t texture);

int main() {
  cudaTextureObject_t texture;
  (void)texture;
}
