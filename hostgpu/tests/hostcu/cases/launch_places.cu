// Launches wherever host code stands: in a template whose kernel depends on its parameter (which
// cannot name the function it reaches before it is instantiated), in a lambda, in a member
// function, and as a macro's argument.
// clang-format off
template <class T>
__global__ void fill(T* p, T v) { p[threadIdx.x] = v; }
template <class T>
void run(T* p) { fill<T><<<1, 32>>>(p, T(1)); }
struct runner {
  float* p;
  void go() { fill<<<1, 32>>>(p, 2.0f); }
};
#define CHECKED(call) do { call; if (cudaGetLastError() != cudaSuccess) return 1; } while (0)
int all(float* p) {
  auto launch = [&](int n) { fill<<<1, n>>>(p, 3.0f); };
  launch(32);
  run(p);
  runner{p}.go();
  CHECKED((fill<<<1, 32>>>(p, 4.0f)));
  return 0;
}
// expect: void run(T* p) { ::hostgpu::launch_call("fill<T>", [&](const auto&... vv_hostcu_arguments) { fill<T>(vv_hostcu_arguments...); }, 1, 32)(p, T(1)); }
// expect: void go() { ::hostgpu::launch_compiled(reinterpret_cast<const void*>(static_cast<void (*)(float *, float)>(&fill)), "fill", [&](const auto&... vv_hostcu_arguments) { fill(vv_hostcu_arguments...); }, [&](const auto&... vv_hostcu_arguments) { vv_hostcu_block_fill(vv_hostcu_arguments...); }, 1, 32)(p, 2.0f); }
// expect: auto launch = [&](int n) { ::hostgpu::launch_compiled(reinterpret_cast<const void*>(static_cast<void (*)(float *, float)>(&fill)), "fill", [&](const auto&... vv_hostcu_arguments) { fill(vv_hostcu_arguments...); }, [&](const auto&... vv_hostcu_arguments) { vv_hostcu_block_fill(vv_hostcu_arguments...); }, 1, n)(p, 3.0f); };
// expect: CHECKED((::hostgpu::launch_compiled(reinterpret_cast<const void*>(static_cast<void (*)(float *, float)>(&fill)), "fill", [&](const auto&... vv_hostcu_arguments) { fill(vv_hostcu_arguments...); }, [&](const auto&... vv_hostcu_arguments) { vv_hostcu_block_fill(vv_hostcu_arguments...); }, 1, 32)(p, 4.0f)));
