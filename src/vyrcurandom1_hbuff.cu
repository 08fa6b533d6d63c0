#include "vuvuvera3/vyrcurandom1_hbuff.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>
#include <thread>
#include <type_traits>

#include "detail/host_block_runners.hpp"
#include "detail/vyrcurandom1_hbuff_fast.hpp"
#include "vuvuvera3/testing.hpp"
#include "vuvuvera3/vyrcurandom1_dbuff.hpp"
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

// The planner's worker count for N elements (which it reads as an int).
int planned_workers(int64_t N) {
  return util::vivide_cputhreading_threadplan_cached(N > 2147483647 ? 2147483647 : static_cast<int>(N));
}

std::atomic<int> failing_thread{0};
std::atomic<bool> failing_tables{false};

// Starts job(j) on a new thread; null when it cannot be had (or a test says so).
template <class Job>
std::thread* start_thread(int j, const Job& job) {
  if (j == failing_thread.load(std::memory_order_relaxed)) return nullptr;
  try {
    return new (std::nothrow) std::thread(job, j);
  } catch (...) {  // std::system_error when the thread cannot start, bad_alloc for its state
    return nullptr;
  }
}

// Runs run_thread(j) for j in [0, P): 0 on the calling thread, the others on new threads, whose
// handles go to handles[1, P). A thread that cannot be allocated or started leaves its work
// undone and the call reports -1.
template <class RunThread>
int run_on_threads(int P, std::thread** handles, const RunThread& run_thread) {
  for (int j = 1; j < P; ++j) handles[j] = start_thread(j, run_thread);
  run_thread(0);
  int result = 1;
  for (int j = 1; j < P; ++j) {
    if (handles[j] == nullptr) {
      result = -1;
      continue;
    }
    handles[j]->join();
    delete handles[j];
  }
  return result;
}

// The W workers' states: the caller's split off by rand_state_increment(k); the caller's state
// advances by rand_state_increment(W). Null, the caller's state untouched, when the table cannot
// be had.
xs64ss_state* split_states(int W, xs64ss_state* state) {
  xs64ss_state* states = failing_tables.load(std::memory_order_relaxed) ? nullptr : new (std::nothrow) xs64ss_state[W];
  if (states == nullptr) return nullptr;
  for (int j = 0; j < W; ++j) {
    states[j] = *state;
    rand_state_increment(j, &states[j]);
  }
  rand_state_increment(W, state);
  return states;
}

// Runs worker k of W with &states[k] for every k, after splitting the caller's state; or worker 0
// of 1 on the calling thread with the caller's own state when the planner gives one worker. The W
// workers run on P OS threads (vivide_cputhreading_osthreads): the calling thread takes the
// first run of consecutive workers, P - 1 new threads the others, so that a small fill starts
// no thread and the numbers are those of W threads, whatever P is. A thread that cannot be
// allocated or started leaves its workers' slices unwritten and the call reports -1.
template <class RunWorker>
int threaded_exec(int64_t N, xs64ss_state* state, const RunWorker& run_worker) {
  const int W = planned_workers(N);
  if (W <= 1) {
    run_worker(0, 1, state);
    return 1;
  }
  const int P = util::vivide_cputhreading_osthreads(N, W);
  std::unique_ptr<std::thread*[]> handles(failing_tables.load() ? nullptr : new (std::nothrow) std::thread*[P]);
  std::unique_ptr<xs64ss_state[]> states(handles ? split_states(W, state) : nullptr);
  if (!states) return -1;  // nothing started, the caller's state untouched
  // OS thread j runs workers [j * W / P, (j + 1) * W / P).
  return run_on_threads(P, handles.get(), [&run_worker, &states, W, P](int j) {
    for (int k = j * W / P; k < (j + 1) * W / P; ++k) run_worker(k, W, &states[k]);
  });
}

}  // namespace

// ---- The fast path (detail/vyrcurandom1_hbuff_fast.cpp) -----------------------------------------------

namespace {

using detail::draw_rand;
using detail::draw_randf;
using detail::draw_randint;
using detail::draw_randn;
using detail::draw_randnf;
using fast::fast_fill;
using fast::kMinLaned;
using fast::plain_fill;

// n successive draws of the kind: the lanes for a long run, the inlined loop for a short one.
template <class K>
void own_fill(typename K::type* out, int64_t n, xs64ss_state* s, const K& kind) {
  if (n < kMinLaned) {
    plain_fill(out, n, s, kind);
  } else {
    fast_fill(out, n, s, kind);
  }
}

// Calls f with the kind of one of the library's own draws and returns what f returns (never 0);
// 0 for any other function, which takes the generic loop.
template <class F>
int with_own_kind(draw1_fn<float> draw, const F& f) {
  if (draw == randf) return f(draw_randf());
  if (draw == randnf) return f(draw_randnf());
  return 0;
}
template <class F>
int with_own_kind(draw1_fn<double> draw, const F& f) {
  if (draw == rand) return f(draw_rand());
  if (draw == randn) return f(draw_randn());
  return 0;
}

// ---- Huge fills on every CPU -----------------------------------------------------------------
//
// A fill of at least kSpreadMin elements, which the planner gives fewer workers than the process
// has CPUs, runs on all of them: CPU j fills the j-th of C equal contiguous ranges, made of the
// parts of one or two workers' slices it covers, each from its worker's state jumped to where the
// part starts. The numbers are the W workers' own, and the caller's state ends as theirs leave it.
constexpr int64_t kSpreadMin = int64_t(1) << 25;
std::atomic<int64_t> spread_min{kSpreadMin};

bool spreads(int64_t N) {
  if (N < spread_min.load(std::memory_order_relaxed)) return false;
  const int W = planned_workers(N);
  return util::vivide_cputhreading_cpus() > util::vivide_cputhreading_osthreads(N, W);
}

template <class K>
int spread_fill(typename K::type* buffer, int64_t N, xs64ss_state* state, const K& kind) {
  const int W = planned_workers(N);
  const int C = util::vivide_cputhreading_cpus();
  std::unique_ptr<std::thread*[]> handles(failing_tables.load() ? nullptr : new (std::nothrow) std::thread*[C]);
  if (!handles) return -1;
  // One worker draws from the caller's own state, which ends after the fill's draws.
  xs64ss_state own = *state;
  std::unique_ptr<xs64ss_state[]> states(W == 1 ? nullptr : split_states(W, state));
  if (W > 1 && !states) return -1;
  const xs64ss_state* const start = W == 1 ? &own : states.get();
  const int result = run_on_threads(C, handles.get(), [&](int j) {
    const int64_t lo = N * j / C, hi = N * (j + 1) / C;
    for (int k = 0; k < W; ++k) {
      const slice w = worker_slice(k, W, N);
      const int64_t a = std::max(lo, w.start), b = std::min(hi, w.end);
      if (a >= b) continue;
      xs64ss_state part = start[k];
      if (a > w.start)
        xoroshiro::xs64ss_jump_by(&part,
                                  xoroshiro::xs64ss_jump_polynomial(static_cast<uint64_t>(a - w.start) * K::steps));
      own_fill(buffer + a, b - a, &part, kind);
    }
  });
  if (W == 1) xoroshiro::xs64ss_jump_by(state, xoroshiro::xs64ss_jump_polynomial(static_cast<uint64_t>(N) * K::steps));
  return result;
}

// ---- Short fills of several workers on one thread ----------------------------------------------
//
// A fill whose W workers all run on the calling thread, each slice too short for the lanes, steps
// the workers' states side by side instead of one worker after another: the same numbers.
bool side_by_side(int64_t N, int* W) {
  *W = planned_workers(N);
  return *W > 1 && *W <= 16 && N / *W < kMinLaned && util::vivide_cputhreading_osthreads(N, *W) == 1;
}

template <class K>
int side_by_side_fill(typename K::type* buffer, int64_t N, int W, xs64ss_state* state, const K& kind) {
  std::unique_ptr<xs64ss_state[]> states(split_states(W, state));
  if (!states) return -1;
  fast::workers_fill(buffer, N, W, states.get(), kind);
  return 1;
}

// The library's own draws take own_fill; false for any other function.
template <class T>
bool own_fill1(draw1_fn<T> draw, T* out, int64_t n, xs64ss_state* s) {
  return with_own_kind(draw, [&](const auto& kind) {
           own_fill(out, n, s, kind);
           return 1;
         }) != 0;
}

}  // namespace

template <class T>
void rand_threadfunc1(int k, int W, draw1_fn<T> draw, T* buffer, int64_t N, xs64ss_state* state) {
  const slice s = worker_slice(k, W, N);
  // Draw from a local copy: neighbouring workers' states share a cache line.
  xs64ss_state local = *state;
  if (!own_fill1(draw, buffer + s.start, s.end - s.start, &local)) {
    for (int64_t i = s.start; i < s.end; ++i) buffer[i] = draw(&local);
  }
  *state = local;
}

template <class T>
void rand_threadfunc2(int k, int W, draw2_fn<T> draw, T* buffer, int64_t N, int a, int b, xs64ss_state* state) {
  const slice s = worker_slice(k, W, N);
  xs64ss_state local = *state;
  if (draw == randint) {
    own_fill(buffer + s.start, s.end - s.start, &local, draw_randint(a, b));
  } else {
    for (int64_t i = s.start; i < s.end; ++i) buffer[i] = draw(a, b, &local);
  }
  *state = local;
}

// A null buffer with elements to write fails before anything happens, the caller's state
// untouched; with none to write it succeeds as any empty fill does.
namespace {
template <class T>
bool no_buffer(const T* buffer, int64_t N) {
  return buffer == nullptr && N > 0;
}

// A short fill that the planner gives one worker runs that worker on the calling thread at once,
// without the checks for the all-CPU and side-by-side paths, which need several workers: for the
// shortest fills those are much of the call's cost.
bool one_worker(int64_t N) { return N < kMinLaned && planned_workers(N) == 1; }
}  // namespace

template <class T>
int hbuff_rand_threadedexec(worker1_fn<T> worker, draw1_fn<T> draw, T* buffer, int64_t N, xs64ss_state* state) {
  if (no_buffer(buffer, N)) return -1;
  if (worker == rand_threadfunc1<T> && one_worker(N)) {
    rand_threadfunc1<T>(0, 1, draw, buffer, N, state);
    return 1;
  }
  int W = 0;
  if (worker == rand_threadfunc1<T> && spreads(N))
    if (const int r = with_own_kind(draw, [&](const auto& kind) { return spread_fill(buffer, N, state, kind); }))
      return r;
  if (worker == rand_threadfunc1<T> && side_by_side(N, &W))
    if (const int r =
            with_own_kind(draw, [&](const auto& kind) { return side_by_side_fill(buffer, N, W, state, kind); }))
      return r;
  return threaded_exec(N, state, [&](int k, int W, xs64ss_state* s) { worker(k, W, draw, buffer, N, s); });
}

template <class T>
int hbuff_rand_threadedexec2(worker2_fn<T> worker, draw2_fn<T> draw, T* buffer, int64_t N, int a, int b,
                             xs64ss_state* state) {
  if (no_buffer(buffer, N)) return -1;
  if (worker == rand_threadfunc2<T> && one_worker(N)) {
    rand_threadfunc2<T>(0, 1, draw, buffer, N, a, b, state);
    return 1;
  }
  int W = 0;
  if (worker == rand_threadfunc2<T> && draw == randint && spreads(N))
    return spread_fill(buffer, N, state, draw_randint(a, b));
  if (worker == rand_threadfunc2<T> && draw == randint && side_by_side(N, &W))
    return side_by_side_fill(buffer, N, W, state, draw_randint(a, b));
  return threaded_exec(N, state, [&](int k, int W, xs64ss_state* s) { worker(k, W, draw, buffer, N, a, b, s); });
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

// ---- Fills that do not depend on the thread count ----------------------------------------------

namespace vevorez {
namespace random {

namespace {

constexpr int kMaxStreamWorkers = 8;  // the planner's cap
std::atomic<int> forced_stream_workers{0};

// Threads for a fill whose numbers do not depend on how many there are: as many OS threads as
// the hbuff_ fill of the same size would use.
int stream_workers(int64_t N) {
  const int forced = forced_stream_workers.load(std::memory_order_relaxed);
  if (forced > 0) return forced < kMaxStreamWorkers ? forced : kMaxStreamWorkers;
  const int planned = planned_workers(N);
  return util::vivide_cputhreading_osthreads(N, std::min(planned, kMaxStreamWorkers));
}

// Runs job(k) for every k in [0, W): W - 1 on new threads, the first on the calling one. A thread
// that cannot start leaves its job to the calling thread: every job runs, whatever happens.
template <class Job>
void run_jobs(int W, const Job& job) {
  std::thread* threads[kMaxStreamWorkers] = {};
  for (int k = 1; k < W; ++k) threads[k] = start_thread(k, job);
  job(0);
  for (int k = 1; k < W; ++k)
    if (threads[k] == nullptr) job(k);
  for (int k = 1; k < W; ++k) {
    if (threads[k] == nullptr) continue;
    threads[k]->join();
    delete threads[k];
  }
}

// Element i is the i-th of N draws of *state, which ends after them: each worker jumps a copy of
// the state to its slice's first draw.
template <class K>
int stream_fill(typename K::type* out, int64_t N, xs64ss_state* state, const K& kind) {
  if (N <= 0) return zodez_success;
  if (out == nullptr) return zodez_failure;
  const int W = static_cast<int>(std::min<int64_t>(stream_workers(N), N));  // no worker without a draw
  xs64ss_state ends[kMaxStreamWorkers];
  run_jobs(W, [&](int k) {
    const slice s = worker_slice(k, W, N);
    xs64ss_state local = *state;
    if (s.start > 0) xoroshiro::xs64ss_jump(&local, static_cast<uint64_t>(s.start) * K::steps);
    own_fill(out + s.start, s.end - s.start, &local, kind);
    ends[k] = local;
  });
  *state = ends[W - 1];
  return zodez_success;
}

// The GPU fill's buffer and final state (see dbuff_randf), computed on CPU threads: thread t's
// state is split off as the GPU fill splits it, and element i is thread i mod S's (i / S + 1)-th
// draw. Each CPU worker sweeps the rows of S elements (one draw of every GPU thread) for its own
// range of GPU threads, so that the writes run along the buffer.
template <class K>
int like_dbuff_fill(typename K::type* out, int N, xs64ss_state* state, const K& kind) {
  if (N < 0 || no_buffer(out, N)) return zodez_failure;
  const int64_t S = static_cast<int64_t>(dbuff_rand_nblocks(N)) * dbuff_rand_nthreads;
  std::unique_ptr<xs64ss_state[]> states(new (std::nothrow) xs64ss_state[S]);
  if (states == nullptr) return zodez_failure;
  for (int64_t t = 0; t < S; ++t) {
    states[t] = *state;
    rand_state_increment(static_cast<int>(t), &states[t]);
  }
  rand_state_increment(static_cast<int>(S), state);
  const int W = stream_workers(N);
  const int64_t columns = columns_per_part(S, W);
  run_jobs(W, [&](int k) {
    const int64_t first = std::min(S, k * columns), last = std::min(S, first + columns);
    fast::columns_fill(out, N, S, states.get(), first, last, kind);
  });
  return zodez_success;
}

}  // namespace

void hbuff_set_spread_min(int64_t elements) { spread_min.store(elements > 0 ? elements : kSpreadMin); }

void hbuff_set_stream_workers(int workers) { forced_stream_workers.store(workers > 0 ? workers : 0); }
void hbuff_testing_fail_thread(int n) { failing_thread.store(n > 0 ? n : 0, std::memory_order_relaxed); }
void hbuff_testing_fail_tables(bool fail) { failing_tables.store(fail, std::memory_order_relaxed); }

int hbuff_randf_stream(float* buffer, int N, xs64ss_state* state) {
  return stream_fill(buffer, N, or_global(state), draw_randf());
}
int hbuff_rand_stream(double* buffer, int N, xs64ss_state* state) {
  return stream_fill(buffer, N, or_global(state), draw_rand());
}
int hbuff_randnf_stream(float* buffer, int N, xs64ss_state* state) {
  return stream_fill(buffer, N, or_global(state), draw_randnf());
}
int hbuff_randn_stream(double* buffer, int N, xs64ss_state* state) {
  return stream_fill(buffer, N, or_global(state), draw_randn());
}
int hbuff_randint_stream(int* buffer, int N, int a, int b, xs64ss_state* state) {
  return stream_fill(buffer, N, or_global(state), draw_randint(a, b));
}

int hbuff_randf_like_dbuff(float* buffer, int N, xs64ss_state* state) {
  return like_dbuff_fill(buffer, N, or_global(state), draw_randf());
}
int hbuff_rand_like_dbuff(double* buffer, int N, xs64ss_state* state) {
  return like_dbuff_fill(buffer, N, or_global(state), draw_rand());
}
int hbuff_randnf_like_dbuff(float* buffer, int N, xs64ss_state* state) {
  return like_dbuff_fill(buffer, N, or_global(state), draw_randnf());
}
int hbuff_randn_like_dbuff(double* buffer, int N, xs64ss_state* state) {
  return like_dbuff_fill(buffer, N, or_global(state), draw_randn());
}
int hbuff_randint_like_dbuff(int* buffer, int N, int a, int b, xs64ss_state* state) {
  return like_dbuff_fill(buffer, N, or_global(state), draw_randint(a, b));
}

}  // namespace random
}  // namespace vevorez
