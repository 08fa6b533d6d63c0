#pragma once
#define VV_CONSTANTS_ONLY
#include "vuvuvera3/vuvuvera3.hpp"
#undef VV_CONSTANTS_ONLY

#include "vuvuvera3/vyrcurandom1.hpp"

namespace vevorez {
namespace random {

// Fills of host buffers on CPU worker threads. The planner picks W workers for N elements.
// With W = 1 the calling thread fills the buffer with successive draws of the caller's own state,
// which advances by every draw made. With W > 1, worker k draws from a copy of the caller's state
// split off by rand_state_increment(k) and fills the k-th contiguous slice (N / W elements, the
// last one taking the remainder); the caller's state advances by rand_state_increment(W) only.
// A null state selects global_randstate. Each returns zodez_success, or zodez_failure when a
// worker could not be started (its slice is then left as it was; the others still run).
int hbuff_randf(float* buffer, int N, xs64ss_state* state);
int hbuff_randnf(float* buffer, int N, xs64ss_state* state);
int hbuff_rand(double* buffer, int N, xs64ss_state* state);
int hbuff_randn(double* buffer, int N, xs64ss_state* state);
int hbuff_randint(int* buffer, int N, int a, int b, xs64ss_state* state);

// Fills with the library's own draws run on a fast path: each worker's slice is split into
// contiguous lanes whose states start where the single stream would be (by xs64ss_jump), and the
// lanes are stepped side by side with vector instructions where the processor has them. Every
// element and the caller's state come out bit for bit as the one-draw-at-a-time loop gives them;
// normal deviates keep the host's own logf, cosf and sqrtf (log, cos, sqrt) per element. Any
// other draw function takes the generic loop.
//
// The instruction set of the fast path, chosen at run time; tests and benchmarks may force one.
enum class hbuff_isa { automatic, portable, avx2 };
void hbuff_set_isa(hbuff_isa isa);
bool hbuff_isa_available(hbuff_isa isa);

template <class T>
using draw1_fn = T (*)(xs64ss_state*);
template <class T>
using draw2_fn = T (*)(int, int, xs64ss_state*);
template <class T>
using worker1_fn = void (*)(int, int, draw1_fn<T>, T*, int64_t, xs64ss_state*);
template <class T>
using worker2_fn = void (*)(int, int, draw2_fn<T>, T*, int64_t, int, int, xs64ss_state*);

// Body of worker k of W: fills its slice of buffer[0, N) with draw(state).
template <class T>
void rand_threadfunc1(int k, int W, draw1_fn<T> draw, T* buffer, int64_t N, xs64ss_state* state);
// The same for draws of the form draw(a, b, state).
template <class T>
void rand_threadfunc2(int k, int W, draw2_fn<T> draw, T* buffer, int64_t N, int a, int b, xs64ss_state* state);

// The executors behind the entry points; state must not be null. Return 1, or -1 when a worker
// (or the executor's own tables) could not be allocated or started.
template <class T>
int hbuff_rand_threadedexec(worker1_fn<T> worker, draw1_fn<T> draw, T* buffer, int64_t N, xs64ss_state* state);
template <class T>
int hbuff_rand_threadedexec2(worker2_fn<T> worker, draw2_fn<T> draw, T* buffer, int64_t N, int a, int b,
                             xs64ss_state* state);

}  // namespace random
}  // namespace vevorez
