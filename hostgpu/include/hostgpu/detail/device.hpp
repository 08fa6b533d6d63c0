// What kernel code calls on the device: shared memory, barriers, warp operations, atomics and the
// integer intrinsics, with CUDA's names and meaning. Part of hostgpu/hostgpu.hpp.
#pragma once

#ifndef HOSTGPU_HOSTGPU_HPP_INSIDE
#error "include hostgpu/hostgpu.hpp, not hostgpu/detail/device.hpp"
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// One copy per block: the threads of a block run on one CPU thread, and a CPU thread runs one
// block at a time. As on a GPU, its contents are undefined when a block starts, and it takes no
// initialiser and no type that needs constructing at run time.
#ifndef __HOSTCU__
#define __shared__ static __thread
#endif

constexpr int warpSize = 32;

namespace hostgpu {

// The launch's dynamic shared memory for the calling block (VV_DYNAMIC_SHARED), 16-byte aligned.
void* dynamic_shared_memory();

// extern __shared__ T name[] at namespace scope, as hostcu rewrites it: every use reaches the
// running block's dynamic shared memory.
template <class T>
struct dynamic_shared {
  operator T*() const { return static_cast<T*>(dynamic_shared_memory()); }  // NOLINT: implicit, as an array's
  T& operator[](long long i) const { return static_cast<T*>(dynamic_shared_memory())[i]; }
};

namespace detail {
// Guarded mode: the running CPU thread's own guarded copy of a static __shared__ variable, made
// at its first use and filled with the uninitialised pattern at the start of every block;
// otherwise, or when no mapping can be had, plain itself.
void* static_shared_copy(void* plain, size_t bytes, size_t align, const char* name);
}  // namespace detail

// A static __shared__ variable in a function, as hostcu rewrites it: the declaration, renamed, and
// a thread-local reference to what this returns, made once per CPU thread:
//   __shared__ float tile[16][17];
//     -> __shared__ float vv_hostcu_shared_tile[16][17];
//        static thread_local auto& tile = ::hostgpu::static_shared(vv_hostcu_shared_tile, ...);
// In guarded mode the variable is the CPU thread's guarded copy, ending against a no-access page,
// so that an index past it faults as on a GPU.
template <class T>
T& static_shared(T& plain, size_t align, const char* name) {
  void* const raw = const_cast<void*>(static_cast<const volatile void*>(&plain));
  return *static_cast<T*>(detail::static_shared_copy(raw, sizeof(T), align, name));
}

namespace detail {

enum warp_op : int {
  warp_sync,
  warp_shfl,
  warp_shfl_up,
  warp_shfl_down,
  warp_shfl_xor,
  warp_ballot,
  warp_any,
  warp_all
};

// Waits until every thread of the block arrived. A barrier that some threads of the block never
// reach ends the grid with an error.
void block_barrier();
// __syncthreads_count: the barrier, returning how many of the block's threads voted.
unsigned block_barrier_count(bool vote);
// Waits until the lanes of mask (those that exist) arrived at the same operation, then returns
// what op gives the calling lane.
uint64_t warp_collective(unsigned mask, warp_op op, uint64_t value, int arg, int width);
// coalesced_threads(): the lanes of the calling thread's warp that reach the same call of it (a
// file and line) together, that is, every lane that gets there before it stops elsewhere (at a
// barrier, another warp operation, another call, or its return).
unsigned coalesced_lanes(const char* file, int line);
// The sync of the calling thread's tile of size consecutive threads (a power of two from 64 to
// 1024): waits until every thread of the tile that exists arrived.
void wide_tile_sync(unsigned size);
// One word per thread of the calling block, through which a wide tile's members exchange values
// between two of its syncs.
unsigned long long* block_scratch();

template <class T>
uint64_t to_bits(const T& v) {
  static_assert(sizeof(T) <= 8 && std::is_trivially_copyable_v<T>, "warp shuffles move values of at most 8 bytes");
  uint64_t u = 0;
  std::memcpy(&u, &v, sizeof v);
  return u;
}
template <class T>
T from_bits(uint64_t u) {
  T v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

// Atomic read-modify-write through compare-and-swap, for the operations without a builtin.
template <class T, class F>
T atomic_update(T* address, F f) {
  T old;
  __atomic_load(address, &old, __ATOMIC_RELAXED);
  T desired = f(old);
  while (!__atomic_compare_exchange(address, &old, &desired, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
    desired = f(old);
  return old;
}

}  // namespace detail
}  // namespace hostgpu

inline void __syncthreads() { hostgpu::detail::block_barrier(); }

inline void __syncwarp(unsigned mask = 0xFFFFFFFFu) {
  hostgpu::detail::warp_collective(mask, hostgpu::detail::warp_sync, 0, 0, warpSize);
}

template <class T>
T __shfl_sync(unsigned mask, T var, int srcLane, int width = warpSize) {
  using namespace hostgpu::detail;
  return from_bits<T>(warp_collective(mask, warp_shfl, to_bits(var), srcLane, width));
}
template <class T>
T __shfl_up_sync(unsigned mask, T var, unsigned int delta, int width = warpSize) {
  using namespace hostgpu::detail;
  return from_bits<T>(warp_collective(mask, warp_shfl_up, to_bits(var), static_cast<int>(delta), width));
}
template <class T>
T __shfl_down_sync(unsigned mask, T var, unsigned int delta, int width = warpSize) {
  using namespace hostgpu::detail;
  return from_bits<T>(warp_collective(mask, warp_shfl_down, to_bits(var), static_cast<int>(delta), width));
}
template <class T>
T __shfl_xor_sync(unsigned mask, T var, int laneMask, int width = warpSize) {
  using namespace hostgpu::detail;
  return from_bits<T>(warp_collective(mask, warp_shfl_xor, to_bits(var), laneMask, width));
}

inline unsigned __ballot_sync(unsigned mask, int predicate) {
  return static_cast<unsigned>(
      hostgpu::detail::warp_collective(mask, hostgpu::detail::warp_ballot, predicate != 0, 0, warpSize));
}
inline int __any_sync(unsigned mask, int predicate) {
  return static_cast<int>(
      hostgpu::detail::warp_collective(mask, hostgpu::detail::warp_any, predicate != 0, 0, warpSize));
}
inline int __all_sync(unsigned mask, int predicate) {
  return static_cast<int>(
      hostgpu::detail::warp_collective(mask, hostgpu::detail::warp_all, predicate != 0, 0, warpSize));
}

inline int __syncthreads_count(int predicate) { return int(hostgpu::detail::block_barrier_count(predicate != 0)); }
inline int __syncthreads_and(int predicate) {
  return int(hostgpu::detail::block_barrier_count(predicate != 0)) == int(blockDim.x * blockDim.y * blockDim.z);
}
inline int __syncthreads_or(int predicate) { return hostgpu::detail::block_barrier_count(predicate != 0) != 0; }

// The lanes of the calling warp that reach this call (its file and line) together, as
// coalesced_threads() gathers them: a GPU's active lanes, of which CUDA promises only the caller.
inline unsigned __activemask(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  return hostgpu::detail::coalesced_lanes(file, line);
}

namespace hostgpu::detail {
// The lanes of the calling thread's warp that exist in its block.
inline unsigned existing_lanes() {
  const unsigned rank = (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x;
  const unsigned first = rank - rank % 32, threads = blockDim.x * blockDim.y * blockDim.z;
  return threads - first >= 32 ? ~0u : (1u << (threads - first)) - 1;
}

// The lanes of mask whose value has the same bits as the caller's, through a shuffle from each
// lane of mask that exists.
template <class T>
unsigned match_lanes(unsigned mask, T value) {
  const uint64_t mine = to_bits(value);
  unsigned same = 0;
  for (unsigned m = mask & existing_lanes(); m != 0; m &= m - 1) {
    const int lane = __builtin_ctz(m);
    if (from_bits<uint64_t>(warp_collective(mask, warp_shfl, mine, lane, warpSize)) == mine) same |= 1u << lane;
  }
  return same;
}
}  // namespace hostgpu::detail

template <class T>
unsigned __match_any_sync(unsigned mask, T value) {
  return hostgpu::detail::match_lanes(mask, value);
}
template <class T>
unsigned __match_all_sync(unsigned mask, T value, int* pred) {
  const unsigned same = hostgpu::detail::match_lanes(mask, value);
  *pred = same == (mask & hostgpu::detail::existing_lanes());
  return *pred ? mask : 0;
}

// ---- Atomics: each returns the old value. Relaxed, as CUDA's are; __threadfence orders. ----
//
// On the block's own shared memory they are plain read-modify-writes: only the block's threads
// reach it, and they take turns on one CPU thread, never inside an operation. Elsewhere (device
// memory, and shared memory hostgpu cannot place, see block_local) they are atomic. In guarded
// mode each first has its address judged as a checked access is (an update of its type), so that
// one on host memory or a misaligned address ends the grid as on a GPU; the file and line are the
// caller's.

namespace hostgpu::detail {

// The calling CPU thread's block-local memory: its static thread-local storage, where __shared__
// variables live, and the running block's dynamic shared memory. Empty outside a kernel.
struct block_local_ranges {
  uintptr_t tls_lo, tls_span, dynamic_lo, dynamic_span;
};
extern __thread block_local_ranges block_local;

inline bool is_block_local(const void* p) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  return a - block_local.tls_lo < block_local.tls_span || a - block_local.dynamic_lo < block_local.dynamic_span;
}

// Guarded mode: an atomic's access of size bytes at address, judged as any access is (its place,
// its alignment), then noted as an atomic: it races with no other atomic, and reads the word only
// when reads (atomicExch's old value is the caller's to ignore).
[[gnu::noinline]] void check_atomic_access(const volatile void* address, size_t size, size_t align, bool reads,
                                           const char* file, int line) noexcept;
template <class T>
inline void check_atomic(T* a, bool reads, const char* file, int line) {
  if (accesses_checked) check_atomic_access(a, sizeof(T), alignof(T), reads, file, line);
}

// f(old) stored at a; returns old.
template <class T, class F>
T read_modify_write(T* a, F f, const char* file, int line, bool reads = true) {
  check_atomic(a, reads, file, line);
  if (is_block_local(a)) {
    const T old = *a;
    *a = f(old);
    return old;
  }
  return atomic_update(a, f);
}

}  // namespace hostgpu::detail

#define HOSTGPU_CALLER const char *file = __builtin_FILE(), int line = __builtin_LINE()

// The operations with an atomic instruction of their own use it off the block's shared memory.
#define HOSTGPU_ATOMIC_BUILTIN(NAME, T, BUILTIN, EXPR, READS) \
  inline T NAME(T* a, T v, HOSTGPU_CALLER) {                  \
    hostgpu::detail::check_atomic(a, READS, file, line);      \
    if (hostgpu::detail::is_block_local(a)) {                 \
      const T x = *a;                                         \
      *a = (EXPR);                                            \
      return x;                                               \
    }                                                         \
    return BUILTIN(a, v, __ATOMIC_RELAXED);                   \
  }
HOSTGPU_ATOMIC_BUILTIN(atomicAdd, int, __atomic_fetch_add, x + v, true)
HOSTGPU_ATOMIC_BUILTIN(atomicAdd, unsigned, __atomic_fetch_add, x + v, true)
HOSTGPU_ATOMIC_BUILTIN(atomicAdd, unsigned long long, __atomic_fetch_add, x + v, true)
HOSTGPU_ATOMIC_BUILTIN(atomicSub, int, __atomic_fetch_sub, x - v, true)
HOSTGPU_ATOMIC_BUILTIN(atomicSub, unsigned, __atomic_fetch_sub, x - v, true)
// atomicExch and atomicCAS are what spin locks are made of: each attempt is noted as an access
// (see volatile_access), as a read when it changed nothing, so that a thread trying a lock another
// thread of its block holds lets that one run. The arithmetic atomics are not noted.
#define HOSTGPU_ATOMIC_EXCH(T)                                                                 \
  inline T atomicExch(T* a, T v, HOSTGPU_CALLER) {                                             \
    hostgpu::detail::check_atomic(a, false, file, line);                                       \
    T x;                                                                                       \
    if (hostgpu::detail::is_block_local(a)) {                                                  \
      x = *a;                                                                                  \
      *a = v;                                                                                  \
    } else {                                                                                   \
      x = __atomic_exchange_n(a, v, __ATOMIC_RELAXED);                                         \
    }                                                                                          \
    hostgpu::detail::volatile_access(                                                          \
        a, x == v ? hostgpu::detail::access_kind::read : hostgpu::detail::access_kind::write); \
    return x;                                                                                  \
  }
HOSTGPU_ATOMIC_EXCH(int)
HOSTGPU_ATOMIC_EXCH(unsigned)
HOSTGPU_ATOMIC_EXCH(unsigned long long)
#undef HOSTGPU_ATOMIC_EXCH
#define HOSTGPU_ATOMIC_BITS(T)                                         \
  HOSTGPU_ATOMIC_BUILTIN(atomicAnd, T, __atomic_fetch_and, x& v, true) \
  HOSTGPU_ATOMIC_BUILTIN(atomicOr, T, __atomic_fetch_or, x | v, true)  \
  HOSTGPU_ATOMIC_BUILTIN(atomicXor, T, __atomic_fetch_xor, x ^ v, true)
HOSTGPU_ATOMIC_BITS(int)
HOSTGPU_ATOMIC_BITS(unsigned)
HOSTGPU_ATOMIC_BITS(unsigned long long)
#undef HOSTGPU_ATOMIC_BITS
#undef HOSTGPU_ATOMIC_BUILTIN

inline float atomicAdd(float* a, float v, HOSTGPU_CALLER) {
  return hostgpu::detail::read_modify_write(
      a, [v](float x) { return x + v; }, file, line);
}
inline double atomicAdd(double* a, double v, HOSTGPU_CALLER) {
  return hostgpu::detail::read_modify_write(
      a, [v](double x) { return x + v; }, file, line);
}
inline float atomicExch(float* a, float v, HOSTGPU_CALLER) {
  const float x = hostgpu::detail::read_modify_write(
      a, [v](float) { return v; }, file, line, false);
  hostgpu::detail::volatile_access(a,
                                   x == v ? hostgpu::detail::access_kind::read : hostgpu::detail::access_kind::write);
  return x;
}

#define HOSTGPU_ATOMIC_MIN_MAX(T)                           \
  inline T atomicMin(T* a, T v, HOSTGPU_CALLER) {           \
    return hostgpu::detail::read_modify_write(              \
        a, [v](T x) { return v < x ? v : x; }, file, line); \
  }                                                         \
  inline T atomicMax(T* a, T v, HOSTGPU_CALLER) {           \
    return hostgpu::detail::read_modify_write(              \
        a, [v](T x) { return v > x ? v : x; }, file, line); \
  }
HOSTGPU_ATOMIC_MIN_MAX(int)
HOSTGPU_ATOMIC_MIN_MAX(unsigned)
HOSTGPU_ATOMIC_MIN_MAX(long long)
HOSTGPU_ATOMIC_MIN_MAX(unsigned long long)
#undef HOSTGPU_ATOMIC_MIN_MAX

// old >= limit ? 0 : old + 1, and (old == 0 || old > limit) ? limit : old - 1.
inline unsigned atomicInc(unsigned* a, unsigned limit, HOSTGPU_CALLER) {
  return hostgpu::detail::read_modify_write(
      a, [limit](unsigned x) { return x >= limit ? 0u : x + 1; }, file, line);
}
inline unsigned atomicDec(unsigned* a, unsigned limit, HOSTGPU_CALLER) {
  return hostgpu::detail::read_modify_write(
      a, [limit](unsigned x) { return x == 0 || x > limit ? limit : x - 1; }, file, line);
}

#define HOSTGPU_ATOMIC_CAS(T)                                                                                  \
  inline T atomicCAS(T* a, T compare, T v, HOSTGPU_CALLER) {                                                   \
    hostgpu::detail::check_atomic(a, true, file, line);                                                        \
    T x = compare;                                                                                             \
    if (hostgpu::detail::is_block_local(a)) {                                                                  \
      x = *a;                                                                                                  \
      if (x == compare) *a = v;                                                                                \
    } else {                                                                                                   \
      __atomic_compare_exchange_n(a, &x, v, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);                        \
    }                                                                                                          \
    hostgpu::detail::volatile_access(                                                                          \
        a, x == compare && x != v ? hostgpu::detail::access_kind::write : hostgpu::detail::access_kind::read); \
    return x;                                                                                                  \
  }
HOSTGPU_ATOMIC_CAS(int)
HOSTGPU_ATOMIC_CAS(unsigned)
HOSTGPU_ATOMIC_CAS(unsigned long long)
#undef HOSTGPU_ATOMIC_CAS

// The scoped forms: the block's (_block) and the system's (_system) are the device's here, where
// every atomic is atomic for every thread of the process.
#define HOSTGPU_ATOMIC_SCOPES(NAME)                                                 \
  template <class T, class V>                                                       \
  auto NAME##_block(T* a, V v, HOSTGPU_CALLER)->decltype(NAME(a, v, file, line)) {  \
    return NAME(a, v, file, line);                                                  \
  }                                                                                 \
  template <class T, class V>                                                       \
  auto NAME##_system(T* a, V v, HOSTGPU_CALLER)->decltype(NAME(a, v, file, line)) { \
    return NAME(a, v, file, line);                                                  \
  }
HOSTGPU_ATOMIC_SCOPES(atomicAdd)
HOSTGPU_ATOMIC_SCOPES(atomicSub)
HOSTGPU_ATOMIC_SCOPES(atomicExch)
HOSTGPU_ATOMIC_SCOPES(atomicMin)
HOSTGPU_ATOMIC_SCOPES(atomicMax)
HOSTGPU_ATOMIC_SCOPES(atomicInc)
HOSTGPU_ATOMIC_SCOPES(atomicDec)
HOSTGPU_ATOMIC_SCOPES(atomicAnd)
HOSTGPU_ATOMIC_SCOPES(atomicOr)
HOSTGPU_ATOMIC_SCOPES(atomicXor)
#undef HOSTGPU_ATOMIC_SCOPES
template <class T, class C, class V>
auto atomicCAS_block(T* a, C compare, V v, HOSTGPU_CALLER) -> decltype(atomicCAS(a, compare, v, file, line)) {
  return atomicCAS(a, compare, v, file, line);
}
template <class T, class C, class V>
auto atomicCAS_system(T* a, C compare, V v, HOSTGPU_CALLER) -> decltype(atomicCAS(a, compare, v, file, line)) {
  return atomicCAS(a, compare, v, file, line);
}
#undef HOSTGPU_CALLER

inline void __threadfence() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
inline void __threadfence_block() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
inline void __threadfence_system() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

// ---- The device heap ------------------------------------------------------------------------------

namespace hostgpu {
// malloc and free in device code, as hostcu rewrites their calls: the memory is the C library's,
// and it is device memory, which this kernel and later ones may use. In guarded mode a new block
// holds the uninitialised pattern, a checked access finds a live block as such (a freed one is
// host memory again), and a free of what is no live block (a second free, a pointer malloc did
// not give) ends the grid with one line naming the caller's file and line, and the sticky
// cudaErrorIllegalAddress; the pointer is not freed.
void* device_malloc(size_t bytes);
void device_free(void* p, const char* file = __builtin_FILE(), int line = __builtin_LINE());
}  // namespace hostgpu

// ---- Clocks, sleeps and traps ---------------------------------------------------------------------

namespace hostgpu {
// The device's clock as kernels read it: it counts at the clockRate the device reports (1 GHz), so
// that a kernel that waits N clocks waits N / clockRate seconds. clock64() is it, and so is clock()
// in a kernel thread: hostgpu defines the C library's clock(), which in host code stays the
// processor time. Neither wraps, as a GPU's 32-bit clock() may.
long long device_clock();
namespace detail {
// Suspends the calling kernel thread for about ns nanoseconds (at most a millisecond, as a GPU's).
void nanosleep_thread(unsigned ns);
// Ends the calling kernel thread's grid: its block stops, the sticky cudaErrorLaunchFailure is
// set and one line names the kernel, block and thread. Outside a kernel it ends the process, as a
// trap instruction in host code does.
[[noreturn]] void trap_thread();
}  // namespace detail
}  // namespace hostgpu

inline long long clock64() { return hostgpu::device_clock(); }
inline void __nanosleep(unsigned ns) { hostgpu::detail::nanosleep_thread(ns); }
[[noreturn]] inline void __trap() { hostgpu::detail::trap_thread(); }
// A failing assert() in a kernel ends its grid as on a GPU: the assertion's text, file, line,
// function, block and thread in one line, and the sticky cudaErrorAssert. hostgpu defines the C
// library's assertion handler for this; in host code it does what the C library's does. NDEBUG
// turns assert off, in kernels too.

// ---- Integer and fast-math intrinsics, CUDA's min and max ----------------------------------------

// CUDA's overloads for device code, which C++ has only as std::min and std::max. Mixed signed and
// unsigned operands compare as unsigned, as there.
#define HOSTGPU_MIN_MAX(T)                         \
  inline T min(T a, T b) { return b < a ? b : a; } \
  inline T max(T a, T b) { return a < b ? b : a; }
HOSTGPU_MIN_MAX(int)
HOSTGPU_MIN_MAX(unsigned int)
HOSTGPU_MIN_MAX(long)
HOSTGPU_MIN_MAX(unsigned long)
HOSTGPU_MIN_MAX(long long)
HOSTGPU_MIN_MAX(unsigned long long)
#undef HOSTGPU_MIN_MAX
inline unsigned int min(int a, unsigned int b) { return min(static_cast<unsigned int>(a), b); }
inline unsigned int min(unsigned int a, int b) { return min(a, static_cast<unsigned int>(b)); }
inline unsigned int max(int a, unsigned int b) { return max(static_cast<unsigned int>(a), b); }
inline unsigned int max(unsigned int a, int b) { return max(a, static_cast<unsigned int>(b)); }
inline float min(float a, float b) { return __builtin_fminf(a, b); }
inline float max(float a, float b) { return __builtin_fmaxf(a, b); }
inline double min(double a, double b) { return __builtin_fmin(a, b); }
inline double max(double a, double b) { return __builtin_fmax(a, b); }
inline unsigned int umin(unsigned int a, unsigned int b) { return min(a, b); }
inline unsigned int umax(unsigned int a, unsigned int b) { return max(a, b); }
inline long long llmin(long long a, long long b) { return min(a, b); }
inline long long llmax(long long a, long long b) { return max(a, b); }
inline unsigned long long ullmin(unsigned long long a, unsigned long long b) { return min(a, b); }
inline unsigned long long ullmax(unsigned long long a, unsigned long long b) { return max(a, b); }

// 24-bit products: the low 32 bits of the product of the operands' low 24 bits (sign-extended).
inline int __mul24(int a, int b) {
  const int x = static_cast<int>(static_cast<unsigned>(a) << 8) >> 8,
            y = static_cast<int>(static_cast<unsigned>(b) << 8) >> 8;
  return static_cast<int>(static_cast<unsigned>(static_cast<long long>(x) * y));
}
inline unsigned __umul24(unsigned a, unsigned b) { return (a & 0xFFFFFFu) * (b & 0xFFFFFFu); }
inline int __mulhi(int a, int b) { return static_cast<int>((static_cast<long long>(a) * b) >> 32); }
inline unsigned __umulhi(unsigned a, unsigned b) {
  return static_cast<unsigned>((static_cast<unsigned long long>(a) * b) >> 32);
}
inline unsigned __brev(unsigned x) {
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
  return __builtin_bswap32(x);
}
// The fast-math intrinsics compute what the accurate functions compute: the host has no faster
// forms to imitate, and a program correct with the fast ones is correct with these.
inline float __fdividef(float a, float b) { return a / b; }
inline float __saturatef(float x) { return x != x ? 0.0f : x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x; }
// The C library declares these names for its own use without defining them; hostgpu defines them
// (declared here as it declares them), so that they link wherever they are called.
extern "C" {
float __expf(float x) noexcept;
float __exp10f(float x) noexcept;
float __logf(float x) noexcept;
float __log2f(float x) noexcept;
float __log10f(float x) noexcept;
float __sinf(float x) noexcept;
float __cosf(float x) noexcept;
float __tanf(float x) noexcept;
void __sincosf(float x, float* s, float* c) noexcept;
float __powf(float x, float y) noexcept;
}

// ---- Arithmetic in a stated rounding mode: _rn to nearest even, _rz toward zero, _ru up, _rd down.
// Never contracted into a multiply-add, as CUDA's are not. Conversions to integers saturate at
// the type's limits; a NaN converts to 0, or to the least value for the 64-bit types, as there.
#define HOSTGPU_ROUNDED(MODE)                        \
  float __fadd_##MODE(float a, float b);             \
  float __fsub_##MODE(float a, float b);             \
  float __fmul_##MODE(float a, float b);             \
  float __fdiv_##MODE(float a, float b);             \
  float __fmaf_##MODE(float a, float b, float c);    \
  float __frcp_##MODE(float a);                      \
  float __fsqrt_##MODE(float a);                     \
  double __dadd_##MODE(double a, double b);          \
  double __dsub_##MODE(double a, double b);          \
  double __dmul_##MODE(double a, double b);          \
  double __ddiv_##MODE(double a, double b);          \
  double __fma_##MODE(double a, double b, double c); \
  double __drcp_##MODE(double a);                    \
  double __dsqrt_##MODE(double a);                   \
  int __float2int_##MODE(float a);                   \
  unsigned __float2uint_##MODE(float a);             \
  long long __float2ll_##MODE(float a);              \
  unsigned long long __float2ull_##MODE(float a);    \
  int __double2int_##MODE(double a);                 \
  unsigned __double2uint_##MODE(double a);           \
  long long __double2ll_##MODE(double a);            \
  unsigned long long __double2ull_##MODE(double a);  \
  float __int2float_##MODE(int a);                   \
  float __uint2float_##MODE(unsigned a);             \
  float __ll2float_##MODE(long long a);              \
  float __ull2float_##MODE(unsigned long long a);    \
  double __ll2double_##MODE(long long a);            \
  double __ull2double_##MODE(unsigned long long a);  \
  float __double2float_##MODE(double a);
HOSTGPU_ROUNDED(rn)
HOSTGPU_ROUNDED(rz)
HOSTGPU_ROUNDED(ru)
HOSTGPU_ROUNDED(rd)
#undef HOSTGPU_ROUNDED
// Exact in every mode.
inline double __int2double_rn(int a) { return double(a); }
inline double __uint2double_rn(unsigned a) { return double(a); }
inline float rsqrtf(float x) { return 1.0f / __builtin_sqrtf(x); }
inline double rsqrt(double x) { return 1.0 / __builtin_sqrt(x); }
template <class T>
T __ldg(const T* p) {
  return *p;
}

// ---- CUDA's math functions beyond the C library's -------------------------------------------------

namespace hostgpu::detail {
// sin(pi x) and cos(pi x), exact at the integers and halves: x reduced to [-1/4, 1/4] about a
// multiple of 1/2 first, which is exact.
template <class T>
void sincos_pi(T x, T* s, T* c) {
  const T n = __builtin_nearbyint(x * 2), r = (x - n / 2) * T(3.14159265358979323846264338327950288);
  const T sr = std::is_same_v<T, float> ? T(__builtin_sinf(float(r))) : T(__builtin_sin(double(r)));
  const T cr = std::is_same_v<T, float> ? T(__builtin_cosf(float(r))) : T(__builtin_cos(double(r)));
  const T q = n - 4 * __builtin_floor(n / 4);  // n mod 4, exact for any integral n
  const T sv = q == 0 ? sr : q == 1 ? cr : q == 2 ? -sr : -cr;
  const T cv = q == 0 ? cr : q == 1 ? -sr : q == 2 ? -cr : sr;
  *s = sv == 0 ? x * T(0) : sv;  // sin(pi x) keeps the sign of a zero x
  *c = cv + T(0);                // and cos(pi x) has no negative zero
}
}  // namespace hostgpu::detail

inline void sincospi(double x, double* s, double* c) { hostgpu::detail::sincos_pi(x, s, c); }
inline void sincospif(float x, float* s, float* c) { hostgpu::detail::sincos_pi(x, s, c); }
namespace hostgpu::detail {
template <class T>
T sin_or_cos_pi(T x, bool sine) {
  T s, c;
  sincos_pi(x, &s, &c);
  return sine ? s : c;
}
}  // namespace hostgpu::detail
inline double sinpi(double x) { return hostgpu::detail::sin_or_cos_pi(x, true); }
inline float sinpif(float x) { return hostgpu::detail::sin_or_cos_pi(x, true); }
inline double cospi(double x) { return hostgpu::detail::sin_or_cos_pi(x, false); }
inline float cospif(float x) { return hostgpu::detail::sin_or_cos_pi(x, false); }
inline double rcbrt(double x) { return 1.0 / __builtin_cbrt(x); }
inline float rcbrtf(float x) { return 1.0f / __builtin_cbrtf(x); }
inline double rhypot(double x, double y) { return 1.0 / __builtin_hypot(x, y); }
inline float rhypotf(float x, float y) { return 1.0f / __builtin_hypotf(x, y); }
inline double norm3d(double a, double b, double c) { return __builtin_hypot(__builtin_hypot(a, b), c); }
inline float norm3df(float a, float b, float c) { return __builtin_hypotf(__builtin_hypotf(a, b), c); }
inline double norm4d(double a, double b, double c, double d) {
  return __builtin_hypot(__builtin_hypot(a, b), __builtin_hypot(c, d));
}
inline float norm4df(float a, float b, float c, float d) {
  return __builtin_hypotf(__builtin_hypotf(a, b), __builtin_hypotf(c, d));
}
inline double rnorm3d(double a, double b, double c) { return 1.0 / norm3d(a, b, c); }
inline float rnorm3df(float a, float b, float c) { return 1.0f / norm3df(a, b, c); }
inline double rnorm4d(double a, double b, double c, double d) { return 1.0 / norm4d(a, b, c, d); }
inline float rnorm4df(float a, float b, float c, float d) { return 1.0f / norm4df(a, b, c, d); }
// The length of the dim values at p, and its reciprocal.
inline double norm(int dim, const double* p) {
  double r = 0;
  for (int i = 0; i < dim; ++i) r = __builtin_hypot(r, p[i]);
  return r;
}
inline float normf(int dim, const float* p) {
  float r = 0;
  for (int i = 0; i < dim; ++i) r = __builtin_hypotf(r, p[i]);
  return r;
}
inline double rnorm(int dim, const double* p) { return 1.0 / norm(dim, p); }
inline float rnormf(int dim, const float* p) { return 1.0f / normf(dim, p); }
// The standard normal distribution function.
inline double normcdf(double x) { return 0.5 * __builtin_erfc(-x * 0.70710678118654752440); }
inline float normcdff(float x) { return 0.5f * __builtin_erfcf(-x * 0.70710678f); }
inline double fdivide(double a, double b) { return a / b; }
inline float fdividef(float a, float b) { return a / b; }

// ---- Bit reinterpretations, halves and sums of differences ---------------------------------------

inline int __float_as_int(float x) { return hostgpu::detail::from_bits<int>(hostgpu::detail::to_bits(x)); }
inline unsigned __float_as_uint(float x) { return hostgpu::detail::from_bits<unsigned>(hostgpu::detail::to_bits(x)); }
inline float __int_as_float(int x) { return hostgpu::detail::from_bits<float>(hostgpu::detail::to_bits(x)); }
inline float __uint_as_float(unsigned x) { return hostgpu::detail::from_bits<float>(hostgpu::detail::to_bits(x)); }
inline long long __double_as_longlong(double x) {
  return hostgpu::detail::from_bits<long long>(hostgpu::detail::to_bits(x));
}
inline double __longlong_as_double(long long x) {
  return hostgpu::detail::from_bits<double>(hostgpu::detail::to_bits(x));
}
inline int __double2hiint(double x) {
  return static_cast<int>(static_cast<unsigned long long>(__double_as_longlong(x)) >> 32);
}
inline int __double2loint(double x) {
  return static_cast<int>(static_cast<unsigned long long>(__double_as_longlong(x)));
}
inline double __hiloint2double(int hi, int lo) {
  return __longlong_as_double(static_cast<long long>(static_cast<unsigned long long>(static_cast<unsigned>(hi)) << 32 |
                                                     static_cast<unsigned>(lo)));
}
// Byte i of the result is byte s[i] of the eight bytes of y:x, s[i] the low three bits of nibble i.
inline unsigned __byte_perm(unsigned x, unsigned y, unsigned s) {
  const unsigned long long bytes = static_cast<unsigned long long>(y) << 32 | x;
  unsigned r = 0;
  for (int i = 0; i < 4; ++i) r |= static_cast<unsigned>(bytes >> (8 * ((s >> (4 * i)) & 7)) & 0xFF) << (8 * i);
  return r;
}
// Halving sums without overflow: (x + y) >> 1 and (x + y + 1) >> 1 in wider arithmetic.
inline int __hadd(int x, int y) { return static_cast<int>((static_cast<long long>(x) + y) >> 1); }
inline int __rhadd(int x, int y) { return static_cast<int>((static_cast<long long>(x) + y + 1) >> 1); }
inline unsigned __uhadd(unsigned x, unsigned y) {
  return static_cast<unsigned>((static_cast<unsigned long long>(x) + y) >> 1);
}
inline unsigned __urhadd(unsigned x, unsigned y) {
  return static_cast<unsigned>((static_cast<unsigned long long>(x) + y + 1) >> 1);
}
// |x - y| + z.
inline unsigned __sad(int x, int y, unsigned z) {
  return z + static_cast<unsigned>(x > y ? static_cast<long long>(x) - y : static_cast<long long>(y) - x);
}
inline unsigned __usad(unsigned x, unsigned y, unsigned z) { return z + (x > y ? x - y : y - x); }
inline long long __mul64hi(long long x, long long y) {
  return static_cast<long long>((static_cast<__int128>(x) * y) >> 64);
}
inline unsigned long long __umul64hi(unsigned long long x, unsigned long long y) {
  return static_cast<unsigned long long>((static_cast<unsigned __int128>(x) * y) >> 64);
}
inline unsigned long long __brevll(unsigned long long x) {
  return static_cast<unsigned long long>(__brev(static_cast<unsigned>(x))) << 32 |
         __brev(static_cast<unsigned>(x >> 32));
}
// The IEEE-named forms of the rounded multiply-adds.
inline float __fmaf_ieee_rn(float a, float b, float c) { return __fmaf_rn(a, b, c); }
inline float __fmaf_ieee_rz(float a, float b, float c) { return __fmaf_rz(a, b, c); }
inline float __fmaf_ieee_ru(float a, float b, float c) { return __fmaf_ru(a, b, c); }
inline float __fmaf_ieee_rd(float a, float b, float c) { return __fmaf_rd(a, b, c); }

// ---- Integer intrinsics -------------------------------------------------------------------------

inline int __popc(unsigned x) { return __builtin_popcount(x); }
inline int __popcll(unsigned long long x) { return __builtin_popcountll(x); }
inline int __clz(int x) { return x == 0 ? 32 : __builtin_clz(static_cast<unsigned>(x)); }
inline int __clzll(long long x) { return x == 0 ? 64 : __builtin_clzll(static_cast<unsigned long long>(x)); }
inline int __ffs(int x) { return __builtin_ffs(x); }
inline int __ffsll(long long x) { return __builtin_ffsll(x); }
