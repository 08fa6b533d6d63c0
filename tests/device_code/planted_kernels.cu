// Kernels with the faults scripts/check-device-code.sh must find: a fill that keeps an array in
// local memory, one that calls a function of its own, and a sum written as a plain strided loop,
// which keeps only the loads the compiler's unrolling issues in flight. Built by
// scripts/check-device-code-plants.sh, only to be refused; no other program uses them.
__device__ __noinline__ float planted_helper(float x) { return x * 3.0f + 1.0f; }

__global__ void dbuff_planted_local_kf(float* out, int n, int pick) {
  float table[256];  // filled and read at indices known only at run time: it lives in local memory
  for (int i = 0; i < n; ++i) table[(i * pick) & 255] = out[i];
  out[threadIdx.x] = table[(pick + threadIdx.x) & 255];
}

__global__ void dbuff_planted_call_kf(float* out) { out[threadIdx.x] = planted_helper(out[threadIdx.x]); }

namespace vevorez {
template <class T>
__global__ void dbuff_sum_kf(T* buf, int N, T* partial_sums) {
  const long long I = (long long)blockIdx.x * blockDim.x + threadIdx.x;
  const long long S = (long long)blockDim.x * gridDim.x;
  T sum = T(0);
  for (long long i = I; i < N; i += S) sum += buf[i];
  partial_sums[I] = sum;
}
template __global__ void dbuff_sum_kf<float>(float*, int, float*);
}  // namespace vevorez

int main() { return 0; }
