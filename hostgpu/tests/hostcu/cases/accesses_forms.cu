// Forms whose wrapping must keep the code's meaning and its tokens: operators written against the
// access, constant expressions, decltype(auto), structured bindings, init-captures, anonymous
// members, copies of *this, a range-for over a shared array, conditions that declare a reference.
// clang-format off
constexpr int table[] = {1, 2, 3};
struct pair_of { int a, b; };
struct tagged {
  union { int i; float f; };
  __device__ pair_of twin() const { pair_of copy = *whole(); return copy; }
  __device__ const pair_of* whole() const { return nullptr; }
};
struct holder {
  int value;
  __device__ decltype(auto) get() const { return value; }
  __device__ holder copied() const { return *this; }
};

__device__ int forms(bool c, int x, int* p, tagged* t, pair_of* pairs) {
  int sum = c?x:*p;
  sum += x%*p;
  sum += x<*p;
  constexpr int third = table[2];
  switch (x) {
    case table[0]:
      sum += third;
      break;
    default:
      break;
  }
  auto [first, second] = pairs[0];
  auto later = [v = p[1]] { return v; };
  decltype(auto) kept = t->i;
  sum += (p[2], p[3]);
  (c ? p[4] : pairs->b) = x;
  if (int& r = p[6]) r = 0;
  while (int& r = p[7]) {
    r = 0;
  }
  __shared__ int seen[4];
  for (int v : seen) sum += v;
  return sum + first + second + later() + kept + t->f;
}
static_assert(std::is_same<decltype(std::declval<holder>().get()), int>::value && std::is_same<decltype(std::declval<int*>()[0]), int&>::value, "decltype(auto) deduces the member's type, not a reference");
// expect: int sum = c?x: ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(*p, __FILE__, __LINE__);
// expect: sum += x% ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(*p, __FILE__, __LINE__);
// expect: sum += x< ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(*p, __FILE__, __LINE__);
// expect: constexpr int third = ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(table[2], __FILE__, __LINE__);
// expect: case ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(table[0], __FILE__, __LINE__):
// expect: auto [first, second] = ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(pairs[0], __FILE__, __LINE__);
// expect: auto later = [v = ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(p[1], __FILE__, __LINE__)] { return v; };
// expect: decltype(auto) kept = t->i;
// expect: { return value; }
// expect: pair_of copy = ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(*whole(), __FILE__, __LINE__);
// expect: { return ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(*this, __FILE__, __LINE__); }
// expect: sum += (p[2], ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(p[3], __FILE__, __LINE__));
// expect: (c ? ::hostgpu::checked_access<::hostgpu::detail::access_kind::write>(p[4], __FILE__, __LINE__) : ::hostgpu::checked_access<::hostgpu::detail::access_kind::write>(pairs->b, __FILE__, __LINE__)) = x;
// expect: if (int& r = p[6]) ::hostgpu::checked_access<::hostgpu::detail::access_kind::write>(r, __FILE__, __LINE__) = 0;
// expect: while (int& r = p[7]) {\n    ::hostgpu::checked_access<::hostgpu::detail::access_kind::write>(r, __FILE__, __LINE__) = 0;
// expect: for (int v : seen)
// expect: ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(t->f, __FILE__, __LINE__);
