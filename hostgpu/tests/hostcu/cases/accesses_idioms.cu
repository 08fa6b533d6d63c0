// CUDA's usual idioms with their accesses wrapped, still compiling as they did: atomics, warp
// shuffles, vector loads, nested members, pointers to arrays and to pointers, references, calls
// of host functions.
// clang-format off
#include <cstdio>
struct inner { float c[3]; };
struct outer { inner b[2]; int count; };
struct indexed {
  int data[4];
  __device__ int& operator[](int i) { return data[i]; }
};

void on_the_host(float, float&);

__global__ void idioms(float* p, float (*rows)[4], int** pp, outer* o, indexed* s, const float* __restrict__ in) {
  const int i = threadIdx.x;
  atomicAdd(&p[i], in[i]);
  const float v = __shfl_down_sync(0xffffffffu, p[i], 1);
  const float4 four = reinterpret_cast<const float4*>(in)[i];
  p[i] = four.x + v + __ldg(&in[i]);
  o->b[1].c[2] = rows[i][3] + **pp;
  const outer& whole = o[1];
  o->count = whole.count + __syncthreads_count(p[i] > 0.0f);
  (*s)[2] = s->data[1];
  auto& same = o->b;
  same[0].c[0] = 1.0f;
  __shared__ float tile[32];
  auto& t = tile;
  t[i] = make_float2(p[0], p[1]).y;
  printf("%f ", p[i]);
  on_the_host(p[i], p[i + 1]);
}
// expect: atomicAdd(&p[i], ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(in[i], __FILE__, __LINE__));
// expect: __shfl_down_sync(0xffffffffu, ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(p[i], __FILE__, __LINE__), 1);
// expect: const float4 four = ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(reinterpret_cast<const float4*>(in)[i], __FILE__, __LINE__);
// expect: __ldg(&in[i]);
// expect: ::hostgpu::checked_access<::hostgpu::detail::access_kind::write>(o->b[1].c[2], __FILE__, __LINE__) = ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(rows[i][3], __FILE__, __LINE__) + ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(*::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(*pp, __FILE__, __LINE__), __FILE__, __LINE__);
// expect: const outer& whole = o[1];
// expect: ::hostgpu::checked_access<::hostgpu::detail::access_kind::write>(o->count, __FILE__, __LINE__) = ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(whole.count, __FILE__, __LINE__)
// expect: (*s)[2] = ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(s->data[1], __FILE__, __LINE__);
// expect: ::hostgpu::checked_access<::hostgpu::detail::access_kind::write>(same[0].c[0], __FILE__, __LINE__) = 1.0f;
// expect: ::hostgpu::checked_access<::hostgpu::detail::access_kind::write>(t[i], __FILE__, __LINE__) = make_float2(::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(p[0], __FILE__, __LINE__), ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(p[1], __FILE__, __LINE__)).y;
// expect: printf("%f ", ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(p[i], __FILE__, __LINE__));
// expect: on_the_host(::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(p[i], __FILE__, __LINE__), ::hostgpu::checked_access<::hostgpu::detail::access_kind::touch>(p[i + 1], __FILE__, __LINE__));
