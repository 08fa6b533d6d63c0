// __CUDA_ARCH__ as nvcc's passes see it: defined in device functions and kernels, undefined in host
// code, and both views of a host-device function that tests it.
// clang-format off
__device__ int version() { return __CUDA_ARCH__; }
__global__ void k(int* p) {
#if __CUDA_ARCH__ >= 700
  p[0] = version();
#endif
}
__host__ __device__ int side() {
#ifdef __CUDA_ARCH__
  return 1;
#else
  return 0;
#endif
}
__host__ __device__ constexpr int twice(int x) {
#ifdef __CUDA_ARCH__
  return x + x;
#else
  return 2 * x;
#endif
}
static_assert(twice(1) == 2, "a host-device function's host view in constant evaluation");
int host_only() {
#ifdef __CUDA_ARCH__
  return -1;
#else
  return 0;
#endif
}
static_assert(__LINE__ == 32, "lines stay in place around device bodies");
// expect: __device__ int version() \n#define __CUDA_ARCH__ 750\n#line 4 "@FILE@"\n{ return __CUDA_ARCH__; }\n#undef __CUDA_ARCH__\n#line 4 "@FILE@"
// expect: __host__ __device__ int side() { if (::hostgpu::device_view())\n#define __CUDA_ARCH__ 750\n#line 10 "@FILE@"\n{
// expect: __host__ __device__ constexpr int twice(int x) { if (::hostgpu::device_view())
// expect: int host_only() {\n#ifdef __CUDA_ARCH__
