#include "openmp_baseline.hpp"

#include <omp.h>

#include <vector>

namespace vvbench {

int openmp_threads() { return omp_get_max_threads(); }

float openmp_sum(const float* in, size_t n, int threads) {
  float total = 0;
#pragma omp parallel for simd num_threads(threads) reduction(+ : total) schedule(static)
  for (size_t i = 0; i < n; ++i) total += in[i];
  return total;
}

void openmp_histogram(const int* in, size_t n, unsigned* bins, int nbins, int threads) {
  for (int b = 0; b < nbins; ++b) bins[b] = 0;
#pragma omp parallel num_threads(threads)
  {
    std::vector<unsigned> mine(static_cast<size_t>(nbins), 0);
#pragma omp for schedule(static) nowait
    for (size_t i = 0; i < n; ++i) ++mine[static_cast<size_t>(in[i])];
#pragma omp critical
    for (int b = 0; b < nbins; ++b) bins[b] += mine[static_cast<size_t>(b)];
  }
}

}  // namespace vvbench
