#pragma once
#include "vuvuvera3/config.hpp"

namespace vevorez {

// Operations on plain device buffers (a device pointer and an element count). Each is
// synchronous and reports a launch error with one line. Instances: float. On the host backend the
// sum, the extremes and set-all compute the kernels' partials and elements row by row, as a CPU
// likes, unless cuda_set_host_order(false) asks for the kernels below.

// Two-stage sum: P GPU threads each add a strided slice (P = 1 for N <= 100, else 10 blocks of
// trunc(sqrt(N / 10)) threads, 1 to 512), then the host adds the P partials in slot order. The
// result depends on that order and is repeatable. Null buf or N < 1 gives 0.
template <class T>
T dbuff_sum(T* buf, int N);

// Minimum and maximum by the same two stages (25 blocks, trunc(sqrt(N / 25)) threads). Comparisons
// with NaN are false: a NaN that is a thread's first element becomes both of its partials, a NaN
// met later is ignored, a NaN partial in slot 0 becomes the result. Null outputs are skipped;
// null buf or N < 1 writes 0 to both.
template <class T>
void dbuff_minmax(T* buf, int N, T* min, T* max);

// Sets every element to value with the caller's launch shape. A shape of more than 2^31 - 1
// threads prints "zodez::dbuff_setall error: ..." and sets nothing.
template <class T>
void dbuff_setall(T* buf, int N, T value, int nblocks, int nthreads);

// Launch shape of the reductions: blocks times threads per block.
struct reduction_shape {
  int blocks, threads;
};
reduction_shape dbuff_sum_shape(int N);
reduction_shape dbuff_minmax_shape(int N);

template <class T>
__global__ void dbuff_sum_kf(T* buf, int N, T* partial_sums);
template <class T>
__global__ void dbuff_minmax_kf(T* buf, int N, T* partial_max, T* partial_min);
template <class T>
__global__ void dbuff_setall_kf(T* buf, int N, T value);

// LCG fills of a float device buffer. Thread I of nblocks x nthreads starts from entry I of a seed
// chain s = dpr32_nextseed(s + j + 1), begun at *seed (1 for a null seed), and writes elements
// I, I + S, ... with its draws. The last seed of the chain is stored back in *seed when the
// launch is made (a launch that then fails still advances it). Null buf or N <= 0 does nothing.
// Errors print one line in the routine's own name, "zodez::dbuff_rand_dpr32 error: ..." (or
// dpr32n, dpr64): non-positive launch sizes and a seed table that cannot be allocated or copied
// to the device return before the launch, the seed unchanged; a runtime error of the launch.
void dbuff_rand_dpr32(float* buf, int N, int* seed, int nblocks, int nthreads);   // uniform
void dbuff_rand_dpr32n(float* buf, int N, int* seed, int nblocks, int nthreads);  // normal
// The 64-bit twin: chain s = dpr64_nextseed(s + j + 1) in 64-bit arithmetic, dpr64_randf draws.
void dbuff_rand_dpr64(float* buf, int N, long* seed, int nblocks, int nthreads);

__global__ void dbuff_rand_dpr32_kf(float* buf, int N, int* seeds);
__global__ void dbuff_rand_dpr32n_kf(float* buf, int N, int* seeds);
__global__ void dbuff_rand_dpr64_kf(float* buf, int N, long* seeds);

// Self-check: times both 32-bit fills on 5000 x 5000 floats from seed 15 and writes the two arrays
// to "./test_scripts/test_dbuff_rand_dpr32.bin".
void test_dbuff_rand_dpr32();

}  // namespace vevorez
