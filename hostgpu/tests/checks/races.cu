// Shared memory that two threads of a block reach with nothing ordering them: what a GPU's race
// checker reports, and the orderings it accepts.
#include "checks.cuh"

__global__ void read_neighbour_without_barrier(int* out) {
  __shared__ int values[64];
  values[threadIdx.x] = static_cast<int>(threadIdx.x);  // here: write_then_read
  out[threadIdx.x] = values[(threadIdx.x + 1) % 64];
}

__global__ void everyone_writes_one(int* out) {
  __shared__ int last;
  last = static_cast<int>(threadIdx.x);  // here: write_write
  __syncthreads();
  if (threadIdx.x == 0) out[0] = last;
}

// The last steps of the tree reduction as older teaching code writes them: the lanes of one warp
// assumed to step together, with volatile instead of __syncwarp.
__global__ void warp_synchronous_sum(const float* in, float* out) {
  __shared__ float partial[64];
  const unsigned t = threadIdx.x;
  partial[t] = in[t];
  __syncthreads();
  if (t < 32) {
    volatile float* p = partial;
    p[t] += p[t + 32];
    p[t] += p[t + 16];
    p[t] += p[t + 8];
    p[t] += p[t + 4];
    p[t] += p[t + 2];
    p[t] += p[t + 1];
  }
  if (t == 0) out[0] = partial[0];
}

__global__ void dynamic_shared_race(int* out) {
  extern __shared__ int scratch[];
  scratch[0] = static_cast<int>(threadIdx.x);
  out[threadIdx.x] = scratch[0];
}

// The same reductions written right: a barrier, __syncwarp, atomics.
__global__ void read_neighbour_after_barrier(int* out) {
  __shared__ int values[64];
  values[threadIdx.x] = static_cast<int>(threadIdx.x);
  __syncthreads();
  out[threadIdx.x] = values[(threadIdx.x + 1) % 64];
}

__global__ void warp_sum_with_syncwarp(const float* in, float* out) {
  __shared__ float partial[64];
  const unsigned t = threadIdx.x;
  partial[t] = in[t];
  __syncthreads();
  if (t < 32) {
    float v = partial[t] + partial[t + 32];
    for (int offset = 16; offset > 0; offset /= 2) {
      partial[t] = v;
      __syncwarp();
      v += partial[t + offset];
      __syncwarp();
    }
    if (t == 0) out[0] = v;
  }
}

__global__ void count_atomically(int* out) {
  __shared__ int count;
  if (threadIdx.x == 0) count = 0;
  __syncthreads();
  atomicAdd(&count, 1);
  __syncthreads();
  if (threadIdx.x == 0) out[blockIdx.x] = count;
}

template <class Kernel>
cudaError_t run_ints(Kernel kernel, unsigned threads, size_t shared) {
  int* out = nullptr;
  cudaMalloc(&out, 64 * sizeof(int));
  kernel<<<1, threads, shared>>>(out);
  const cudaError_t e = finished();
  cudaFree(out);
  return e;
}

template <class Kernel>
cudaError_t run_sum(Kernel kernel, float* result) {
  float* in = nullptr;
  float* out = nullptr;
  cudaMalloc(&in, 64 * sizeof(float));
  cudaMalloc(&out, sizeof(float));
  float ones[64];
  for (float& x : ones) x = 1;
  cudaMemcpy(in, ones, sizeof ones, cudaMemcpyHostToDevice);
  kernel<<<1, 64>>>(in, out);
  cudaError_t e = finished();
  if (e == cudaSuccess) e = cudaMemcpy(result, out, sizeof(float), cudaMemcpyDeviceToHost);
  cudaFree(in);
  cudaFree(out);
  return e;
}

cudaError_t write_then_read() { return run_ints(read_neighbour_without_barrier, 64, 0); }
cudaError_t write_write() { return run_ints(everyone_writes_one, 64, 0); }
cudaError_t dynamic_shared() { return run_ints(dynamic_shared_race, 64, sizeof(int)); }
cudaError_t warp_synchronous() {
  float sum = 0;
  return run_sum(warp_synchronous_sum, &sum);
}
cudaError_t barrier_between() { return run_ints(read_neighbour_after_barrier, 64, 0); }
cudaError_t syncwarp_between() {
  float sum = 0;
  const cudaError_t e = run_sum(warp_sum_with_syncwarp, &sum);
  return e == cudaSuccess && sum != 64 ? wrong("the warp's sum") : e;
}
cudaError_t atomics() {
  int* out = nullptr;
  cudaMalloc(&out, 3 * sizeof(int));
  count_atomically<<<3, 256>>>(out);
  cudaError_t e = finished();
  int counts[3] = {};
  if (e == cudaSuccess) e = cudaMemcpy(counts, out, sizeof counts, cudaMemcpyDeviceToHost);
  cudaFree(out);
  for (int c : counts)
    if (e == cudaSuccess && c != 256) return wrong("a block's count");
  return e;
}

// Races are reported, not fatal: the grid computes on and the process fails at exit (status 4).
// case: write_then_read
// expect-error: cudaSuccess
// expect-status: 4
// expect-line: race
// expect-line: values
// case: write_write
// expect-error: cudaSuccess
// expect-status: 4
// expect-line: race
// expect-line: last
// case: dynamic_shared
// expect-error: cudaSuccess
// expect-status: 4
// expect-line: race
// expect-line: dynamic shared memory
// case: warp_synchronous
// expect-error: cudaSuccess
// expect-status: 4
// expect-line: race
// expect-line: partial
// case: barrier_between
// expect-error: cudaSuccess
// case: syncwarp_between
// expect-error: cudaSuccess
// case: atomics
// expect-error: cudaSuccess
const check_case cases[] = {{"write_then_read", write_then_read},
                            {"write_write", write_write},
                            {"dynamic_shared", dynamic_shared},
                            {"warp_synchronous", warp_synchronous},
                            {"barrier_between", barrier_between},
                            {"syncwarp_between", syncwarp_between},
                            {"atomics", atomics}};

int main(int argc, char** argv) { return run_case(argc, argv, cases); }
