// Eigen's fixed-size matrices as a baseline, in their own translation unit. Matrices are arrays
// of N * N values in column-major order, the layout both libraries use.
#pragma once

#include <cstddef>

namespace vvbench {

template <class S, int N>
void eigen_det(const S* matrices, S* out, size_t count);
template <class S, int N>
void eigen_inverse(const S* matrices, S* out, size_t count);
template <class S, int N>
void eigen_matvec(const S* matrices, const S* vectors, S* out, size_t count);

}  // namespace vvbench
