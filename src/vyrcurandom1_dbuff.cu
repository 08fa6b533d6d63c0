#include "vuvuvera3/vyrcurandom1_dbuff.hpp"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "detail/draw_kinds.hpp"
#include "detail/launch_report.hpp"
#include "vuvuvera3/testing.hpp"
#include "vuvuvera3/vyrcuarray.hpp"
#include "vuvuvera3/zodez_cudafunctions.hpp"
#if !VUVUVERA3_BACKEND_CUDA
#include "detail/host_block_runners.hpp"
#include "detail/vyrcurandom1_hbuff_fast.hpp"
#endif

namespace vevorez {
namespace random {

VV_HD int dbuff_rand_nblocks(int N) {
  // 131072 = 128 threads x 1024 elements, plus one block; wide so that N near INT_MAX cannot overflow.
  return static_cast<int>((static_cast<int64_t>(N) + 131072) / 131072);
}

namespace {

// The error line's prefix of a fill: the routine the caller called.
std::string error_prefix(const char* routine) { return std::string(routine) + ": cuda error "; }

// A null buffer with elements to write fails before anything happens, the state untouched, with
// one line: on a GPU the kernel would fault on it.
bool null_buffer(const char* routine, const void* buffer, int N) {
  if (buffer != nullptr || N <= 0) return false;
  printf("%s: null buffer for %d elements\n", routine, N);
  return true;
}

// n states copied to a new device allocation for the caller to free; null when it could not be
// allocated or copied, the error left pending for the launch report.
xs64ss_state* states_on_device(const xs64ss_state* states, size_t n) {
  xs64ss_state* d = nullptr;
  const size_t bytes = n * sizeof(xs64ss_state);
  if (cudaMalloc(reinterpret_cast<void**>(&d), bytes) != cudaSuccess) return nullptr;
  if (cudaMemcpy(d, states, bytes, cudaMemcpyHostToDevice) != cudaSuccess) {
    cudaFree(d);
    return nullptr;
  }
  return d;
}

// Splits the caller's state into one state per GPU thread, ships the table, runs the launch and
// reports a runtime error, returning zodez_failure after one (the buffer's contents are then
// undefined). The launch is skipped when the table could not be allocated or copied (the kernel
// would read through a bad pointer); that error is still pending and reported.
template <class Launch>
int device_fill(const char* routine, const void* buffer, int N, xs64ss_state* state, Launch launch) {
  if (N < 0 || null_buffer(routine, buffer, N)) return zodez_failure;
  vevorez::detail::clear_earlier_error();
  if (N > 0 && vevorez::detail::refuse_host_buffer((std::string(routine) + ": ").c_str(), buffer)) return zodez_failure;
  xs64ss_state* s = state != nullptr ? state : &global_randstate;
  const int B = dbuff_rand_nblocks(N);
  cuarray<xs64ss_state> table;
  table.resize(B * dbuff_rand_nthreads);
  const int S = table.length;
  for (int t = 0; t < S; ++t) {
    table.data[t] = *s;
    rand_state_increment(t, &table.data[t]);
  }
  rand_state_increment(S, s);
  xs64ss_state* dtable = states_on_device(table.data, static_cast<size_t>(S));
  if (dtable != nullptr) launch(B, dtable);
  const bool ok = vevorez::detail::report_launch(error_prefix(routine).c_str());
  cudaFree(dtable);
  return ok ? zodez_success : zodez_failure;
}

// Kernel body shared by the five fills: thread t writes elements t, t + S, ... with its own state.
// The index is 64-bit: stepped by the grid size, an int would wrap past 2^31 for N near INT_MAX.
template <class K>
__device__ void fill_strided(typename K::type* buffer, int N, const xs64ss_state* states, const K& kind) {
  int64_t t = int64_t(blockIdx.x) * blockDim.x + threadIdx.x;
  xs64ss_state local = states[t];
  if (t >= N) return;
  const int64_t stride = int64_t(blockDim.x) * gridDim.x;
  do {
    buffer[t] = detail::draw_next(kind, &local);
    t += stride;
  } while (t < N);
}

}  // namespace

__global__ void dbuff_randf_kf(float* buffer, int N, xs64ss_state* states) {
  fill_strided(buffer, N, states, detail::draw_randf());
}
__global__ void dbuff_rand_kf(double* buffer, int N, xs64ss_state* states) {
  fill_strided(buffer, N, states, detail::draw_rand());
}
__global__ void dbuff_randnf_kf(float* buffer, int N, xs64ss_state* states) {
  fill_strided(buffer, N, states, detail::draw_randnf());
}
__global__ void dbuff_randn_kf(double* buffer, int N, xs64ss_state* states) {
  fill_strided(buffer, N, states, detail::draw_randn());
}
__global__ void dbuff_randint_kf(int* buffer, int N, int a, int b, xs64ss_state* states) {
  fill_strided(buffer, N, states, detail::draw_randint(a, b));
}

#if !VUVUVERA3_BACKEND_CUDA
// On the host backend a CPU worker that ran the kernels above would walk a column of the buffer,
// a cache miss per element. This kernel computes the same elements with the same states in the
// order a CPU likes: block k takes a range of GPU threads (columns) and sweeps the rows of the
// layout, its columns' states stepped side by side (see cuda_set_host_order).
template <class K>
__global__ void dbuff_columns_kf(typename K::type* buffer, int N, xs64ss_state* states, int S, int columns, K kind) {
  const int64_t c0 = int64_t(blockIdx.x) * columns;
  const int64_t c1 = c0 + columns < S ? c0 + columns : S;
  fast::columns_fill(buffer, N, S, states, c0, c1, kind);
}

namespace {
// One block of columns per CPU thread that runs blocks, each a whole number of groups of sixteen.
template <class K>
void launch_columns(typename K::type* buffer, int N, xs64ss_state* states, int B, const K& kind) {
  const int S = B * dbuff_rand_nthreads;
  const int columns = static_cast<int>(columns_per_part(S, host_block_runners()));
  VV_LAUNCH(dbuff_columns_kf<K>, (S + columns - 1) / columns, 1)(buffer, N, states, S, columns, kind);
}
}  // namespace

// The GPU kernel, or on the host backend in host order the column sweep of the same elements.
#define VV_FILL_LAUNCH(kernel, host_kind, buffer, N, ...)                     \
  do {                                                                        \
    if (cuda_host_order()) {                                                  \
      launch_columns(buffer, N, d, B, host_kind);                             \
    } else {                                                                  \
      VV_LAUNCH(kernel, B, dbuff_rand_nthreads)(buffer, N, ##__VA_ARGS__, d); \
    }                                                                         \
  } while (0)
#else
#define VV_FILL_LAUNCH(kernel, host_kind, buffer, N, ...) \
  VV_LAUNCH(kernel, B, dbuff_rand_nthreads)(buffer, N, ##__VA_ARGS__, d)
#endif

int dbuff_randf(float* buffer, int N, xs64ss_state* state) {
  return device_fill("dbuff_randf", buffer, N, state,
                     [&](int B, xs64ss_state* d) { VV_FILL_LAUNCH(dbuff_randf_kf, detail::draw_randf(), buffer, N); });
}
int dbuff_rand(double* buffer, int N, xs64ss_state* state) {
  return device_fill("dbuff_rand", buffer, N, state,
                     [&](int B, xs64ss_state* d) { VV_FILL_LAUNCH(dbuff_rand_kf, detail::draw_rand(), buffer, N); });
}
int dbuff_randnf(float* buffer, int N, xs64ss_state* state) {
  return device_fill("dbuff_randnf", buffer, N, state, [&](int B, xs64ss_state* d) {
    VV_FILL_LAUNCH(dbuff_randnf_kf, detail::draw_randnf(), buffer, N);
  });
}
int dbuff_randn(double* buffer, int N, xs64ss_state* state) {
  return device_fill("dbuff_randn", buffer, N, state,
                     [&](int B, xs64ss_state* d) { VV_FILL_LAUNCH(dbuff_randn_kf, detail::draw_randn(), buffer, N); });
}
int dbuff_randint(int* buffer, int N, int a, int b, xs64ss_state* state) {
  return device_fill("dbuff_randint", buffer, N, state, [&](int B, xs64ss_state* d) {
    VV_FILL_LAUNCH(dbuff_randint_kf, detail::draw_randint(a, b), buffer, N, a, b);
  });
}
#undef VV_FILL_LAUNCH

// ---- Fills from one stream ---------------------------------------------------------------------

namespace {

constexpr int kStreamThreads = 128;  // per block
constexpr int kStreamChunk = 32;     // elements per thread staged in shared memory at a time
constexpr int kThreadBits = 7;       // kStreamThreads = 2^7
constexpr int kMinRunBits = 5;       // the shortest run per thread: one chunk
constexpr int kMaxRunBits = 10;      // the longest: 1024 elements
constexpr int kRuns = kMaxRunBits - kMinRunBits + 1;
// Blocks a multiprocessor should hold: 16 warps, four a scheduler, enough to issue every clock
// through the generator's chain of dependent integer steps.
constexpr int kBlocksPerMultiprocessor = 4;
static_assert(kStreamThreads == 1 << kThreadBits, "the start states double kThreadBits times");
static_assert(kStreamChunk == 1 << kMinRunBits, "a run is a whole number of chunks");

std::atomic<int> forced_multiprocessors{0};

// The step is linear over GF(2), so a jump by a fixed number of steps is a 64 x 64 bit matrix on
// the state's bits (s0 the low word): column j is where the jump takes the state with only bit j.
VV_HD inline uint64_t state_bits(const xs64ss_state& s) { return uint64_t(s.s1) << 32 | s.s0; }
VV_HD inline xs64ss_state bits_state(uint64_t b) { return xs64ss_state(uint32_t(b), uint32_t(b >> 32)); }

struct jump_columns {
  uint64_t column[64];
};

jump_columns make_columns(uint64_t steps) {
  const uint64_t polynomial = xoroshiro::xs64ss_jump_polynomial(steps);
  jump_columns m;
  for (int j = 0; j < 64; ++j) {
    xs64ss_state e = bits_state(uint64_t(1) << j);
    xoroshiro::xs64ss_jump_by(&e, polynomial);
    m.column[j] = state_bits(e);
  }
  return m;
}

// The jump as one pass over the state's bits, a quarter of the instructions of 64 steps; the
// columns come from the kernel's parameters, the same address for every thread of a warp.
__device__ inline uint64_t apply_columns(const jump_columns& m, uint64_t x) {
  uint64_t r = 0;
  VV_UNROLL
  for (int j = 0; j < 64; ++j)
    if ((x >> j) & 1u) r ^= m.column[j];
  return r;
}

// The jumps within a block, by 2^b runs for b < kThreadBits: a block's threads reach their runs'
// first draws from the block's start state in kThreadBits rounds of doubling.
struct thread_jumps {
  jump_columns by_runs[kThreadBits];
};

// The jump by a whole block's draws as eight tables of 256 (bytes of the state to their share of
// the image), so that the host chains one block's start to the next in eight lookups.
struct block_jump {
  uint64_t byte[8][256];
};

block_jump byte_tables(const jump_columns& m) {
  block_jump t;
  for (int k = 0; k < 8; ++k)
    for (int v = 0; v < 256; ++v) {
      uint64_t r = 0;
      for (int j = 0; j < 8; ++j)
        if ((v >> j) & 1) r ^= m.column[8 * k + j];
      t.byte[k][v] = r;
    }
  return t;
}

// Every run is a power of two and a normal element two steps, so every jump a fill needs is by
// 2^p steps: p below kPowers covers a block of the longest runs of the normal kinds.
constexpr int kPowers = kMaxRunBits + kThreadBits + 2;
struct stream_tables {
  jump_columns by_power[kPowers];  // the jump by 2^p steps
  block_jump block[2][kRuns];      // a block's draws, by log2(steps) and the run's bits less the least
};

// Computed once, at the first stream fill that launches its kernel: 19 jump matrices of 64
// columns and twelve sets of byte tables.
const stream_tables& tables() {
  static const std::unique_ptr<const stream_tables> t([] {
    std::unique_ptr<stream_tables> m(new stream_tables);
    for (int p = 0; p < kPowers; ++p) m->by_power[p] = make_columns(uint64_t(1) << p);
    for (int e = 0; e < 2; ++e)
      for (int r = 0; r < kRuns; ++r) m->block[e][r] = byte_tables(m->by_power[e + kMinRunBits + r + kThreadBits]);
    return m.release();
  }());
  return *t;
}

// log2 of a power of two.
int log2_of(int power) {
  int b = 0;
  while ((1 << b) < power) ++b;
  return b;
}

// The in-block jumps of runs of `run` elements of `steps` steps each.
thread_jumps thread_jumps_for(int run, int steps) {
  thread_jumps j;
  for (int b = 0; b < kThreadBits; ++b) j.by_runs[b] = tables().by_power[log2_of(run) + log2_of(steps) + b];
  return j;
}

uint64_t jump_block(const block_jump& m, uint64_t x) {
  uint64_t r = 0;
  for (int k = 0; k < 8; ++k) r ^= m.byte[k][(x >> (8 * k)) & 255];
  return r;
}

}  // namespace

// GPU thread g draws elements [g R, (g + 1) R) (R = run, a power of two from 32 to 1024) from the
// start state jumped to draw g R: the block's start comes from the call's table, and its
// threads' starts double from it in shared memory. A chunk of 32 draws per thread goes to shared
// memory, then each warp writes whole rows of 32 consecutive elements, so that the stores of a
// warp are contiguous.
template <class K>
__global__ void dbuff_stream_kf(typename K::type* out, int N, const xs64ss_state* block_starts, thread_jumps jumps,
                                int run, K kind) {
  using T = typename K::type;
  __shared__ T tile[kStreamThreads][kStreamChunk + 1];  // the extra column keeps a GPU's banks apart
  __shared__ uint64_t starts[kStreamThreads];
  const int t = threadIdx.x, lane = t % kStreamChunk;
  const int64_t block_first = int64_t(blockIdx.x) * kStreamThreads * run;
  const int64_t row_step = int64_t(kStreamThreads / kStreamChunk) * run;
  if (t == 0) starts[0] = state_bits(block_starts[blockIdx.x]);
  __syncthreads();
  for (int b = 0; b < kThreadBits; ++b) {
    if (t < (1 << b)) starts[t + (1 << b)] = apply_columns(jumps.by_runs[b], starts[t]);
    __syncthreads();
  }
  xs64ss_state s = bits_state(starts[t]);
  for (int base = 0; base < run; base += kStreamChunk) {
    for (int c = 0; c < kStreamChunk; ++c) tile[t][c] = detail::draw_next(kind, &s);
    __syncthreads();
    // Rows kStreamThreads / kStreamChunk apart are that many runs apart in the buffer.
    int64_t i = block_first + int64_t(t / kStreamChunk) * run + base + lane;
    for (int row = t / kStreamChunk; row < kStreamThreads; row += kStreamThreads / kStreamChunk, i += row_step) {
      if (i < N) out[i] = tile[row][lane];
    }
    __syncthreads();
  }
}

namespace {

#if !VUVUVERA3_BACKEND_CUDA
// On the host backend the stream fills run as the CPU stream fills do: block k fills a
// contiguous range from the start state jumped to its first draw, on the lanes of the fast path,
// with no barrier (see cuda_set_host_order).
template <class K>
__global__ void dbuff_stream_ranges_kf(typename K::type* out, int N, xs64ss_state start, int per_block, K kind) {
  const int64_t first = int64_t(blockIdx.x) * per_block;
  const int64_t end = first + per_block < N ? first + per_block : N;
  xs64ss_state s = start;
  if (first > 0) xoroshiro::xs64ss_jump(&s, static_cast<uint64_t>(first) * K::steps);
  fast::fast_fill(out + first, end - first, &s, kind);
}

// One range per CPU thread that runs blocks, of 2^16 elements at least: a range's jump and lane
// set-up cost microseconds.
template <class K>
void launch_stream_ranges(typename K::type* buffer, int N, const xs64ss_state& start, const K& kind) {
  const int workers = host_block_runners();
  const int64_t wanted = (int64_t(N) + workers - 1) / workers;
  const int per_block = static_cast<int>(wanted > 65536 ? wanted : 65536);
  VV_LAUNCH(dbuff_stream_ranges_kf<K>, static_cast<int>((int64_t(N) + per_block - 1) / per_block), 1)
  (buffer, N, start, per_block, kind);
}
#endif

// The blocks' start states, chained on the host: eight lookups a block.
std::vector<xs64ss_state> block_starts_of(int B, const xs64ss_state& start, const block_jump& jump) {
  std::vector<xs64ss_state> starts(static_cast<size_t>(B));
  uint64_t x = state_bits(start);
  for (size_t k = 0; k < starts.size(); ++k, x = jump_block(jump, x)) starts[k] = bits_state(x);
  return starts;
}

// The multiprocessors of the current device (or the count a test set); 0, the runtime's error
// left pending, when it cannot be read.
int device_multiprocessors() {
  const int forced = forced_multiprocessors.load(std::memory_order_relaxed);
  if (forced > 0) return forced;
  int device = 0, count = 0;
  if (cudaGetDevice(&device) != cudaSuccess) return 0;
  if (cudaDeviceGetAttribute(&count, cudaDevAttrMultiProcessorCount, device) != cudaSuccess) return 0;
  return count > 0 ? count : 1;
}

// Launches the stream kernel with the run the size and the device earn; returns its table of
// block starts for the caller to free once the kernel is done, null when it could not be made
// (the error pending).
template <class K>
xs64ss_state* launch_stream(typename K::type* buffer, int N, const xs64ss_state& start, int multiprocessors,
                            const K& kind) {
  const int run = dbuff_stream_run(N, multiprocessors);
  const int64_t per_block = int64_t(kStreamThreads) * run;
  const int B = static_cast<int>((N + per_block - 1) / per_block);
  const block_jump& chain = tables().block[log2_of(K::steps)][log2_of(run) - kMinRunBits];
  const std::vector<xs64ss_state> starts = block_starts_of(B, start, chain);
  xs64ss_state* block_starts = states_on_device(starts.data(), starts.size());
  if (block_starts != nullptr) {
    const thread_jumps jumps = thread_jumps_for(run, K::steps);
    VV_LAUNCH(dbuff_stream_kf<K>, B, kStreamThreads)(buffer, N, block_starts, jumps, run, kind);
  }
  return block_starts;
}

template <class K>
int device_stream_fill(const char* routine, typename K::type* buffer, int N, xs64ss_state* state, const K& kind) {
  if (N < 0 || null_buffer(routine, buffer, N)) return zodez_failure;
  vevorez::detail::clear_earlier_error();
  if (N > 0 && vevorez::detail::refuse_host_buffer((std::string(routine) + ": ").c_str(), buffer)) return zodez_failure;
  xs64ss_state* s = state != nullptr ? state : &global_randstate;
  xs64ss_state* block_starts = nullptr;  // freed once the kernel is done
  if (N > 0) {
#if !VUVUVERA3_BACKEND_CUDA
    if (cuda_host_order()) {
      launch_stream_ranges(buffer, N, *s, kind);
    } else
#endif
    {
      // A device whose size cannot be read cannot run the kernel either: its error is left
      // pending for the report.
      const int multiprocessors = device_multiprocessors();
      if (multiprocessors > 0) block_starts = launch_stream(buffer, N, *s, multiprocessors, kind);
    }
  }
  const bool ok = vevorez::detail::report_launch(error_prefix(routine).c_str());
  cudaFree(block_starts);
  if (!ok) return zodez_failure;
  xoroshiro::xs64ss_jump(s, static_cast<uint64_t>(N) * K::steps);
  return zodez_success;
}

}  // namespace

int dbuff_stream_run(int N, int multiprocessors) {
  const int64_t threads_wanted =
      int64_t(multiprocessors > 1 ? multiprocessors : 1) * kBlocksPerMultiprocessor * kStreamThreads;
  int run = 1 << kMaxRunBits;
  while (run > kStreamChunk && int64_t(N) < threads_wanted * run) run /= 2;
  return run;
}

void dbuff_set_stream_multiprocessors(int count) { forced_multiprocessors.store(count > 0 ? count : 0); }

int dbuff_randf_stream(float* buffer, int N, xs64ss_state* state) {
  return device_stream_fill("dbuff_randf_stream", buffer, N, state, detail::draw_randf());
}
int dbuff_rand_stream(double* buffer, int N, xs64ss_state* state) {
  return device_stream_fill("dbuff_rand_stream", buffer, N, state, detail::draw_rand());
}
int dbuff_randnf_stream(float* buffer, int N, xs64ss_state* state) {
  return device_stream_fill("dbuff_randnf_stream", buffer, N, state, detail::draw_randnf());
}
int dbuff_randn_stream(double* buffer, int N, xs64ss_state* state) {
  return device_stream_fill("dbuff_randn_stream", buffer, N, state, detail::draw_randn());
}
int dbuff_randint_stream(int* buffer, int N, int a, int b, xs64ss_state* state) {
  return device_stream_fill("dbuff_randint_stream", buffer, N, state, detail::draw_randint(a, b));
}

}  // namespace random
}  // namespace vevorez
