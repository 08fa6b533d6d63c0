// OpenMP loops, the baselines of the host backend's client kernels: compiled on their own with
// the host compiler's OpenMP.
#pragma once

#include <cstddef>

namespace vvbench {

// How many threads an OpenMP parallel region has here.
int openmp_threads();
// The sum of in[0, n) on threads threads, each adding a contiguous part in vector lanes.
float openmp_sum(const float* in, size_t n, int threads);
// bins[v] counts the values v in in[0, n) (each in [0, nbins)) on threads threads, each with
// private bins added at the end.
void openmp_histogram(const int* in, size_t n, unsigned* bins, int nbins, int threads);

}  // namespace vvbench
