// expect: texture references \(texture\) is not offered by the host backend
#include <cuda_runtime.h>

texture<float, 1> samples;

__global__ void read_kf(float* out) { out[threadIdx.x] = 0.0f; }

int main() {}
