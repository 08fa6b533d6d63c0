// Loads and stores where a GPU's memory checker stops a kernel, and where it lets it run.
#include <cstdint>
#include <cstdlib>

#include "checks.cuh"

__global__ void store_one(int* p) { *p = 1; }  // here: host_stack host_heap

template <class T>
__global__ void load_into(const T* from, T* to) {
  to[threadIdx.x] = from[threadIdx.x];  // here: host_heap_template
}

__global__ void store_at(char* p, long long offset) {
  p[offset] = 1;  // here: past_end_far
}

__global__ void load_at(const char* p, long long offset, char* out) {
  out[0] = p[offset];  // here: past_end_near freed
}

__device__ int element(const int* p, int i) {
  return p[i];  // here: in_device_function
}

__global__ void sum_through_helper(const int* p, int* out) { out[0] = element(p, 0) + element(p, 1); }

__global__ void dynamic_shared_read_past_end(int* out) {
  extern __shared__ int bytes_100[];
  out[0] = bytes_100[25];  // here: dynamic_shared_past_end
}

__global__ void static_shared_past_end(int* out) {
  __shared__ int tile[64];
  tile[threadIdx.x] = 0;
  __syncthreads();
  out[threadIdx.x] = tile[threadIdx.x + 1];  // here: static_shared_past_end
}

__global__ void store_misaligned_int(char* p) {
  int* q = reinterpret_cast<int*>(p + 1);
  *q = 7;  // here: misaligned_int
}

__global__ void load_misaligned_shared_double(double* out) {
  __shared__ double pair[2];
  pair[0] = 1;
  pair[1] = 2;
  const double* q = reinterpret_cast<const double*>(reinterpret_cast<const char*>(pair) + 4);
  out[0] = *q;  // here: misaligned_shared_double
}

__global__ void add_atomically(int* p) { atomicAdd(p, 1); }

struct particle {
  float x, v;
};

__global__ void move_particles(particle* p, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i <= n) p[i].x += p[i].v;  // here: struct_member_past_end
}

cudaError_t host_stack() {
  int on_the_stack = 0;
  store_one<<<1, 1>>>(&on_the_stack);
  return finished();
}

cudaError_t host_heap() {
  int* heap = static_cast<int*>(std::malloc(sizeof(int)));
  store_one<<<1, 1>>>(heap);
  const cudaError_t e = finished();
  std::free(heap);
  return e;
}

cudaError_t host_heap_template() {
  float* from = static_cast<float*>(std::malloc(32 * sizeof(float)));
  float* to = nullptr;
  cudaMalloc(&to, 32 * sizeof(float));
  load_into<<<1, 32>>>(from, to);
  const cudaError_t e = finished();
  cudaFree(to);
  std::free(from);
  return e;
}

cudaError_t past_end_far() {
  char* p = nullptr;
  cudaMalloc(&p, 4000);
  store_at<<<1, 1>>>(p, 4000 + 8192);
  const cudaError_t e = finished();
  cudaFree(p);
  return e;
}

cudaError_t past_end_near() {
  char* p = nullptr;
  char* out = nullptr;
  cudaMalloc(&p, 4000);
  cudaMalloc(&out, 1);
  cudaMemset(p, 0, 4000);
  load_at<<<1, 1>>>(p, 4000, out);
  const cudaError_t e = finished();
  cudaFree(p);
  cudaFree(out);
  return e;
}

cudaError_t freed() {
  char* p = nullptr;
  char* out = nullptr;
  cudaMalloc(&p, 64);
  cudaMalloc(&out, 1);
  cudaFree(p);
  load_at<<<1, 1>>>(p, 16, out);
  const cudaError_t e = finished();
  cudaFree(out);
  return e;
}

cudaError_t in_device_function() {
  int* out = nullptr;
  cudaMalloc(&out, sizeof(int));
  int host[2] = {1, 2};
  sum_through_helper<<<1, 1>>>(host, out);
  const cudaError_t e = finished();
  cudaFree(out);
  return e;
}

cudaError_t dynamic_shared_past_end() {
  int* out = nullptr;
  cudaMalloc(&out, sizeof(int));
  dynamic_shared_read_past_end<<<1, 1, 100>>>(out);
  const cudaError_t e = finished();
  cudaFree(out);
  return e;
}

cudaError_t static_shared_past_end() {
  int* out = nullptr;
  cudaMalloc(&out, 64 * sizeof(int));
  static_shared_past_end<<<1, 64>>>(out);
  const cudaError_t e = finished();
  cudaFree(out);
  return e;
}

cudaError_t misaligned_int() {
  char* p = nullptr;
  cudaMalloc(&p, 16);
  store_misaligned_int<<<1, 1>>>(p);
  const cudaError_t e = finished();
  cudaFree(p);
  return e;
}

cudaError_t misaligned_shared_double() {
  double* out = nullptr;
  cudaMalloc(&out, sizeof(double));
  load_misaligned_shared_double<<<1, 1>>>(out);
  const cudaError_t e = finished();
  cudaFree(out);
  return e;
}

cudaError_t atomic_on_host_memory() {
  int counter = 0;
  add_atomically<<<1, 4>>>(&counter);
  return finished();
}

cudaError_t struct_member_past_end() {
  particle* p = nullptr;
  const int n = 256;
  cudaMalloc(&p, n * sizeof(particle));
  cudaMemset(p, 0, n * sizeof(particle));
  move_particles<<<3, 128>>>(p, n);
  const cudaError_t e = finished();
  cudaFree(p);
  return e;
}

// case: host_stack
// expect-error: cudaErrorIllegalAddress
// expect-line: kernel store_one made an illegal access at 0x
// expect-line: host memory
// case: host_heap
// expect-error: cudaErrorIllegalAddress
// expect-line: host memory
// case: host_heap_template
// expect-error: cudaErrorIllegalAddress
// expect-line: host memory
// case: past_end_far
// expect-error: cudaErrorIllegalAddress
// expect-line: offset 12192 of device allocation
// case: past_end_near
// expect-error: cudaErrorIllegalAddress
// expect-line: offset 4000 of device allocation
// case: freed
// expect-error: cudaErrorIllegalAddress
// expect-line: freed allocation
// case: in_device_function
// expect-error: cudaErrorIllegalAddress
// expect-line: host memory
// case: dynamic_shared_past_end
// expect-error: cudaErrorIllegalAddress
// expect-line: the 100 bytes of dynamic shared memory
// case: static_shared_past_end
// expect-error: cudaErrorIllegalAddress
// expect-line: shared variable tile
// case: misaligned_int
// expect-error: cudaErrorMisalignedAddress
// expect-line: misaligned
// case: misaligned_shared_double
// expect-error: cudaErrorMisalignedAddress
// expect-line: misaligned
// case: atomic_on_host_memory
// expect-error: cudaErrorIllegalAddress
// expect-line: host memory
// case: struct_member_past_end
// expect-error: cudaErrorIllegalAddress
// expect-line: of device allocation
const check_case cases[] = {{"host_stack", host_stack},
                            {"host_heap", host_heap},
                            {"host_heap_template", host_heap_template},
                            {"past_end_far", past_end_far},
                            {"past_end_near", past_end_near},
                            {"freed", freed},
                            {"in_device_function", in_device_function},
                            {"dynamic_shared_past_end", dynamic_shared_past_end},
                            {"static_shared_past_end", static_shared_past_end},
                            {"misaligned_int", misaligned_int},
                            {"misaligned_shared_double", misaligned_shared_double},
                            {"atomic_on_host_memory", atomic_on_host_memory},
                            {"struct_member_past_end", struct_member_past_end}};

int main(int argc, char** argv) { return run_case(argc, argv, cases); }
