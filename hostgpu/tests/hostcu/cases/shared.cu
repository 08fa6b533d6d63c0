// Shared memory: dynamic arrays in functions and at namespace scope become the launch's dynamic
// shared memory, static shared variables in functions references to the block's copy; nvcc's
// unroll hints go, other pragmas stay.
// clang-format off
namespace outer {
extern __shared__ __align__(16) float staged[];
__shared__ int at_namespace_scope;
}
template <class T, int N>
__global__ void k(T* p) {
  extern __shared__ unsigned char bytes[];
  __shared__ T tile[N][N + 1];
  __shared__ __align__(16) float a[3],
      *b;
  volatile __shared__ int flag;
  __shared__ void (*handler)(int);
  p[0] = T(bytes[0]) + tile[0][0] + a[0] + *b + T(flag) + T(handler != nullptr) + T(outer::staged[0]);
#pragma unroll
  for (int i = 1; i < N; ++i) p[i] = p[i - 1];
  #  pragma  unroll 2
  for (int i = 1; i < N; ++i) p[i] += p[i - 1];
#pragma GCC diagnostic push
#pragma GCC diagnostic pop
  static_assert(__LINE__ == 24, "the rewritten declarations keep every line in its place");
}
template __global__ void k<float, 4>(float*);
// expect: ::hostgpu::dynamic_shared<float> staged;
// expect: __shared__ int at_namespace_scope;
// expect: unsigned char* const bytes = static_cast<unsigned char*>(::hostgpu::dynamic_shared_memory());
// expect: __shared__ T vv_hostcu_shared_tile[N][N + 1]; static thread_local auto& tile = ::hostgpu::static_shared(vv_hostcu_shared_tile, __alignof__(vv_hostcu_shared_tile), "tile");
// expect: __shared__ __align__(16) float vv_hostcu_shared_a[3],\n      *vv_hostcu_shared_b; static thread_local auto& a = ::hostgpu::static_shared(vv_hostcu_shared_a, __alignof__(vv_hostcu_shared_a), "a"); static thread_local auto& b = ::hostgpu::static_shared(vv_hostcu_shared_b, __alignof__(vv_hostcu_shared_b), "b");
// expect: volatile __shared__ int vv_hostcu_shared_flag; static thread_local auto& flag
// expect: __shared__ void (*vv_hostcu_shared_handler)(int); static thread_local auto& handler
// expect: #pragma GCC diagnostic push
// expect-not: pragma unroll
// expect-not: pragma  unroll
