/// @file
/// Fills of host buffers with the draw API's numbers on CPU worker threads. Host code on both
/// backends; the buffers are host memory. Under the cuda backend the fills run on the CPU too.
#pragma once
#include "vuvuvera3/config.hpp"

#include "vuvuvera3/vyrcurandom1.hpp"

namespace vevorez {
namespace random {

///@{
/// Fills of host buffers on CPU worker threads. The planner picks W workers for N elements.
/// With W = 1 the calling thread fills the buffer with successive draws of the caller's own state,
/// which advances by every draw made. With W > 1, worker k draws from a copy of the caller's state
/// split off by rand_state_increment(k) and fills the k-th contiguous slice (N / W elements, the
/// last one taking the remainder); the caller's state advances by rand_state_increment(W) only.
/// The W workers run on vivide_cputhreading_osthreads(N, W) OS threads: the calling thread takes
/// the first run of consecutive workers, new threads the others, so a small fill starts none.
/// A null state selects global_randstate. N <= 0 writes nothing and succeeds. Each returns
/// zodez_success, or zodez_failure when a thread could not be started (its workers' slices are
/// then left as they were; the others run) or for a null buffer with N > 0 (the state unchanged).
int hbuff_randf(float* buffer, int N, xs64ss_state* state);
int hbuff_randnf(float* buffer, int N, xs64ss_state* state);
int hbuff_rand(double* buffer, int N, xs64ss_state* state);
int hbuff_randn(double* buffer, int N, xs64ss_state* state);
int hbuff_randint(int* buffer, int N, int a, int b, xs64ss_state* state);
///@}

///@{
/// The same numbers on every machine. Element i is the i-th of N successive draws of the state
/// (2N draws for the normal kinds, two per element), and the state ends where those draws leave
/// it, whatever the number of threads: each worker jumps a copy of the state to its slice's first
/// draw (xs64ss_jump). Bit for bit the buffer a plain loop of the draw gives, as fast as the
/// hbuff_ fills. A null state selects global_randstate; N <= 0 writes nothing and succeeds. They
/// return zodez_success (a worker thread that cannot start leaves its slice to the calling
/// thread), or zodez_failure for a null buffer with N > 0, the state unchanged.
int hbuff_randf_stream(float* buffer, int N, xs64ss_state* state);
int hbuff_rand_stream(double* buffer, int N, xs64ss_state* state);
int hbuff_randnf_stream(float* buffer, int N, xs64ss_state* state);
int hbuff_randn_stream(double* buffer, int N, xs64ss_state* state);
int hbuff_randint_stream(int* buffer, int N, int a, int b, xs64ss_state* state);
///@}

///@{
/// On CPU threads, the buffer and final state that the dbuff_ fill of the same N and state gives:
/// the same per-GPU-thread states, split with rand_state_increment, and the same strided layout
/// (element i is GPU thread i mod S's (i / S + 1)-th draw). The way to check or stand in for a GPU
/// fill on a machine without one. Normal deviates agree with a GPU's up to the last bits in which
/// the two processors' logarithm and cosine differ. zodez_failure for N < 0, a null buffer with
/// N > 0 or when the state table (8 bytes per GPU thread) cannot be allocated; the state is then
/// unchanged.
int hbuff_randf_like_dbuff(float* buffer, int N, xs64ss_state* state);
int hbuff_rand_like_dbuff(double* buffer, int N, xs64ss_state* state);
int hbuff_randnf_like_dbuff(float* buffer, int N, xs64ss_state* state);
int hbuff_randn_like_dbuff(double* buffer, int N, xs64ss_state* state);
int hbuff_randint_like_dbuff(int* buffer, int N, int a, int b, xs64ss_state* state);
///@}

/// A draw of the form draw(state), such as randf.
template <class T>
using draw1_fn = T (*)(xs64ss_state*);
/// A draw of the form draw(a, b, state), such as randint.
template <class T>
using draw2_fn = T (*)(int, int, xs64ss_state*);
/// The body of worker k of W for a draw1_fn: (k, W, draw, buffer, N, state).
template <class T>
using worker1_fn = void (*)(int, int, draw1_fn<T>, T*, int64_t, xs64ss_state*);
/// The body of worker k of W for a draw2_fn: (k, W, draw, buffer, N, a, b, state).
template <class T>
using worker2_fn = void (*)(int, int, draw2_fn<T>, T*, int64_t, int, int, xs64ss_state*);

/// Body of worker k of W: fills its slice of buffer[0, N) with draw(state).
template <class T>
void rand_threadfunc1(int k, int W, draw1_fn<T> draw, T* buffer, int64_t N, xs64ss_state* state);
/// The same for draws of the form draw(a, b, state).
template <class T>
void rand_threadfunc2(int k, int W, draw2_fn<T> draw, T* buffer, int64_t N, int a, int b, xs64ss_state* state);

///@{
/// The executors behind the hbuff_ fills, for any draw: worker k of the planned W runs
/// worker(k, W, draw, ...) on its slice. The library's own draws run on a fast path: each
/// worker's slice is split into contiguous lanes whose states start where the single stream would
/// be (by xs64ss_jump), and the lanes are stepped side by side with vector instructions where the
/// processor has them. Every element and the caller's state come out bit for bit as the
/// one-draw-at-a-time loop gives them, normal deviates included (the host's normal draws and the
/// vector fills share the library's own logarithm and cosine). Any other draw function takes the
/// generic loop. state must not be null. Return 1, or -1 when a worker (or the executor's own
/// tables) could not be allocated or started. The fills' test and tuning hooks are in
/// vuvuvera3/testing.hpp.
template <class T>
int hbuff_rand_threadedexec(worker1_fn<T> worker, draw1_fn<T> draw, T* buffer, int64_t N, xs64ss_state* state);
template <class T>
int hbuff_rand_threadedexec2(worker2_fn<T> worker, draw2_fn<T> draw, T* buffer, int64_t N, int a, int b,
                             xs64ss_state* state);
///@}

}  // namespace random
}  // namespace vevorez
