// Every load and store of device code passes through hostgpu::checked_access, with what it does
// with the memory and where it is written; host code is left as it is.
// clang-format off
struct cell {
  int value;
  float weight[2];
  unsigned flags : 3;
};

__device__ int twice(int& r, const cell* c) {
  r += c->value;
  return r * 2;
}

__global__ void saxpy(int n, float a, const float* x, float* y) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) y[i] = a * x[i] + y[i];
}

__global__ void kinds(int* p, const int* index, cell* cells, int** rows) {
  p[index[0]] = p[1];
  p[2] += 1;
  ++p[3];
  p[4]--;
  *p = rows[1][2];
  cells->weight[1] = cells[1].value;
  cells[2].flags = 1;
  p[5] = twice(p[6], &cells[0]);
  p[7] = rows[2][
      index[1]];
  static_assert(__LINE__ == 31, "the wrapped lines keep their numbers");
}

struct counter {
  int hits;
  __device__ void hit() { ++hits; }
};

__device__ void copies(cell* cells, counter* c) {
  cells[0] = cells[1];
  const cell copy = cells[2];
  c->hit();
  (void)copy;
}
void host(int* p) { p[0] = p[1]; }
// expect: ::hostgpu::checked_kernel();\n  const int i
// expect: if (i < n) ::hostgpu::checked_access<::hostgpu::detail::access_kind::write>(y[i], __FILE__, __LINE__) = a * ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(x[i], __FILE__, __LINE__) + ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(y[i], __FILE__, __LINE__);
// expect: { ::hostgpu::checked_kernel();\n  ::hostgpu::checked_access<::hostgpu::detail::access_kind::write>(p[::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(index[0], __FILE__, __LINE__)], __FILE__, __LINE__) = ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(p[1], __FILE__, __LINE__);
// expect: ::hostgpu::checked_access<::hostgpu::detail::access_kind::update>(p[2], __FILE__, __LINE__) += 1;
// expect: ++::hostgpu::checked_access<::hostgpu::detail::access_kind::update>(p[3], __FILE__, __LINE__);
// expect: ::hostgpu::checked_access<::hostgpu::detail::access_kind::update>(p[4], __FILE__, __LINE__)--;
// expect: ::hostgpu::checked_access<::hostgpu::detail::access_kind::write>(*p, __FILE__, __LINE__) = ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(rows[1], __FILE__, __LINE__)[2], __FILE__, __LINE__);
// expect: ::hostgpu::checked_access<::hostgpu::detail::access_kind::write>(cells->weight[1], __FILE__, __LINE__) = ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(cells[1].value, __FILE__, __LINE__);
// expect: cells[2].flags = 1;
// expect: ::hostgpu::checked_access<::hostgpu::detail::access_kind::write>(p[5], __FILE__, __LINE__) = twice(p[6], &cells[0]);
// expect: ::hostgpu::checked_access<::hostgpu::detail::access_kind::update>(r, __FILE__, __LINE__) += ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(c->value, __FILE__, __LINE__);\n  return ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(r, __FILE__, __LINE__) * 2;
// expect: "@FILE@"\n{ ++::hostgpu::checked_access<::hostgpu::detail::access_kind::update>(hits, __FILE__, __LINE__); }
// expect: ::hostgpu::checked_access<::hostgpu::detail::access_kind::write>(cells[0], __FILE__, __LINE__) = ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(cells[1], __FILE__, __LINE__);\n  const cell copy = ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(cells[2], __FILE__, __LINE__);\n  c->hit();
// expect: #line 15 "@FILE@"\n{ ::hostgpu::checked_kernel();\n  const int i
// expect: (rows[2], __FILE__, __LINE__)[\n      ::hostgpu::checked_access<::hostgpu::detail::access_kind::read>(index[1], __FILE__, __LINE__)], __FILE__, 29);
// expect: void host(int* p) { p[0] = p[1]; }
