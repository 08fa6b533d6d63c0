// Kernels that are right, some of them unusual: every checker must let them run unreported.
#include <cstdint>

#include "checks.cuh"

__device__ int device_counter;
__constant__ float weights[4] = {1, 2, 3, 4};

// A thread's own local memory through a pointer, on a thread that meets a barrier (it runs on a
// stack of its own) and on one that does not.
__device__ int sum_of(const int* p, int n) {
  int s = 0;
  for (int i = 0; i < n; ++i) s += p[i];
  return s;
}

__global__ void local_arrays(int* out, bool with_barrier) {
  int mine[8];
  int* p = mine;
  for (int i = 0; i < 8; ++i) p[i] = static_cast<int>(threadIdx.x) + i;
  if (with_barrier) __syncthreads();
  out[blockIdx.x * blockDim.x + threadIdx.x] = sum_of(mine, 8);
}

__global__ void globals(float* out) {
  if (threadIdx.x == 0) atomicAdd(&device_counter, 1);
  out[blockIdx.x * blockDim.x + threadIdx.x] = weights[threadIdx.x % 4];
}

__global__ void write_pinned(int* host_visible) { host_visible[threadIdx.x] = static_cast<int>(threadIdx.x); }

// 1-based indexing through d - 1: a pointer outside the allocation, used only inside it.
__global__ void one_based(float* d, int n) {
  for (int i = 1; i <= n; ++i) d[i] = 1;
}

// The tree reduction with its barriers, dynamic shared memory used to its last byte.
__global__ void tree_sum(const float* in, float* out) {
  extern __shared__ float partial[];
  const unsigned t = threadIdx.x;
  partial[t] = in[blockIdx.x * blockDim.x + t];
  __syncthreads();
  for (unsigned s = blockDim.x / 2; s > 0; s /= 2) {
    if (t < s) partial[t] += partial[t + s];
    __syncthreads();
  }
  if (t == 0) out[blockIdx.x] = partial[0];
}

__global__ void warp_shuffle_sum(const float* in, float* out) {
  float v = in[threadIdx.x];
  for (int offset = 16; offset > 0; offset /= 2) v += __shfl_down_sync(0xffffffffu, v, offset);
  if (threadIdx.x == 0) out[0] = v;
}

__global__ void vector_loads(const float4* in, float4* out) {
  const float4 v = in[threadIdx.x];
  out[threadIdx.x] = make_float4(v.w, v.z, v.y, v.x);
}

__host__ __device__ int twice(const int* p) { return 2 * p[0]; }

__global__ void twice_kernel(const int* in, int* out) { out[0] = twice(in); }

cudaError_t stack_memory() {
  int* out = nullptr;
  cudaMalloc(&out, 2 * 64 * sizeof(int));
  local_arrays<<<2, 64>>>(out, false);
  local_arrays<<<2, 64>>>(out, true);
  cudaError_t e = finished();
  int got[128];
  if (e == cudaSuccess) e = cudaMemcpy(got, out, sizeof got, cudaMemcpyDeviceToHost);
  cudaFree(out);
  for (int i = 0; i < 128; ++i)
    if (e == cudaSuccess && got[i] != 8 * (i % 64) + 28) return wrong("a thread's sum of its own array");
  return e;
}

cudaError_t device_and_constant_variables() {
  float* out = nullptr;
  cudaMalloc(&out, 3 * 8 * sizeof(float));
  const int zero = 0;
  cudaMemcpyToSymbol(device_counter, &zero, sizeof zero);
  globals<<<3, 8>>>(out);
  cudaError_t e = finished();
  int counter = 0;
  if (e == cudaSuccess) e = cudaMemcpyFromSymbol(&counter, device_counter, sizeof counter);
  cudaFree(out);
  return e == cudaSuccess && counter != 3 ? wrong("the device counter") : e;
}

cudaError_t pinned_host_memory() {
  int* host = nullptr;
  cudaMallocHost(&host, 32 * sizeof(int));
  write_pinned<<<1, 32>>>(host);
  const cudaError_t e = finished();
  const bool right = host[31] == 31;
  cudaFreeHost(host);
  return e == cudaSuccess && !right ? wrong("pinned memory") : e;
}

cudaError_t shifted_pointer() {
  float* d = nullptr;
  cudaMalloc(&d, 16 * sizeof(float));
  one_based<<<1, 1>>>(d - 1, 16);
  const cudaError_t e = finished();
  cudaFree(d);
  return e;
}

cudaError_t reductions() {
  float* in = nullptr;
  float* out = nullptr;
  cudaMalloc(&in, 256 * sizeof(float));
  cudaMalloc(&out, 4 * sizeof(float));
  float ones[256];
  for (float& x : ones) x = 1;
  cudaMemcpy(in, ones, sizeof ones, cudaMemcpyHostToDevice);
  tree_sum<<<4, 64, 64 * sizeof(float)>>>(in, out);
  warp_shuffle_sum<<<1, 32>>>(in, out);
  cudaError_t e = finished();
  float got[4] = {};
  if (e == cudaSuccess) e = cudaMemcpy(got, out, sizeof got, cudaMemcpyDeviceToHost);
  cudaFree(in);
  cudaFree(out);
  if (e == cudaSuccess && (got[0] != 32 || got[1] != 64 || got[3] != 64)) return wrong("the block sums");
  return e;
}

cudaError_t vectors() {
  float4* in = nullptr;
  float4* out = nullptr;
  cudaMalloc(&in, 32 * sizeof(float4));
  cudaMalloc(&out, 32 * sizeof(float4));
  cudaMemset(in, 0, 32 * sizeof(float4));
  vector_loads<<<1, 32>>>(in, out);
  const cudaError_t e = finished();
  cudaFree(in);
  cudaFree(out);
  return e;
}

// A __host__ __device__ function reads host memory when host code calls it.
cudaError_t host_device_function() {
  const int host = 21;
  if (twice(&host) != 42) return wrong("twice on the host");
  int* in = nullptr;
  int* out = nullptr;
  cudaMalloc(&in, sizeof(int));
  cudaMalloc(&out, sizeof(int));
  cudaMemcpy(in, &host, sizeof host, cudaMemcpyHostToDevice);
  twice_kernel<<<1, 1>>>(in, out);
  cudaError_t e = finished();
  int got = 0;
  if (e == cudaSuccess) e = cudaMemcpy(&got, out, sizeof got, cudaMemcpyDeviceToHost);
  cudaFree(in);
  cudaFree(out);
  return e == cudaSuccess && got != 42 ? wrong("twice on the device") : e;
}

// case: stack_memory
// expect-error: cudaSuccess
// case: device_and_constant_variables
// expect-error: cudaSuccess
// case: pinned_host_memory
// expect-error: cudaSuccess
// case: shifted_pointer
// expect-error: cudaSuccess
// case: reductions
// expect-error: cudaSuccess
// case: vectors
// expect-error: cudaSuccess
// case: host_device_function
// expect-error: cudaSuccess
const check_case cases[] = {{"stack_memory", stack_memory},
                            {"device_and_constant_variables", device_and_constant_variables},
                            {"pinned_host_memory", pinned_host_memory},
                            {"shifted_pointer", shifted_pointer},
                            {"reductions", reductions},
                            {"vectors", vectors},
                            {"host_device_function", host_device_function}};

int main(int argc, char** argv) { return run_case(argc, argv, cases); }
