#include "openmp_baseline.hpp"

#include <omp.h>

#include <atomic>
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

void openmp_stencil5(const float* in, float* out, int n, int threads) {
#pragma omp parallel for num_threads(threads) schedule(static)
  for (int y = 0; y < n; ++y) {
    const float* row = in + static_cast<size_t>(y) * n;
    const float* up = y > 0 ? row - n : nullptr;
    const float* down = y < n - 1 ? row + n : nullptr;
    float* o = out + static_cast<size_t>(y) * n;
#pragma omp simd
    for (int x = 0; x < n; ++x) {
      const float l = x > 0 ? row[x - 1] : 0.0f, r = x < n - 1 ? row[x + 1] : 0.0f;
      const float u = up != nullptr ? up[x] : 0.0f, d = down != nullptr ? down[x] : 0.0f;
      o[x] = 0.2f * (row[x] + l + r + u + d);
    }
  }
}

void openmp_matmul(const float* a, const float* b, float* c, int n, int threads) {
  // Rows of c, each a sum over k of a row of b scaled: vector lanes across j, k in order.
#pragma omp parallel for num_threads(threads) schedule(static)
  for (int i = 0; i < n; ++i) {
    float* ci = c + static_cast<size_t>(i) * n;
    for (int j = 0; j < n; ++j) ci[j] = 0.0f;
    for (int k = 0; k < n; ++k) {
      const float aik = a[static_cast<size_t>(i) * n + k];
      const float* bk = b + static_cast<size_t>(k) * n;
#pragma omp simd
      for (int j = 0; j < n; ++j) ci[j] += aik * bk[j];
    }
  }
}

void openmp_saxpy(float alpha, const float* x, const float* y, float* out, size_t n, int threads) {
#pragma omp parallel for simd num_threads(threads) schedule(static)
  for (size_t i = 0; i < n; ++i) out[i] = alpha * x[i] + y[i];
}

namespace {

// One kernel thread's walk down its column; out of line, as a kernel's body is, so that the
// compiler does not interleave the threads of a block.
__attribute__((noinline)) float column_sum(const float* in, long long first, long long stride, int n) {
  float s = 0;
  for (long long i = first; i < n; i += stride) s += in[i];
  return s;
}

__attribute__((noinline)) void column_count(const int* in, long long first, long long stride, int n, unsigned* bins) {
  for (long long i = first; i < n; i += stride) ++bins[in[i]];
}

// Runs block(b) for b in [0, blocks) on threads threads taking the next block from a counter.
template <class Block>
void blocks_on_threads(int blocks, int threads, const Block& block) {
  std::atomic<int> next{0};
#pragma omp parallel num_threads(threads)
  for (int b; (b = next.fetch_add(1, std::memory_order_relaxed)) < blocks;) block(b);
}

}  // namespace

void thread_order_tree_sum(const float* in, int n, int blocks, int block_threads, float* block_sums, int threads) {
  const long long stride = static_cast<long long>(block_threads) * blocks;
  blocks_on_threads(blocks, threads, [&](int b) {
    std::vector<float> part(static_cast<size_t>(block_threads));
    for (int t = 0; t < block_threads; ++t)
      part[static_cast<size_t>(t)] = column_sum(in, static_cast<long long>(b) * block_threads + t, stride, n);
    for (int half = block_threads / 2; half > 0; half /= 2)
      for (int t = 0; t < half; ++t) part[static_cast<size_t>(t)] += part[static_cast<size_t>(t + half)];
    block_sums[b] = part[0];
  });
}

void thread_order_histogram(const int* in, int n, int blocks, int block_threads, unsigned* bins, int nbins,
                            int threads) {
  for (int k = 0; k < nbins; ++k) bins[k] = 0;
  const long long stride = static_cast<long long>(block_threads) * blocks;
  blocks_on_threads(blocks, threads, [&](int b) {
    std::vector<unsigned> local(static_cast<size_t>(nbins), 0);
    for (int t = 0; t < block_threads; ++t)
      column_count(in, static_cast<long long>(b) * block_threads + t, stride, n, local.data());
    for (int k = 0; k < nbins; ++k) {
#pragma omp atomic
      bins[k] += local[static_cast<size_t>(k)];
    }
  });
}

}  // namespace vvbench
