// malloc and free in device code are the device heap's, whose blocks are device memory; in host
// code, and a function of the user's own by those names, they stay as written.
#include <cstdlib>
namespace mine {
__device__ void* malloc(size_t bytes, int tag);
}
__global__ void k(int** out) {
  int* p = static_cast<int*>(malloc(4 * sizeof(int)));
  float* q = static_cast<float*>(std::malloc(sizeof(float)));
  free(q);
  out[0] = p;
  std::free(mine::malloc(8, 1));
}
__device__ void release(int* p) { ::free(p); }
__host__ __device__ void* either(size_t n) {
#ifdef __CUDA_ARCH__
  return malloc(n);
#else
  return malloc(n + 1);
#endif
}
void host() { free(malloc(16)); }
// expect: int* p = static_cast<int*>(::hostgpu::device_malloc(4 * sizeof(int)));\n  float* q =
// static_cast<float*>(::hostgpu::device_malloc(sizeof(float)));\n  ::hostgpu::device_free(q); expect:
// ::hostgpu::device_free(mine::malloc(8, 1)); expect: #line 14 "@FILE@"\n{ ::hostgpu::device_free(p); } expect: void
// host() { free(malloc(16)); } expect: #ifdef __CUDA_ARCH__\n  return ::hostgpu::device_malloc(n);\n#else\n  return
// malloc(n + 1);
