// expect: texture fetches \(tex1Dfetch\) is not offered by the host backend
#include <cuda_runtime.h>

__global__ void fetch_kf(float* out, int texture) { out[threadIdx.x] = tex1Dfetch<float>(texture, int(threadIdx.x)); }

int main() {}
