// Input of the hostcu test: every construct it rewrites, and the places it must leave alone. Its
// layout is part of the test (a launch over two lines).
// clang-format off
#include "beside.cuh"
#define LAUNCH_TEXT "k<<<1, 1>>>(x)"
/* a block comment with k<<<1, 1>>>(x) */
const char* raw = R"delim(k<<<1, 1>>>(x))delim";
const char quote = '"';
namespace outer {
extern __shared__ __align__(16) float staged[];
__shared__ int at_namespace_scope;
}
template <class T, int N>
__global__ void k(T* p, int n = N) {
  extern __shared__ unsigned char bytes[];
  __shared__ T tile[N][N + 1];
  __shared__ __align__(16) float a[3],
      *b;
  volatile __shared__ int flag;
  __shared__ void (*handler)(int);
  p[0] = T(bytes[0]) + T(n) + tile[0][0] + a[0] + *b + T(flag) + T(handler != nullptr);
#pragma unroll
  for (int i = 1; i < N; ++i) p[i] = p[i - 1];
  #  pragma  unroll 2
  for (int i = 1; i < N; ++i) p[i] += p[i - 1];
#pragma unrolled_by_nobody
}
void run(float* p) {
  k<float, 4><<<dim3(2, 1),
                dim3(32), 16>>>(p);
  int after_the_launch = __LINE__;
  (void)after_the_launch;
  ns::kernel<<<1, 1, 0, nullptr>>>(p);
}
