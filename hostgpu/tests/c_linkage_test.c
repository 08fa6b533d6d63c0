/* A C file calling the runtime through its C header: it compiles as C and links with hostgpu. */
#include <cuda_runtime_api.h>

int c_runtime_round_trip(int value) {
  int* device = 0;
  int back = -1;
  if (cudaSetDevice(0) != cudaSuccess) return -1;
  if (cudaMalloc((void**)&device, sizeof value) != cudaSuccess) return -2;
  if (cudaMemcpy(device, &value, sizeof value, cudaMemcpyHostToDevice) != cudaSuccess ||
      cudaMemcpy(&back, device, sizeof back, cudaMemcpyDeviceToHost) != cudaSuccess)
    back = -3;
  if (cudaFree(device) != cudaSuccess) return -4;
  return back;
}
