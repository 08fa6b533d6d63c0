/// @file
/// Reductions, set-all and LCG fills of plain device buffers (a device pointer and an element
/// count). Host calls that launch kernels: on the GPU under the cuda backend, on CPU threads under
/// the host backend. Each is synchronous and reports a launch error with one line. Instances:
/// float. On the host backend the sum, the extremes and set-all compute the kernels' partials and
/// elements row by row, as a CPU likes, unless cuda_set_host_order(false) asks for the kernels.
/// Each refuses a buffer of plain host memory (not device memory, not pinned), on which a GPU's
/// kernel faults, with the line "zodez::<routine> error: buffer <address> is not device memory",
/// on both backends, before it launches: the sum then returns 0, the extremes are 0, nothing is
/// set and the seed is unchanged.
#pragma once
#include "vuvuvera3/config.hpp"

namespace vevorez {

/// Two-stage sum: P GPU threads each add a strided slice (P = 1 for N <= 100, else 10 blocks of
/// trunc(sqrt(N / 10)) threads, 1 to 512), then the host adds the P partials in slot order. The
/// result depends on that order and is repeatable. Null buf or N < 1 gives 0.
template <class T>
T dbuff_sum(T* buf, int N);

/// Minimum and maximum by the same two stages (25 blocks, trunc(sqrt(N / 25)) threads). Comparisons
/// with NaN are false: a NaN that is a thread's first element becomes both of its partials, a NaN
/// met later is ignored, a NaN partial in slot 0 becomes the result. Null outputs are skipped;
/// null buf or N < 1 writes 0 to both.
template <class T>
void dbuff_minmax(T* buf, int N, T* min, T* max);

/// Sets every element to value with the caller's launch shape. A shape of more than 2^31 - 1
/// threads prints "zodez::dbuff_setall error: ..." and sets nothing.
template <class T>
void dbuff_setall(T* buf, int N, T value, int nblocks, int nthreads);

/// Launch shape of the reductions: blocks times threads per block.
struct reduction_shape {
  int blocks;   ///< Grid size.
  int threads;  ///< Threads per block.
};
/// The launch shape dbuff_sum uses for N elements (one thread for N <= 100).
reduction_shape dbuff_sum_shape(int N);
/// The launch shape dbuff_minmax uses for N elements.
reduction_shape dbuff_minmax_shape(int N);

/// dbuff_sum's kernel: thread t of a grid of P threads adds elements t, t + P, ... into
/// partial_sums[t] (0 when it has none).
template <class T>
__global__ void dbuff_sum_kf(T* buf, int N, T* partial_sums);
/// dbuff_minmax's kernel: thread t of a grid of P threads writes the extremes of elements t,
/// t + P, ... to slot t of each partial array; a thread with no element writes nothing.
template <class T>
__global__ void dbuff_minmax_kf(T* buf, int N, T* partial_max, T* partial_min);
/// dbuff_setall's kernel: a grid-stride loop writing value to buf[0, N).
template <class T>
__global__ void dbuff_setall_kf(T* buf, int N, T value);

/// LCG fills of a float device buffer. Thread I of nblocks x nthreads starts from entry I of a seed
/// chain s = dpr32_nextseed(s + j + 1), begun at *seed (1 for a null seed), and writes elements
/// I, I + S, ... with its draws. The last seed of the chain is stored back in *seed when the
/// launch is made (a launch that then fails still advances it). Null buf or N <= 0 does nothing.
/// Errors print one line in the routine's own name, "zodez::dbuff_rand_dpr32 error: ..." (or
/// dpr32n, dpr64): non-positive launch sizes and a seed table that cannot be allocated or copied
/// to the device return before the launch, the seed unchanged; a runtime error of the launch.
void dbuff_rand_dpr32(float* buf, int N, int* seed, int nblocks, int nthreads);
/// The normal twin of dbuff_rand_dpr32: the same seed chain and layout, dpr32_randnf draws.
void dbuff_rand_dpr32n(float* buf, int N, int* seed, int nblocks, int nthreads);
/// The 64-bit twin: chain s = dpr64_nextseed(s + j + 1) in 64-bit arithmetic, dpr64_randf draws.
void dbuff_rand_dpr64(float* buf, int N, long* seed, int nblocks, int nthreads);

///@{
/// The LCG fills' kernels: thread I starts from seeds[I] and writes elements I, I + S, ....
__global__ void dbuff_rand_dpr32_kf(float* buf, int N, int* seeds);
__global__ void dbuff_rand_dpr32n_kf(float* buf, int N, int* seeds);
__global__ void dbuff_rand_dpr64_kf(float* buf, int N, long* seeds);
///@}

/// Self-check: times both 32-bit fills on 5000 x 5000 floats from seed 15 and writes the two arrays
/// to "./test_scripts/test_dbuff_rand_dpr32.bin".
void test_dbuff_rand_dpr32();

}  // namespace vevorez
