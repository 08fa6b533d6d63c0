// Kernels with the faults scripts/check-device-code.sh must find in a fill: one keeps an array in
// local memory, one calls a function of its own. Built by scripts/check-device-code-plants.sh,
// only to be refused; no other program uses them.
__device__ __noinline__ float planted_helper(float x) { return x * 3.0f + 1.0f; }

__global__ void dbuff_planted_local_kf(float* out, int n, int pick) {
  float table[256];  // filled and read at indices known only at run time: it lives in local memory
  for (int i = 0; i < n; ++i) table[(i * pick) & 255] = out[i];
  out[threadIdx.x] = table[(pick + threadIdx.x) & 255];
}

__global__ void dbuff_planted_call_kf(float* out) { out[threadIdx.x] = planted_helper(out[threadIdx.x]); }

int main() { return 0; }
