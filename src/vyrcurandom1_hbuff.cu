#include "vuvuvera3/vyrcurandom1_hbuff.hpp"

#include <new>
#include <thread>

#include "vuvuvera3/zodez_cputhreading.hpp"

namespace vevorez {
namespace random {

namespace {

// Slice [start, end) of worker k of W over N elements: W - 1 slices of N / W elements (at least
// one), the last slice taking the remainder.
struct slice {
  int64_t start, end;
};

slice worker_slice(int k, int W, int64_t N) {
  int64_t chunk = N / W;
  if (chunk < 1) chunk = 1;
  const int64_t start = k * chunk;
  int64_t end = start + chunk < N ? start + chunk : N;
  if (k == W - 1) end = N;
  return {start, end};
}

// Runs worker(k, W, ..., &states[k]) on W threads after splitting the caller's state, or on the
// calling thread with the caller's own state when the planner gives one worker.
template <class StartWorker, class RunInline>
int threaded_exec(int64_t N, xs64ss_state* state, StartWorker start_worker, RunInline run_inline) {
  const int W = util::vivide_cputhreading_threadplan(N > 2147483647 ? 2147483647 : static_cast<int>(N));
  if (W <= 1) {
    run_inline();
    return 1;
  }
  xs64ss_state* states = new (std::nothrow) xs64ss_state[W];
  std::thread** handles = new (std::nothrow) std::thread*[W];
  if (states == nullptr || handles == nullptr) {  // nothing started, the caller's state untouched
    delete[] states;
    delete[] handles;
    return -1;
  }
  for (int j = 0; j < W; ++j) {
    states[j] = *state;
    rand_state_increment(j, &states[j]);
    handles[j] = nullptr;
  }
  rand_state_increment(W, state);
  for (int k = 0; k < W; ++k) {
    try {
      handles[k] = start_worker(k, W, &states[k]);
    } catch (...) {  // std::system_error when the thread cannot start, bad_alloc for its state
      handles[k] = nullptr;
    }
  }
  int result = 1;
  for (int k = 0; k < W; ++k)
    if (handles[k] == nullptr) result = -1;
  for (int k = 0; k < W; ++k) {
    if (handles[k] != nullptr) {
      handles[k]->join();
      delete handles[k];
      handles[k] = nullptr;
    }
  }
  delete[] handles;
  delete[] states;
  return result;
}

}  // namespace

template <class T>
void rand_threadfunc1(int k, int W, draw1_fn<T> draw, T* buffer, int64_t N, xs64ss_state* state) {
  const slice s = worker_slice(k, W, N);
  // Draw from a local copy: neighbouring workers' states share a cache line.
  xs64ss_state local = *state;
  for (int64_t i = s.start; i < s.end; ++i) buffer[i] = draw(&local);
  *state = local;
}

template <class T>
void rand_threadfunc2(int k, int W, draw2_fn<T> draw, T* buffer, int64_t N, int a, int b, xs64ss_state* state) {
  const slice s = worker_slice(k, W, N);
  xs64ss_state local = *state;
  for (int64_t i = s.start; i < s.end; ++i) buffer[i] = draw(a, b, &local);
  *state = local;
}

template <class T>
int hbuff_rand_threadedexec(worker1_fn<T> worker, draw1_fn<T> draw, T* buffer, int64_t N, xs64ss_state* state) {
  return threaded_exec(
      N, state,
      [&](int k, int W, xs64ss_state* s) { return new (std::nothrow) std::thread(worker, k, W, draw, buffer, N, s); },
      [&] { worker(0, 1, draw, buffer, N, state); });
}

template <class T>
int hbuff_rand_threadedexec2(worker2_fn<T> worker, draw2_fn<T> draw, T* buffer, int64_t N, int a, int b,
                             xs64ss_state* state) {
  return threaded_exec(
      N, state,
      [&](int k, int W, xs64ss_state* s) {
        return new (std::nothrow) std::thread(worker, k, W, draw, buffer, N, a, b, s);
      },
      [&] { worker(0, 1, draw, buffer, N, a, b, state); });
}

namespace {
xs64ss_state* or_global(xs64ss_state* state) { return state != nullptr ? state : &global_randstate; }
int status_of(int r) { return r == 1 ? zodez_success : zodez_failure; }
}  // namespace

int hbuff_randf(float* buffer, int N, xs64ss_state* state) {
  return status_of(hbuff_rand_threadedexec<float>(rand_threadfunc1<float>, randf, buffer, N, or_global(state)));
}

int hbuff_randnf(float* buffer, int N, xs64ss_state* state) {
  return status_of(hbuff_rand_threadedexec<float>(rand_threadfunc1<float>, randnf, buffer, N, or_global(state)));
}

int hbuff_rand(double* buffer, int N, xs64ss_state* state) {
  return status_of(hbuff_rand_threadedexec<double>(rand_threadfunc1<double>, rand, buffer, N, or_global(state)));
}

int hbuff_randn(double* buffer, int N, xs64ss_state* state) {
  return status_of(hbuff_rand_threadedexec<double>(rand_threadfunc1<double>, randn, buffer, N, or_global(state)));
}

int hbuff_randint(int* buffer, int N, int a, int b, xs64ss_state* state) {
  return status_of(hbuff_rand_threadedexec2<int>(rand_threadfunc2<int>, randint, buffer, N, a, b, or_global(state)));
}

template void rand_threadfunc1<float>(int, int, draw1_fn<float>, float*, int64_t, xs64ss_state*);
template void rand_threadfunc1<double>(int, int, draw1_fn<double>, double*, int64_t, xs64ss_state*);
template void rand_threadfunc2<int>(int, int, draw2_fn<int>, int*, int64_t, int, int, xs64ss_state*);
template int hbuff_rand_threadedexec<float>(worker1_fn<float>, draw1_fn<float>, float*, int64_t, xs64ss_state*);
template int hbuff_rand_threadedexec<double>(worker1_fn<double>, draw1_fn<double>, double*, int64_t, xs64ss_state*);
template int hbuff_rand_threadedexec2<int>(worker2_fn<int>, draw2_fn<int>, int*, int64_t, int, int, xs64ss_state*);

}  // namespace random
}  // namespace vevorez
