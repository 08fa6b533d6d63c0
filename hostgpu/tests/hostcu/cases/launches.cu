// Launches as users write them: the kernel called as a function, its configuration as written,
// and the one function the launch reaches named by address, for the limits set for it.
// clang-format off
template <class T, int N>
__global__ void k(T* p, int n = N) { p[0] = T(n); }
namespace ns {
__global__ void kernel(float* p) { p[0] = 1; }
}
template <class T, int N>
struct vec { T v[N]; };
template <class V>
__global__ void by_type(V* p) { p->v[0] = 0; }
inline int blocks_for(const char* s) { return s[0] == '>' ? 1 : 2; }

void run(float* p, vec<int, 2>* v) {
  k<float, 4><<<dim3(2, 1),
                dim3(32), 16>>>(p);
  static_assert(__LINE__ == 18, "a launch over two lines keeps the lines after it");
  ns::kernel<<<1, 1, 0, nullptr>>>(p);
  by_type<vec<int, 2>><<<1, 1>>>(v);
  ns::kernel<<<blocks_for(">>>"), 1>>>(p);
}
// expect: ::hostgpu::launch_compiled(reinterpret_cast<const void*>(static_cast<void (*)(float *, int)>(&k<float, 4>)), "k<float, 4>", [&](const auto&... vv_hostcu_arguments) { k<float, 4>(vv_hostcu_arguments...); }, [&](const auto&... vv_hostcu_arguments) { vv_hostcu_block_k<float, 4>(vv_hostcu_arguments...); }, dim3(2, 1),\n                dim3(32), 16)(p);
// expect: ::hostgpu::launch_compiled(reinterpret_cast<const void*>(static_cast<void (*)(float *)>(&ns::kernel)), "ns::kernel", [&](const auto&... vv_hostcu_arguments) { ns::kernel(vv_hostcu_arguments...); }, [&](const auto&... vv_hostcu_arguments) { ns::vv_hostcu_block_kernel(vv_hostcu_arguments...); }, 1, 1, 0, nullptr)(p);
// expect: ::hostgpu::launch_compiled(reinterpret_cast<const void*>(static_cast<void (*)(vec<int, 2> *)>(&by_type<vec<int, 2>>)), "by_type<vec<int, 2>>", [&](const auto&... vv_hostcu_arguments) { by_type<vec<int, 2>>(vv_hostcu_arguments...); }, [&](const auto&... vv_hostcu_arguments) { vv_hostcu_block_by_type<vec<int, 2>>(vv_hostcu_arguments...); }, 1, 1)(v);
// expect: ::hostgpu::launch_compiled(reinterpret_cast<const void*>(static_cast<void (*)(float *)>(&ns::kernel)), "ns::kernel", [&](const auto&... vv_hostcu_arguments) { ns::kernel(vv_hostcu_arguments...); }, [&](const auto&... vv_hostcu_arguments) { ns::vv_hostcu_block_kernel(vv_hostcu_arguments...); }, blocks_for(">>>"), 1)(p);
// expect-not: <<<1
