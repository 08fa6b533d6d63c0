// What is no load or store of memory that guarded mode checks stays as written: addresses,
// unevaluated operands, the thread's own arrays, bit-fields, accesses spelled in a macro, a
// lambda's capture list, namespace-scope shared variables, host code.
// clang-format off
#define FIRST(p) p[0]
#define STORE(p, v) (p[1] = v)
struct bits { unsigned low : 4; unsigned high : 4; int whole; };
__shared__ int shared_at_namespace_scope[4];
__global__ void left(int* p, bits* b, int n) {
  int* at = &p[n];
  const unsigned long size = sizeof(p[n]) + alignof(decltype(p[n]));
  const bool quiet = noexcept(p[n]);
  int local[4] = {};
  local[n & 3] = n;
  int grid[2][2] = {};
  grid[1][n & 1] = local[1];
  struct { int v[2]; } pair = {};
  pair.v[n & 1] = 1;
  b->low = 1;
  b[1].high = b->low;
  const int spelled = FIRST(p) + STORE(p, 3);
  int& whole = b->whole;
  auto add = [at, &whole, n](int v) { return v + n + at[0] + whole; };
  shared_at_namespace_scope[n & 3] = add(1);
  (void)size;
  (void)quiet;
  (void)spelled;
  (void)grid;
  (void)pair;
}
int on_the_host(int* p) { return p[0] + *p; }
// expect: int* at = &p[n];
// expect: sizeof(p[n]) + alignof(decltype(p[n]));
// expect: noexcept(p[n]);
// expect: local[n & 3] = n;
// expect: grid[1][n & 1] = local[1];
// expect: pair.v[n & 1] = 1;
// expect: b->low = 1;\n  b[1].high = b->low;
// expect: const int spelled = FIRST(p) + STORE(p, 3);
// expect: int& whole = b->whole;
// expect: auto add = [at, &whole, n](int v) { return v + n + ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(at[0], __FILE__, __LINE__) + ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(whole, __FILE__, __LINE__); };
// expect: shared_at_namespace_scope[n & 3] = add(1);
// expect: int on_the_host(int* p) { return p[0] + *p; }
