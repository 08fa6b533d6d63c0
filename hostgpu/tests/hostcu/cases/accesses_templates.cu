// Accesses in templates, where the syntax tells their use, in lambdas, shared variables, volatile
// ones, a launch's configuration, and functions of both sides.
// clang-format off
template <class T>
__device__ void swap_like(T& a, T& b) {
  const T kept = a;
  a = b;
  b = kept;
}

template <class T>
__device__ void accumulate(T* to, const T& from, T scale) {
  to[0] += from * scale;
  to[1] = to[0];
  swap_like(to[2], *to);
  T& last = to[3];
  last = T(to[4]);
  (++to[5]);
}

struct xy {
  float x, y;
  __device__ float size() const { return x; }
};
template <class V>
__device__ void first_of(V* v) {
  v[0].x = v[1].y;
  v->x = v[2].size();
}

template <class T, int N>
__global__ void tiled(T* p, const int* order) {
  __shared__ T tile[N];
  extern __shared__ T staged[];
  tile[threadIdx.x] = p[order[threadIdx.x]];
  staged[threadIdx.x] = tile[N - 1 - threadIdx.x];
  auto twice = [&](int k) { return tile[k] + staged[k]; };
  p[threadIdx.x] = twice(0);
  const T* whole = reinterpret_cast<const T*>(tile) + static_cast<int>(static_cast<const T*>(staged)[0]);
  (void)whole;
}

__global__ void child(int* p) { p[threadIdx.x] = 1; }
__host__ __device__ void parent(int* p, const int* sizes) {
#ifndef __CUDA_ARCH__
  child<<<sizes[sizes[0]], sizes[1]>>>(p);
#endif
}

__device__ void wait_for(volatile int* flag) {
  while (flag[0] == 0) {
  }
  __shared__ volatile int seen;
  seen = *flag;
}

constexpr __device__ int second(const int* p) { return p[1]; }
constexpr int table[] = {1, 2, 3};
static_assert(second(table) == 2, "a constexpr device function stays a constant expression");

__host__ __device__ int both(const int* p) {
#ifdef __CUDA_ARCH__
  return p[0];
#else
  return p[1];
#endif
}
__host__ __device__ int either(const int* p) { return p[2]; }
template __global__ void tiled<float, 32>(float*, const int*);
template __device__ void accumulate<float>(float*, const float&, float);
template __device__ void first_of<xy>(xy*);
// expect: const T kept = ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(a, __FILE__, __LINE__);\n  ::hostgpu::checked_access<::hostgpu::detail::access_kind::write>(a, __FILE__, __LINE__) = ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(b, __FILE__, __LINE__);\n  ::hostgpu::checked_access<::hostgpu::detail::access_kind::write>(b, __FILE__, __LINE__) = kept;
// expect: {\n  ::hostgpu::checked_access<::hostgpu::detail::access_kind::update>(to[0], __FILE__, __LINE__) += ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(from, __FILE__, __LINE__) * scale;
// expect: ::hostgpu::checked_access<::hostgpu::detail::access_kind::write>(to[1], __FILE__, __LINE__) = ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(to[0], __FILE__, __LINE__);
// expect: swap_like(::hostgpu::checked_access<::hostgpu::detail::access_kind::touch>(to[2], __FILE__, __LINE__), ::hostgpu::checked_access<::hostgpu::detail::access_kind::touch>(*to, __FILE__, __LINE__));
// expect: T& last = to[3];\n  ::hostgpu::checked_access<::hostgpu::detail::access_kind::write>(last, __FILE__, __LINE__) = T(::hostgpu::checked_access<::hostgpu::detail::access_kind::touch>(to[4], __FILE__, __LINE__));
// expect: (++::hostgpu::checked_access<::hostgpu::detail::access_kind::update>(to[5], __FILE__, __LINE__));
// expect: ::hostgpu::checked_access<::hostgpu::detail::access_kind::write>(tile[threadIdx.x], __FILE__, __LINE__) = ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(p[::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(order[threadIdx.x], __FILE__, __LINE__)], __FILE__, __LINE__);
// expect: ::hostgpu::checked_access<::hostgpu::detail::access_kind::write>(staged[threadIdx.x], __FILE__, __LINE__) = ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(tile[N - 1 - threadIdx.x], __FILE__, __LINE__);
// expect: auto twice = [&](int k) { return ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(tile[k], __FILE__, __LINE__) + ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(staged[k], __FILE__, __LINE__); };
// expect: ::hostgpu::launch_compiled(reinterpret_cast<const void*>(static_cast<void (*)(int *)>(&child)), "child", [&](const auto&... vv_hostcu_arguments) { child(vv_hostcu_arguments...); }, [&](const auto&... vv_hostcu_arguments) { vv_hostcu_block_child(vv_hostcu_arguments...); },  ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(sizes[::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(sizes[0], __FILE__, __LINE__)], __FILE__, __LINE__), ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(sizes[1], __FILE__, __LINE__))(p);
// expect: const T* whole = reinterpret_cast<const T*>(tile) + static_cast<int>(::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(static_cast<const T*>(staged)[0], __FILE__, __LINE__));
// expect: ::hostgpu::checked_access<::hostgpu::detail::access_kind::touch>(v[0], __FILE__, __LINE__).x = ::hostgpu::checked_access<::hostgpu::detail::access_kind::touch>(v[1], __FILE__, __LINE__).y;\n  v->x = v[2].size();
// expect: while (::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(flag[0], __FILE__, __LINE__) == 0) {
// expect: ::hostgpu::checked_access<::hostgpu::detail::access_kind::write>(seen, __FILE__, __LINE__) = ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(*flag, __FILE__, __LINE__);
// expect: { return ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(p[1], __FILE__, __LINE__); }
// expect: return ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(p[0], __FILE__, __LINE__);\n#else\n  return p[1];
// expect: #else\n  return ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(p[1], __FILE__, __LINE__);
// expect: __host__ __device__ int either(const int* p) { return ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(p[2], __FILE__, __LINE__); }
