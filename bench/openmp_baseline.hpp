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

// out = 0.2 (centre + left + right + up + down) over an n x n grid, zero outside it, the terms
// added in that order.
void openmp_stencil5(const float* in, float* out, int n, int threads);
// c = a b for n x n row-major matrices, each element's products added in the order of k.
void openmp_matmul(const float* a, const float* b, float* c, int n, int threads);
// out = alpha x + y over n elements.
void openmp_saxpy(float alpha, const float* x, const float* y, float* out, size_t n, int threads);

// The client kernels' work in the order the host backend runs it, as plain loops: threads threads
// take blocks from a shared counter, and a block's block_threads threads each walk their
// grid-stride column one after another before the block combines their results. What a kernel
// costs on the host backend beyond this is the runtime's; the rest is the order.
// The tree reduction: block b's sum of its threads' sums, added pairwise, in block_sums[b].
void thread_order_tree_sum(const float* in, int n, int blocks, int block_threads, float* block_sums, int threads);
// The histogram: each block counts its threads' values in bins of its own, then adds them to bins.
void thread_order_histogram(const int* in, int n, int blocks, int block_threads, unsigned* bins, int nbins,
                            int threads);

}  // namespace vvbench
