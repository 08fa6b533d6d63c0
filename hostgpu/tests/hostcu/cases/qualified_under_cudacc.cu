// Code written for nvcc and plain C++ compilers alike qualifies its functions only where nvcc
// defines __CUDACC__, which the host backend does not: its kernels call unqualified functions,
// which the CPU runs as well, and so do they reach host variables.
#ifdef __CUDACC__
#define HD __host__ __device__
#else
#define HD
#endif
HD inline float square(float x) { return x * x; }
HD inline double square(double x) { return x * x; }
float scale = 2.0f;
__global__ void k(float* p) { p[0] = square(p[0]) * scale + float(square(1.0)); }
// expect: __global__ void k(float* p) \n#define __CUDA_ARCH__ 750
