// clock() in device code reads the device's clock, which counts at the clockRate the device
// reports; in host code it stays the C library's.
__global__ void k(long long* out) {
  const clock_t start = clock();
  out[0] = clock() - start + clock64();
}
__host__ __device__ long long either() {
#ifdef __CUDA_ARCH__
  return clock();
#else
  return clock();
#endif
}
long long host() { return clock() + either(); }
// expect: const clock_t start = ::hostgpu::device_clock();\n  ::hostgpu::checked_access<
// expect: >(out[0], __FILE__, __LINE__) = ::hostgpu::device_clock() - start + clock64();
// expect: long long host() { return clock() + either(); }
// expect: #define __CUDA_ARCH__ 750\n#line 7 "@FILE@"\n{\n#ifdef __CUDA_ARCH__\n  return ::hostgpu::device_clock();
