/// @file
/// Fills of device buffers with the draw API's numbers, one kernel launch each. Host calls; the
/// kernels run on the GPU under the cuda backend and on CPU threads under the host backend. The
/// buffers are device memory (cudaMalloc).
#pragma once
#include "vuvuvera3/config.hpp"

#include "vuvuvera3/vyrcurandom1.hpp"

namespace vevorez {
namespace random {

///@{
/// Fills of device buffers, one kernel launch each. B = N / 131072 + 1 blocks of 128 threads;
/// GPU thread t draws from the caller's state split off by rand_state_increment(t) and writes
/// elements t, t + S, t + 2S, ... (S = 128 B). The caller's state advances by
/// rand_state_increment(S) only (N = 0 too: one block). A null state selects global_randstate.
/// Synchronous: the buffer is filled when the call returns. An error an earlier call left pending
/// is cleared first, not reported. A runtime error prints `"<routine>: cuda error <text>"` (the
/// routine called: dbuff_randf, dbuff_rand, ...) and the call returns zodez_failure, the state
/// advanced; a null buffer with N > 0 prints `"<routine>: null buffer for <N> elements"` and a
/// negative N prints nothing, and plain host memory (not device memory, not pinned), on which a
/// GPU's kernel faults, prints `"<routine>: buffer <address> is not device memory"` on both
/// backends: these launch nothing, leave the state unchanged and return zodez_failure. On the
/// host backend the same elements are computed row by row, as a CPU likes, unless
/// cuda_set_host_order(false) asks for the kernels below.
int dbuff_randf(float* buffer, int N, xs64ss_state* state);
int dbuff_rand(double* buffer, int N, xs64ss_state* state);
int dbuff_randnf(float* buffer, int N, xs64ss_state* state);
int dbuff_randn(double* buffer, int N, xs64ss_state* state);
int dbuff_randint(int* buffer, int N, int a, int b, xs64ss_state* state);
///@}

///@{
/// GPU fills from one stream: element i is the i-th of N successive draws of the state (2N for
/// the normal kinds), which ends after them: bit for bit the hbuff_*_stream fill of the same N
/// and state (the normal kinds up to the last bits of a GPU's logarithm and cosine). Each GPU
/// thread draws a run of consecutive elements, dbuff_stream_run(N, the device's multiprocessor
/// count) of them, so that a fill of a few million elements still gives every multiprocessor
/// enough warps: the call chains its blocks' start states on the host (a few nanoseconds a block
/// of 128 runs) into a device table, and each block's threads reach their runs from it in seven
/// doubling steps; each block stages its draws in shared memory so that its stores are
/// contiguous. The numbers do not depend on the run. N = 0 does nothing and succeeds. A runtime
/// error, a failed allocation or copy of the table included, prints the dbuff_ fills' line in the
/// routine's name (dbuff_randf_stream, ...) and returns zodez_failure, the state unchanged; so do
/// a null buffer with N > 0 and a host buffer, each with the dbuff_ fills' line, and a negative N,
/// without one.
int dbuff_randf_stream(float* buffer, int N, xs64ss_state* state);
int dbuff_rand_stream(double* buffer, int N, xs64ss_state* state);
int dbuff_randnf_stream(float* buffer, int N, xs64ss_state* state);
int dbuff_randn_stream(double* buffer, int N, xs64ss_state* state);
int dbuff_randint_stream(int* buffer, int N, int a, int b, xs64ss_state* state);
///@}

/// The run of consecutive elements each GPU thread of a dbuff_*_stream fill of N elements draws
/// on a device of the given number of multiprocessors (1 for fewer): the longest power of two
/// from 32 to 1024 whose grid of 128-thread blocks still gives every multiprocessor four blocks
/// (16 warps), 32 when even that does not. 1024 from N = 2^19 times the multiprocessors on.
int dbuff_stream_run(int N, int multiprocessors);

/// Block count of a device fill of N elements: N / 131072 + 1.
VV_HD int dbuff_rand_nblocks(int N);
/// Threads per block of a device fill.
static constexpr int dbuff_rand_nthreads = 128;

///@{
/// The dbuff_ fills' kernels: GPU thread t draws from a copy of states[t] and writes elements t,
/// t + S, ... of buffer[0, N) (S the grid's thread count); the table is left as it was.
__global__ void dbuff_randf_kf(float* buffer, int N, xs64ss_state* states);
__global__ void dbuff_rand_kf(double* buffer, int N, xs64ss_state* states);
__global__ void dbuff_randnf_kf(float* buffer, int N, xs64ss_state* states);
__global__ void dbuff_randn_kf(double* buffer, int N, xs64ss_state* states);
__global__ void dbuff_randint_kf(int* buffer, int N, int a, int b, xs64ss_state* states);
///@}

}  // namespace random
}  // namespace vevorez
