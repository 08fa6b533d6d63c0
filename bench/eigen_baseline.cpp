#include "eigen_baseline.hpp"

#include <Eigen/Dense>

namespace vvbench {

template <class S, int N>
using mat = Eigen::Matrix<S, N, N>;
template <class S, int N>
using vec = Eigen::Matrix<S, N, 1>;

template <class S, int N>
void eigen_det(const S* matrices, S* out, size_t count) {
  for (size_t k = 0; k < count; ++k) out[k] = Eigen::Map<const mat<S, N>>(matrices + k * N * N).determinant();
}

template <class S, int N>
void eigen_inverse(const S* matrices, S* out, size_t count) {
  for (size_t k = 0; k < count; ++k)
    Eigen::Map<mat<S, N>>(out + k * N * N) = Eigen::Map<const mat<S, N>>(matrices + k * N * N).inverse();
}

template <class S, int N>
void eigen_matvec(const S* matrices, const S* vectors, S* out, size_t count) {
  for (size_t k = 0; k < count; ++k)
    Eigen::Map<vec<S, N>>(out + k * N) =
        Eigen::Map<const mat<S, N>>(matrices + k * N * N) * Eigen::Map<const vec<S, N>>(vectors + k * N);
}

#define VV_EIGEN_INSTANCES(S, N)                           \
  template void eigen_det<S, N>(const S*, S*, size_t);     \
  template void eigen_inverse<S, N>(const S*, S*, size_t); \
  template void eigen_matvec<S, N>(const S*, const S*, S*, size_t);
VV_EIGEN_INSTANCES(double, 3)
VV_EIGEN_INSTANCES(double, 4)
VV_EIGEN_INSTANCES(float, 3)
VV_EIGEN_INSTANCES(float, 4)

}  // namespace vvbench
