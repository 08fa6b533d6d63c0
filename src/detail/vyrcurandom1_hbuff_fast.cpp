// Host code only, built by the host compiler under both backends (see the header).
#include "vyrcurandom1_hbuff_fast.hpp"

#include "vyrcurandom1_normal.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace vevorez {
namespace random {
namespace fast {

namespace {

constexpr int kLanes = 16;  // independent sub-streams stepped side by side
constexpr int kBlock = 64;  // steps per lane between write-outs

std::atomic<int> forced_isa{static_cast<int>(hbuff_isa::automatic)};

#if defined(__x86_64__) && defined(__GNUC__)
hbuff_isa chosen_isa() {
  const int forced = forced_isa.load(std::memory_order_relaxed);
  if (forced == static_cast<int>(hbuff_isa::portable)) return hbuff_isa::portable;
  const bool avx512 = __builtin_cpu_supports("avx512f"), avx2 = __builtin_cpu_supports("avx2");
  if (forced == static_cast<int>(hbuff_isa::avx2)) return avx2 ? hbuff_isa::avx2 : hbuff_isa::portable;
  if (forced == static_cast<int>(hbuff_isa::avx512)) return avx512 ? hbuff_isa::avx512 : hbuff_isa::portable;
  return avx512 ? hbuff_isa::avx512 : avx2 ? hbuff_isa::avx2 : hbuff_isa::portable;
}
bool use_avx2() { return chosen_isa() != hbuff_isa::portable; }
#endif

// Fills out[0, n) as n successive draws of *state would, leaving *state where they would: lane l
// covers [l m, (l + 1) m) from the state l m draws ahead, and the remainder follows the last lane.
// Written once; each instruction-set variant below inlines it and vectorises the lane steps.
template <class K>
__attribute__((always_inline)) inline void fill_lanes(typename K::type* out, int64_t n, xs64ss_state* state,
                                                      const K& kind) {
  using T = typename K::type;
  const int64_t m = n / kLanes;
  uint32_t s0[kLanes], s1[kLanes];
  xs64ss_state lane = *state;
  const uint64_t lane_jump = xoroshiro::xs64ss_jump_polynomial(static_cast<uint64_t>(m) * K::steps);
  for (int l = 0; l < kLanes; ++l) {
    s0[l] = lane.s0;
    s1[l] = lane.s1;
    if (l + 1 < kLanes) xoroshiro::xs64ss_jump_by(&lane, lane_jump);
  }
  uint32_t raw[kBlock * K::steps][kLanes];
  for (int64_t base = 0; base < m; base += kBlock) {
    const int count = static_cast<int>(m - base < kBlock ? m - base : kBlock);
    for (int j = 0; j < count * K::steps; ++j) {
      for (int l = 0; l < kLanes; ++l) xoroshiro::detail::xs64ss_step(&s0[l], &s1[l], &raw[j][l]);
    }
    for (int l = 0; l < kLanes; ++l) {
      T* dst = out + l * m + base;
      for (int j = 0; j < count; ++j) dst[j] = kind(raw[j * K::steps][l], raw[j * K::steps + K::steps - 1][l]);
    }
  }
  xs64ss_state last(s0[kLanes - 1], s1[kLanes - 1]);
  plain_fill(out + kLanes * m, n - kLanes * m, &last, kind);
  *state = last;
}

// The GPU layout's columns [c0, c1) of S: element r S + c (below n) is the (r + 1)-th draw of
// states[c]. Swept row by row, so that the writes run along the buffer; each state ends after
// its draws.
template <class K>
__attribute__((always_inline)) inline void columns_plain(typename K::type* out, int64_t n, int64_t S,
                                                         xs64ss_state* states, int64_t c0, int64_t c1, const K& kind) {
  for (int64_t row = 0; row * S < n; ++row) {
    typename K::type* dst = out + row * S;
    const int64_t end = c1 < n - row * S ? c1 : n - row * S;
    for (int64_t c = c0; c < end; ++c) dst[c] = detail::draw_next(kind, &states[c]);
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VV_HAVE_AVX2_VARIANT 1
#define VV_TARGET_AVX2 __attribute__((target("avx2")))
#define VV_TARGET_AVX512 __attribute__((target("avx512f")))
#else
#define VV_HAVE_AVX2_VARIANT 0
#endif

template <class K>
void fill_portable(typename K::type* out, int64_t n, xs64ss_state* s, const K& kind) {
  fill_lanes(out, n, s, kind);
}

#if VV_HAVE_AVX2_VARIANT
// AVX2: 16 lanes in two registers of 8. Eight steps of eight lanes form an 8 x 8 matrix of raw
// outputs; transposed, each row holds eight consecutive draws of one lane, which are converted
// and stored together. Integer steps and exact conversions give the portable path's bits.
typedef uint32_t vraw8 __attribute__((vector_size(32)));
VV_TARGET_AVX2 inline __m256i step8(__m256i& s0, __m256i& s1) {  // the generator's own step, eight lanes
  vraw8 a = reinterpret_cast<vraw8>(s0), b = reinterpret_cast<vraw8>(s1), result;
  xoroshiro::detail::xs64ss_step(&a, &b, &result);
  s0 = reinterpret_cast<__m256i>(a);
  s1 = reinterpret_cast<__m256i>(b);
  return reinterpret_cast<__m256i>(result);
}

VV_TARGET_AVX2 inline void transpose8(__m256i r[8]) {
  __m256 v[8], t[8];
  for (int i = 0; i < 8; ++i) v[i] = _mm256_castsi256_ps(r[i]);
  t[0] = _mm256_unpacklo_ps(v[0], v[1]);
  t[1] = _mm256_unpackhi_ps(v[0], v[1]);
  t[2] = _mm256_unpacklo_ps(v[2], v[3]);
  t[3] = _mm256_unpackhi_ps(v[2], v[3]);
  t[4] = _mm256_unpacklo_ps(v[4], v[5]);
  t[5] = _mm256_unpackhi_ps(v[4], v[5]);
  t[6] = _mm256_unpacklo_ps(v[6], v[7]);
  t[7] = _mm256_unpackhi_ps(v[6], v[7]);
  v[0] = _mm256_shuffle_ps(t[0], t[2], 0x44);
  v[1] = _mm256_shuffle_ps(t[0], t[2], 0xEE);
  v[2] = _mm256_shuffle_ps(t[1], t[3], 0x44);
  v[3] = _mm256_shuffle_ps(t[1], t[3], 0xEE);
  v[4] = _mm256_shuffle_ps(t[4], t[6], 0x44);
  v[5] = _mm256_shuffle_ps(t[4], t[6], 0xEE);
  v[6] = _mm256_shuffle_ps(t[5], t[7], 0x44);
  v[7] = _mm256_shuffle_ps(t[5], t[7], 0xEE);
  for (int i = 0; i < 4; ++i) {
    r[i] = _mm256_castps_si256(_mm256_permute2f128_ps(v[i], v[i + 4], 0x20));
    r[i + 4] = _mm256_castps_si256(_mm256_permute2f128_ps(v[i], v[i + 4], 0x31));
  }
}

// Stores of eight elements; Stream: non-temporal, for 32-byte aligned destinations in fills far
// larger than the caches, where a plain store first reads the line it writes.
VV_TARGET_AVX2 inline __m256i as_bits(__m256 v) { return _mm256_castps_si256(v); }
VV_TARGET_AVX2 inline __m256i as_bits(__m256d v) { return _mm256_castpd_si256(v); }
VV_TARGET_AVX2 inline __m256i as_bits(__m256i v) { return v; }
template <bool Stream, class T, class V>
VV_TARGET_AVX2 inline void store8(T* dst, V v) {
  __m256i* p = reinterpret_cast<__m256i*>(dst);
  if (Stream) {
    _mm256_stream_si256(p, as_bits(v));
  } else {
    _mm256_storeu_si256(p, as_bits(v));
  }
}

// Eight draws to eight elements, exactly as the scalar conversions round.
template <bool Stream = false>
struct emit_float {
  VV_TARGET_AVX2 void operator()(float* dst, __m256i u) const {
    // u = hi * 2^16 + lo with both halves exact in float: the one rounding is the sum's.
    const __m256 hi = _mm256_cvtepi32_ps(_mm256_srli_epi32(u, 16));
    const __m256 lo = _mm256_cvtepi32_ps(_mm256_and_si256(u, _mm256_set1_epi32(0xFFFF)));
    const __m256 f = _mm256_add_ps(_mm256_mul_ps(hi, _mm256_set1_ps(65536.0f)), lo);
    store8<Stream>(dst, _mm256_mul_ps(f, _mm256_set1_ps(raw_scalef)));
  }
  emit_float<true> streaming() const { return {}; }
};
template <bool Stream = false>
struct emit_double {
  VV_TARGET_AVX2 void operator()(double* dst, __m256i u) const {
    // Flip the sign bit to convert as signed, then add 2^31 back: exact in double.
    const __m256i flipped = _mm256_xor_si256(u, _mm256_set1_epi32(static_cast<int>(0x80000000u)));
    const __m256d bias = _mm256_set1_pd(2147483648.0), scale = _mm256_set1_pd(raw_scale);
    const __m256d d0 = _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(flipped)), bias);
    const __m256d d1 = _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(flipped, 1)), bias);
    store8<Stream>(dst, _mm256_mul_pd(d0, scale));
    store8<Stream>(dst + 4, _mm256_mul_pd(d1, scale));
  }
  emit_double<true> streaming() const { return {}; }
};
template <bool Stream = false>
struct emit_int {
  int a;
  uint32_t width, magic;  // 2 <= width < 65536 and its draw_randint magic
  VV_TARGET_AVX2 void operator()(int* dst, __m256i u) const {
    const __m256i v = _mm256_and_si256(_mm256_srli_epi32(u, 1), _mm256_set1_epi32(0xFFFF));
    const __m256i mg = _mm256_set1_epi32(static_cast<int>(magic));
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(v, mg), 32);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(v, 32), mg);
    const __m256i q = _mm256_blend_epi32(even, odd, 0xAA);
    const __m256i r = _mm256_sub_epi32(v, _mm256_mullo_epi32(q, _mm256_set1_epi32(static_cast<int>(width))));
    store8<Stream>(dst, _mm256_add_epi32(r, _mm256_set1_epi32(a)));
  }
  emit_int<true> streaming() const { return {a, width, magic}; }
};

// The normal deviates of sixteen lanes side by side: the Box-Muller step of the generic draws
// (randnf_of, randn_of) on vectors of doubles, from inputs converted as the scalar ones round
// (a conversion to float rounds once; 2^-32 scales exactly). Lanes 0-7 go to lo, 8-15 to hi.
using normal_math::kVectorLanes;
using normal_math::vdoubles;
typedef uint32_t vraws __attribute__((vector_size(4 * kVectorLanes)));
typedef float vfloats __attribute__((vector_size(4 * kVectorLanes)));

template <class V, class T>
VV_TARGET_AVX2 inline void store_halves(const V& v, T* lo, T* hi) {
  std::memcpy(lo, &v, sizeof v / 2);
  std::memcpy(hi, reinterpret_cast<const char*>(&v) + sizeof v / 2, sizeof v / 2);
}
// Generic vector code: compiled for the instruction set of the function it is inlined into. The
// inputs go by reference: a 64-byte vector passes by value differently with and without AVX-512.
__attribute__((always_inline)) inline void normal16_of(const vraws& u1, const vraws& u2, float* lo, float* hi) {
  const vfloats scale = vfloats{} + raw_scalef;
  const vfloats uf = __builtin_convertvector(u1, vfloats) * scale;
  const vfloats angle = __builtin_convertvector(u2, vfloats) * scale * two_pif;
  const vdoubles x = normal_math::box_muller<normal_math::accuracy::float_result>(
      __builtin_convertvector(uf, vdoubles), __builtin_convertvector(angle, vdoubles));
  store_halves(__builtin_convertvector(x, vfloats), lo, hi);
}
__attribute__((always_inline)) inline void normal16_of(const vraws& u1, const vraws& u2, double* lo, double* hi) {
  const double scale = raw_scale;
  const vdoubles u = __builtin_convertvector(u1, vdoubles) * scale;
  const vdoubles angle = __builtin_convertvector(u2, vdoubles) * scale * two_pi;
  store_halves(normal_math::box_muller<normal_math::accuracy::double_result>(u, angle), lo, hi);
}
template <class T>
VV_TARGET_AVX2 inline void normal16(vraws u1, vraws u2, T* lo, T* hi) {
  normal16_of(u1, u2, lo, hi);
}
// With AVX-512 the sixteen lanes' arithmetic takes two registers, not four. Out of line, its
// inputs in memory, for the same reason.
template <class T>
VV_TARGET_AVX512 __attribute__((noinline)) void normal16_avx512(const vraws* u1, const vraws* u2, T* lo, T* hi) {
  normal16_of(*u1, *u2, lo, hi);
}
VV_TARGET_AVX2 inline vraws join(__m256i lo, __m256i hi) {
  return __builtin_shufflevector(reinterpret_cast<vraw8>(lo), reinterpret_cast<vraw8>(hi), 0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                 10, 11, 12, 13, 14, 15);
}

// Sixteen draws of one lane, in order, as the first (u1) and second (u2) draws of eight pairs.
VV_TARGET_AVX2 inline void split_pairs(__m256i first8, __m256i next8, __m256i* u1, __m256i* u2) {
  const __m256 a = _mm256_castsi256_ps(first8), b = _mm256_castsi256_ps(next8);
  // Within each half: the even (odd) draws of a, then of b; then the halves' middle swapped.
  const __m256d even = _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m256d odd = _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  *u1 = _mm256_castpd_si256(_mm256_permute4x64_pd(even, 0xD8));
  *u2 = _mm256_castpd_si256(_mm256_permute4x64_pd(odd, 0xD8));
}

// Eight deviates for each of two lanes, from sixteen consecutive draws of each; or, for the GPU
// layout, sixteen deviates of sixteen columns from their first and second draws. Avx512: the
// Box-Muller step in AVX-512 registers, for processors that have them.
template <class T, bool Avx512 = false>
struct emit_normal {
  VV_TARGET_AVX2 void operator()(T* da, T* db, __m256i a0, __m256i a1, __m256i b0, __m256i b1) const {
    __m256i a_u1, a_u2, b_u1, b_u2;
    split_pairs(a0, a1, &a_u1, &a_u2);
    split_pairs(b0, b1, &b_u1, &b_u2);
    deviates(join(a_u1, b_u1), join(a_u2, b_u2), da, db);
  }
  VV_TARGET_AVX2 void pairs(T* dst, __m256i u1_lo, __m256i u1_hi, __m256i u2_lo, __m256i u2_hi) const {
    deviates(join(u1_lo, u1_hi), join(u2_lo, u2_hi), dst, dst + 8);
  }
  VV_TARGET_AVX2 void deviates(vraws u1, vraws u2, T* lo, T* hi) const {
    if constexpr (Avx512) {
      normal16_avx512(&u1, &u2, lo, hi);
    } else {
      normal16(u1, u2, lo, hi);
    }
  }
};

// Fills of at least this many bytes write with non-temporal stores: far beyond the caches, where
// a plain store's read of the line costs as much again as the write.
constexpr int64_t kStreamBytes = int64_t(4) << 20;

// Copies n elements (a multiple of 32 bytes) from aligned src to 32-byte aligned dst with
// non-temporal stores.
template <class T>
VV_TARGET_AVX2 inline void stream_copy(T* dst, const T* src, int64_t n) {
  for (int64_t i = 0; i < n; i += 32 / static_cast<int64_t>(sizeof(T))) {
    const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(src + i));
    _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + i), v);
  }
}

// The set-up of the vector variants' lanes: the first few elements drawn singly until out is
// Align-byte aligned (all of them when an element's size does not divide the misalignment), then
// each of the kLanes lanes given m elements, a whole number of rounds of PerRound, lane l from the
// state l m draws on (its words in s0[l], s1[l]); rest is the state after the kLanes m elements,
// where the remainder begins.
template <class T>
struct lane_start {
  alignas(64) uint32_t s0[kLanes];
  alignas(64) uint32_t s1[kLanes];
  T* out;     // the first element of lane 0
  int64_t n;  // the elements from there on
  int64_t m;  // each lane's
  xs64ss_state rest;
};

template <int Align, int64_t PerRound, class K>
__attribute__((always_inline)) inline lane_start<typename K::type> start_lanes(typename K::type* out, int64_t n,
                                                                               xs64ss_state* state, const K& kind) {
  using T = typename K::type;
  const uintptr_t misalign = reinterpret_cast<uintptr_t>(out) % Align;
  int64_t head = misalign % sizeof(T) != 0 ? n : static_cast<int64_t>((Align - misalign) % Align / sizeof(T));
  if (head > n) head = n;
  plain_fill(out, head, state, kind);
  lane_start<T> lanes;
  lanes.out = out + head;
  lanes.n = n - head;
  lanes.m = lanes.n / kLanes / PerRound * PerRound;
  lanes.rest = *state;
  const uint64_t lane_jump = xoroshiro::xs64ss_jump_polynomial(static_cast<uint64_t>(lanes.m) * K::steps);
  for (int l = 0; l < kLanes; ++l) {
    lanes.s0[l] = lanes.rest.s0;
    lanes.s1[l] = lanes.rest.s1;
    xoroshiro::xs64ss_jump_by(&lanes.rest, lane_jump);
  }
  return lanes;
}

// The remainder after the last lane, one element at a time; the caller's state ends after it.
template <class K>
__attribute__((always_inline)) inline void finish_lanes(lane_start<typename K::type>& lanes, xs64ss_state* state,
                                                        const K& kind) {
  const int64_t done = kLanes * lanes.m;
  plain_fill(lanes.out + done, lanes.n - done, &lanes.rest, kind);
  *state = lanes.rest;
}

// The first few elements are drawn singly until the buffer is 32-byte aligned; then every lane
// is a whole number of rounds (sixteen draws: sixteen one-step elements or eight normal ones), so
// that every vector store is aligned; the remainder follows the last lane one element at a time.
template <class K, class Emit>
VV_TARGET_AVX2 void fill_avx2_rounds(typename K::type* out, int64_t n, xs64ss_state* state, const K& kind,
                                     const Emit& emit) {
  using T = typename K::type;
  constexpr int64_t kPerRound = 16 / K::steps;  // elements per lane per round
  lane_start<T> lanes = start_lanes<32, kPerRound>(out, n, state, kind);
  out = lanes.out;
  n = lanes.n;
  const int64_t m = lanes.m;
  __m256i a0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.s0));
  __m256i a1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.s1));
  __m256i b0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.s0 + 8));
  __m256i b1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.s1 + 8));
  // Sixteen steps per round, so that each lane receives whole 32-byte runs at once. The normal
  // kinds and huge fills stage a few rounds of every lane in L1 and write each lane's run out in
  // turn: one write stream at a time, where sixteen at once would exhaust the write-combining
  // buffers, or, lanes a power of two apart, the ways of one set of L1.
  constexpr int64_t kStageRounds = 16384 / (kLanes * kPerRound * sizeof(T));
  alignas(64) T stage[kLanes][kStageRounds * kPerRound];
  const bool stream = n * static_cast<int64_t>(sizeof(T)) >= kStreamBytes;
  const bool staged = stream || K::steps == 2;
  for (int64_t base = 0; base < m;) {
    const int64_t rounds = staged ? std::min<int64_t>(kStageRounds, (m - base) / kPerRound) : 1;
    for (int64_t round = 0; round < rounds; ++round) {
      __m256i ra[2][8], rb[2][8];
      for (int h = 0; h < 2; ++h)
        for (int j = 0; j < 8; ++j) {
          ra[h][j] = step8(a0, a1);
          rb[h][j] = step8(b0, b1);
        }
      for (int h = 0; h < 2; ++h) {
        transpose8(ra[h]);
        transpose8(rb[h]);
      }
      for (int l = 0; l < 8; ++l) {
        T* da = staged ? stage[l] + round * kPerRound : out + l * m + base;
        T* db = staged ? stage[l + 8] + round * kPerRound : out + (l + 8) * m + base;
        if constexpr (K::steps == 2) {
          emit(da, db, ra[0][l], ra[1][l], rb[0][l], rb[1][l]);
        } else {
          emit(da, ra[0][l]);
          emit(da + 8, ra[1][l]);
          emit(db, rb[0][l]);
          emit(db + 8, rb[1][l]);
        }
      }
    }
    if (staged)
      for (int l = 0; l < kLanes; ++l) {
        if (stream) {
          stream_copy(out + l * m + base, stage[l], rounds * kPerRound);
        } else {
          std::memcpy(out + l * m + base, stage[l], rounds * kPerRound * sizeof(T));
        }
      }
    base += rounds * kPerRound;
  }
  if (stream) _mm_sfence();  // the streamed lines are seen before the fill is reported done
  finish_lanes(lanes, state, kind);
}

VV_TARGET_AVX2 void fill_avx2(float* out, int64_t n, xs64ss_state* s, const draw_randnf& kind) {
  fill_avx2_rounds(out, n, s, kind, emit_normal<float>());
}
VV_TARGET_AVX2 void fill_avx2(double* out, int64_t n, xs64ss_state* s, const draw_randn& kind) {
  fill_avx2_rounds(out, n, s, kind, emit_normal<double>());
}
VV_TARGET_AVX2 void fill_avx2(float* out, int64_t n, xs64ss_state* s, const draw_randf& kind) {
  fill_avx2_rounds(out, n, s, kind, emit_float<>());
}
VV_TARGET_AVX2 void fill_avx2(double* out, int64_t n, xs64ss_state* s, const draw_rand& kind) {
  fill_avx2_rounds(out, n, s, kind, emit_double<>());
}
VV_TARGET_AVX2 void fill_avx2(int* out, int64_t n, xs64ss_state* s, const draw_randint& kind) {
  if (kind.width < 2 || kind.width >= 65536u) return fill_lanes(out, n, s, kind);
  fill_avx2_rounds(out, n, s, kind, emit_int<>{kind.a, kind.width, kind.magic});
}

// The column sweep with eight columns' states side by side in two registers: a row's eight
// elements come from one step of eight states (the normal kinds: sixteen elements from two steps
// of sixteen states). The states are copied apart (s0 and s1 arrays) for the sweep and back after
// it; columns that do not fill a group, and the last row's columns past n, take the scalar steps.
template <class K, class Emit>
VV_TARGET_AVX2 void columns_sweep(typename K::type* out, int64_t n, int64_t S, xs64ss_state* states, int64_t c0,
                                  int64_t c1, const K& kind, const Emit& emit) {
  constexpr int64_t kGroupColumns = 1024;  // states of one group stay in L1: 8 KiB
  constexpr int64_t kWidth = K::steps == 2 ? 16 : 8;
  for (int64_t g0 = c0; g0 < c1; g0 += kGroupColumns) {
    const int64_t g1 = c1 - g0 < kGroupColumns ? c1 : g0 + kGroupColumns;
    const int64_t vec_end = g0 + (g1 - g0) / kWidth * kWidth;
    alignas(32) uint32_t s0[kGroupColumns], s1[kGroupColumns];
    for (int64_t c = g0; c < vec_end; ++c) {
      s0[c - g0] = states[c].s0;
      s1[c - g0] = states[c].s1;
    }
    for (int64_t row = 0; row * S < n; ++row) {
      typename K::type* dst = out + row * S;
      const int64_t end = g1 < n - row * S ? g1 : n - row * S;
      const int64_t full = end < vec_end ? g0 + (end - g0) / kWidth * kWidth : vec_end;
      int64_t c = g0;
      for (; c < full; c += kWidth) {
        __m256i u[kWidth / 8][K::steps];
        for (int h = 0; h < kWidth / 8; ++h) {
          __m256i* a = reinterpret_cast<__m256i*>(s0 + (c - g0) + 8 * h);
          __m256i* b = reinterpret_cast<__m256i*>(s1 + (c - g0) + 8 * h);
          __m256i sa = _mm256_load_si256(a), sb = _mm256_load_si256(b);
          for (int k = 0; k < K::steps; ++k) u[h][k] = step8(sa, sb);
          _mm256_store_si256(a, sa);
          _mm256_store_si256(b, sb);
        }
        if constexpr (K::steps == 2) {
          emit.pairs(dst + c, u[0][0], u[1][0], u[0][1], u[1][1]);
        } else {
          emit(dst + c, u[0][0]);
        }
      }
      for (; c < end; ++c) {  // a partial group: this row only, or the columns past vec_end
        if (c < vec_end) {
          xs64ss_state one(s0[c - g0], s1[c - g0]);
          plain_fill(dst + c, 1, &one, kind);
          s0[c - g0] = one.s0;
          s1[c - g0] = one.s1;
        } else {
          plain_fill(dst + c, 1, &states[c], kind);
        }
      }
    }
    for (int64_t c = g0; c < vec_end; ++c) states[c] = xs64ss_state(s0[c - g0], s1[c - g0]);
  }
}

// A huge fill whose rows' runs are 32-byte aligned streams them to memory.
template <class K, class Emit>
VV_TARGET_AVX2 void columns_avx2_steps1(typename K::type* out, int64_t n, int64_t S, xs64ss_state* states, int64_t c0,
                                        int64_t c1, const K& kind, const Emit& emit) {
  const int64_t bytes = n * static_cast<int64_t>(sizeof(typename K::type));
  const bool aligned = reinterpret_cast<uintptr_t>(out) % 32 == 0 && (S * sizeof(typename K::type)) % 32 == 0 &&
                       (c0 * sizeof(typename K::type)) % 32 == 0;
  if (bytes >= kStreamBytes && aligned) {
    columns_sweep(out, n, S, states, c0, c1, kind, emit.streaming());
    _mm_sfence();
  } else {
    columns_sweep(out, n, S, states, c0, c1, kind, emit);
  }
}

// The normal kinds are arithmetic-bound: plain stores, and AVX-512 for the Box-Muller step where
// the processor has it.
template <class K>
VV_TARGET_AVX2 void columns_normal(typename K::type* out, int64_t n, int64_t S, xs64ss_state* states, int64_t c0,
                                   int64_t c1, const K& kind) {
  using T = typename K::type;
  if (chosen_isa() == hbuff_isa::avx512) return columns_sweep(out, n, S, states, c0, c1, kind, emit_normal<T, true>());
  columns_sweep(out, n, S, states, c0, c1, kind, emit_normal<T>());
}
VV_TARGET_AVX2 void columns_avx2(float* out, int64_t n, int64_t S, xs64ss_state* states, int64_t c0, int64_t c1,
                                 const draw_randnf& kind) {
  columns_normal(out, n, S, states, c0, c1, kind);
}
VV_TARGET_AVX2 void columns_avx2(double* out, int64_t n, int64_t S, xs64ss_state* states, int64_t c0, int64_t c1,
                                 const draw_randn& kind) {
  columns_normal(out, n, S, states, c0, c1, kind);
}
VV_TARGET_AVX2 void columns_avx2(float* out, int64_t n, int64_t S, xs64ss_state* states, int64_t c0, int64_t c1,
                                 const draw_randf& kind) {
  columns_avx2_steps1(out, n, S, states, c0, c1, kind, emit_float<>());
}
VV_TARGET_AVX2 void columns_avx2(double* out, int64_t n, int64_t S, xs64ss_state* states, int64_t c0, int64_t c1,
                                 const draw_rand& kind) {
  columns_avx2_steps1(out, n, S, states, c0, c1, kind, emit_double<>());
}
VV_TARGET_AVX2 void columns_avx2(int* out, int64_t n, int64_t S, xs64ss_state* states, int64_t c0, int64_t c1,
                                 const draw_randint& kind) {
  if (kind.width < 2 || kind.width >= 65536u) return columns_plain(out, n, S, states, c0, c1, kind);
  columns_avx2_steps1(out, n, S, states, c0, c1, kind, emit_int<>{kind.a, kind.width, kind.magic});
}
#endif

#if VV_HAVE_AVX2_VARIANT
// GCC 12 warns of the undefined vectors its AVX-512 intrinsics start from as maybe uninitialised.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// AVX-512 for the one-step kinds: the sixteen lanes in one register; sixteen steps of them form a
// 16 x 16 matrix whose transpose holds sixteen consecutive draws of each lane in a register, which
// are converted (vcvtudq2ps rounds as the scalar conversion does), and stored together.
typedef uint32_t vraw16 __attribute__((vector_size(64)));
VV_TARGET_AVX512 inline __m512i step16(__m512i& s0, __m512i& s1) {
  vraw16 a = reinterpret_cast<vraw16>(s0), b = reinterpret_cast<vraw16>(s1), result;
  xoroshiro::detail::xs64ss_step(&a, &b, &result);
  s0 = reinterpret_cast<__m512i>(a);
  s1 = reinterpret_cast<__m512i>(b);
  return reinterpret_cast<__m512i>(result);
}

// r[i] holds step i of the sixteen lanes; afterwards r[l] holds the sixteen steps of lane l.
VV_TARGET_AVX512 inline void transpose16(__m512i r[16]) {
  __m512i t[16];
  for (int i = 0; i < 16; i += 2) {
    t[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
  }
  for (int i = 0; i < 16; i += 4) {
    r[i] = _mm512_unpacklo_epi64(t[i], t[i + 2]);
    r[i + 1] = _mm512_unpackhi_epi64(t[i], t[i + 2]);
    r[i + 2] = _mm512_unpacklo_epi64(t[i + 1], t[i + 3]);
    r[i + 3] = _mm512_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  for (int i = 0; i < 16; i += 8)
    for (int j = 0; j < 4; ++j) {
      t[i + j] = _mm512_shuffle_i32x4(r[i + j], r[i + j + 4], 0x88);
      t[i + j + 4] = _mm512_shuffle_i32x4(r[i + j], r[i + j + 4], 0xDD);
    }
  for (int j = 0; j < 8; ++j) {
    r[j] = _mm512_shuffle_i32x4(t[j], t[j + 8], 0x88);
    r[j + 8] = _mm512_shuffle_i32x4(t[j], t[j + 8], 0xDD);
  }
}

template <bool Stream>
VV_TARGET_AVX512 inline void store16(void* dst, __m512i v) {
  if (Stream) {
    _mm512_stream_si512(static_cast<__m512i*>(dst), v);
  } else {
    _mm512_storeu_si512(dst, v);
  }
}

// Sixteen draws to sixteen elements, exactly as the scalar conversions round.
struct emit16_float {
  template <bool Stream>
  VV_TARGET_AVX512 void put(float* dst, __m512i u) const {
    const __m512 f = _mm512_mul_ps(_mm512_cvtepu32_ps(u), _mm512_set1_ps(raw_scalef));
    store16<Stream>(dst, _mm512_castps_si512(f));
  }
};
struct emit16_double {
  template <bool Stream>
  VV_TARGET_AVX512 void put(double* dst, __m512i u) const {
    const __m512d scale = _mm512_set1_pd(raw_scale);
    const __m512d d0 = _mm512_mul_pd(_mm512_cvtepu32_pd(_mm512_castsi512_si256(u)), scale);
    const __m512d d1 = _mm512_mul_pd(_mm512_cvtepu32_pd(_mm512_extracti64x4_epi64(u, 1)), scale);
    store16<Stream>(dst, _mm512_castpd_si512(d0));
    store16<Stream>(dst + 8, _mm512_castpd_si512(d1));
  }
};
struct emit16_int {
  int a;
  uint32_t width, magic;  // 2 <= width < 65536 and its draw_randint magic
  template <bool Stream>
  VV_TARGET_AVX512 void put(int* dst, __m512i u) const {
    const __m512i v = _mm512_and_si512(_mm512_srli_epi32(u, 1), _mm512_set1_epi32(0xFFFF));
    const __m512i mg = _mm512_set1_epi32(static_cast<int>(magic));
    const __m512i even = _mm512_srli_epi64(_mm512_mul_epu32(v, mg), 32);
    const __m512i odd = _mm512_mul_epu32(_mm512_srli_epi64(v, 32), mg);
    const __m512i q = _mm512_mask_blend_epi32(0xAAAA, even, odd);
    const __m512i r = _mm512_sub_epi32(v, _mm512_mullo_epi32(q, _mm512_set1_epi32(static_cast<int>(width))));
    store16<Stream>(dst, _mm512_add_epi32(r, _mm512_set1_epi32(a)));
  }
};

// As fill_avx2_rounds for the one-step kinds: drawn singly until the buffer is 64-byte aligned,
// then each lane a whole number of rounds of sixteen elements, the remainder after the last lane.
template <class K, class Emit>
VV_TARGET_AVX512 void fill_avx512_rounds(typename K::type* out, int64_t n, xs64ss_state* state, const K& kind,
                                         const Emit& emit) {
  static_assert(K::steps == 1, "the AVX-512 lanes are for the one-step kinds");
  using T = typename K::type;
  constexpr int64_t kPerRound = 16;
  lane_start<T> lanes = start_lanes<64, kPerRound>(out, n, state, kind);
  out = lanes.out;
  n = lanes.n;
  const int64_t m = lanes.m;
  __m512i a0 = _mm512_load_si512(lanes.s0), a1 = _mm512_load_si512(lanes.s1);
  // Every store is of whole 64-byte lines, so that sixteen lanes can stream to memory at once
  // without staging: a line written whole leaves no write-combining buffer waiting.
  const bool stream = n * static_cast<int64_t>(sizeof(T)) >= kStreamBytes;
  for (int64_t base = 0; base < m; base += kPerRound) {
    __m512i r[16];
    for (int j = 0; j < 16; ++j) r[j] = step16(a0, a1);
    transpose16(r);
    for (int l = 0; l < kLanes; ++l) {
      if (stream) {
        emit.template put<true>(out + l * m + base, r[l]);
      } else {
        emit.template put<false>(out + l * m + base, r[l]);
      }
    }
  }
  if (stream) _mm_sfence();
  finish_lanes(lanes, state, kind);
}

VV_TARGET_AVX512 void fill_avx512(float* out, int64_t n, xs64ss_state* s, const draw_randf& kind) {
  fill_avx512_rounds(out, n, s, kind, emit16_float());
}
VV_TARGET_AVX512 void fill_avx512(double* out, int64_t n, xs64ss_state* s, const draw_rand& kind) {
  fill_avx512_rounds(out, n, s, kind, emit16_double());
}
VV_TARGET_AVX512 void fill_avx512(int* out, int64_t n, xs64ss_state* s, const draw_randint& kind) {
  if (kind.width < 2 || kind.width >= 65536u) return fill_lanes(out, n, s, kind);
  fill_avx512_rounds(out, n, s, kind, emit16_int{kind.a, kind.width, kind.magic});
}
// The normal kinds: the AVX2 lanes' steps and transposes, the Box-Muller step in AVX-512.
VV_TARGET_AVX2 void fill_avx512(float* out, int64_t n, xs64ss_state* s, const draw_randnf& kind) {
  fill_avx2_rounds(out, n, s, kind, emit_normal<float, true>());
}
VV_TARGET_AVX2 void fill_avx512(double* out, int64_t n, xs64ss_state* s, const draw_randn& kind) {
  fill_avx2_rounds(out, n, s, kind, emit_normal<double, true>());
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// The workers one after another.
template <class K>
void workers_portable(typename K::type* out, int64_t n, int W, xs64ss_state* states, const K& kind) {
  for (int l = 0; l < W; ++l) {
    const int64_t chunk = n / W, end = l == W - 1 ? n : (l + 1) * chunk;
    plain_fill(out + l * chunk, end - l * chunk, &states[l], kind);
  }
}
#if VV_HAVE_AVX2_VARIANT
// Up to eight workers' states in the eight lanes of a register (idle lanes step a copy, written
// nowhere). A round is eight steps transposed into eight consecutive draws of each worker, stored
// together; for the normal kinds sixteen steps, two transposes, and the Box-Muller step of two
// workers' eight pairs at once (an odd worker count pairs the last with an idle lane, whose
// deviates are dropped). Each slice's last few elements and the last worker's remainder follow
// singly.
template <class K, class Emit>
VV_TARGET_AVX2 void workers_avx2_rounds(typename K::type* out, int64_t n, int W, xs64ss_state* states, const K& kind,
                                        const Emit& emit) {
  using T = typename K::type;
  const int64_t chunk = n / W, rounds = chunk / 8;
  alignas(32) uint32_t s0[8], s1[8];
  for (int l = 0; l < 8; ++l) {
    s0[l] = states[l < W ? l : 0].s0;
    s1[l] = states[l < W ? l : 0].s1;
  }
  __m256i a0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(s0));
  __m256i a1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(s1));
  T idle[8];
  for (int64_t r = 0; r < rounds; ++r) {
    __m256i first[8], second[8];
    for (int j = 0; j < 8; ++j) first[j] = step8(a0, a1);
    transpose8(first);
    if constexpr (K::steps == 2) {
      for (int j = 0; j < 8; ++j) second[j] = step8(a0, a1);
      transpose8(second);
      for (int l = 0; l < W; l += 2) {
        T* const db = l + 1 < W ? out + (l + 1) * chunk + r * 8 : idle;
        emit(out + l * chunk + r * 8, db, first[l], second[l], first[l + 1], second[l + 1]);
      }
    } else {
      for (int l = 0; l < W; ++l) emit(out + l * chunk + r * 8, first[l]);
    }
  }
  _mm256_store_si256(reinterpret_cast<__m256i*>(s0), a0);
  _mm256_store_si256(reinterpret_cast<__m256i*>(s1), a1);
  for (int l = 0; l < W; ++l) {
    states[l] = xs64ss_state(s0[l], s1[l]);
    plain_fill(out + l * chunk + rounds * 8, chunk - rounds * 8, &states[l], kind);
  }
  plain_fill(out + W * chunk, n - W * chunk, &states[W - 1], kind);
}

template <class K>
VV_TARGET_AVX2 void workers_avx2(typename K::type* out, int64_t n, int W, xs64ss_state* states, const K& kind) {
  if constexpr (std::is_same_v<K, draw_randf>) {
    if (W <= 8) return workers_avx2_rounds(out, n, W, states, kind, emit_float<>());
  } else if constexpr (std::is_same_v<K, draw_rand>) {
    if (W <= 8) return workers_avx2_rounds(out, n, W, states, kind, emit_double<>());
  } else if constexpr (std::is_same_v<K, draw_randint>) {
    if (W <= 8 && kind.width >= 2 && kind.width < 65536u)
      return workers_avx2_rounds(out, n, W, states, kind, emit_int<>{kind.a, kind.width, kind.magic});
  } else if (W <= 8) {
    using T = typename K::type;
    if (chosen_isa() == hbuff_isa::avx512) return workers_avx2_rounds(out, n, W, states, kind, emit_normal<T, true>());
    return workers_avx2_rounds(out, n, W, states, kind, emit_normal<T>());
  }
  workers_portable(out, n, W, states, kind);
}
#endif
template <class K>
void workers_fill_of(typename K::type* out, int64_t n, int W, xs64ss_state* states, const K& kind) {
#if VV_HAVE_AVX2_VARIANT
  if (use_avx2()) return workers_avx2(out, n, W, states, kind);
#endif
  workers_portable(out, n, W, states, kind);
}

template <class K>
void fast_fill_of(typename K::type* out, int64_t n, xs64ss_state* s, const K& kind) {
#if VV_HAVE_AVX2_VARIANT
  const hbuff_isa isa = chosen_isa();
  if (isa == hbuff_isa::avx512) return fill_avx512(out, n, s, kind);
  if (isa == hbuff_isa::avx2) return fill_avx2(out, n, s, kind);
#endif
  fill_portable(out, n, s, kind);
}

template <class K>
void columns_fill_of(typename K::type* out, int64_t n, int64_t S, xs64ss_state* states, int64_t c0, int64_t c1,
                     const K& kind) {
#if VV_HAVE_AVX2_VARIANT
  if (use_avx2()) return columns_avx2(out, n, S, states, c0, c1, kind);
#endif
  columns_plain(out, n, S, states, c0, c1, kind);
}

}  // namespace

void fast_fill(float* out, int64_t n, xs64ss_state* s, const draw_randf& kind) { fast_fill_of(out, n, s, kind); }
void fast_fill(double* out, int64_t n, xs64ss_state* s, const draw_rand& kind) { fast_fill_of(out, n, s, kind); }
void fast_fill(float* out, int64_t n, xs64ss_state* s, const draw_randnf& kind) { fast_fill_of(out, n, s, kind); }
void fast_fill(double* out, int64_t n, xs64ss_state* s, const draw_randn& kind) { fast_fill_of(out, n, s, kind); }
void fast_fill(int* out, int64_t n, xs64ss_state* s, const draw_randint& kind) { fast_fill_of(out, n, s, kind); }

#define VV_WORKERS_FILL(T, K)                                                        \
  void workers_fill(T* out, int64_t n, int W, xs64ss_state* states, const K& kind) { \
    workers_fill_of(out, n, W, states, kind);                                        \
  }
VV_WORKERS_FILL(float, draw_randf)
VV_WORKERS_FILL(double, draw_rand)
VV_WORKERS_FILL(float, draw_randnf)
VV_WORKERS_FILL(double, draw_randn)
VV_WORKERS_FILL(int, draw_randint)
#undef VV_WORKERS_FILL

#define VV_COLUMNS_FILL(T, K)                                                                                    \
  void columns_fill(T* out, int64_t n, int64_t S, xs64ss_state* states, int64_t c0, int64_t c1, const K& kind) { \
    columns_fill_of(out, n, S, states, c0, c1, kind);                                                            \
  }
VV_COLUMNS_FILL(float, draw_randf)
VV_COLUMNS_FILL(double, draw_rand)
VV_COLUMNS_FILL(float, draw_randnf)
VV_COLUMNS_FILL(double, draw_randn)
VV_COLUMNS_FILL(int, draw_randint)
#undef VV_COLUMNS_FILL

}  // namespace fast

void hbuff_set_isa(hbuff_isa isa) { fast::forced_isa.store(static_cast<int>(isa), std::memory_order_relaxed); }

bool hbuff_isa_available(hbuff_isa isa) {
  switch (isa) {
    case hbuff_isa::automatic:
    case hbuff_isa::portable:
      return true;
    case hbuff_isa::avx2:
#if VV_HAVE_AVX2_VARIANT
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
    case hbuff_isa::avx512:
#if VV_HAVE_AVX2_VARIANT
      return __builtin_cpu_supports("avx512f");
#else
      return false;
#endif
  }
  return false;
}

}  // namespace random
}  // namespace vevorez
