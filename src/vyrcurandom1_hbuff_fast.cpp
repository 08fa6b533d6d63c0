// Host code only, built by the host compiler under both backends (see the header).
#include "vyrcurandom1_hbuff_fast.hpp"

#include <atomic>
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

inline uint32_t rotl32(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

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
      for (int l = 0; l < kLanes; ++l) {  // one step of every lane
        const uint32_t a = s0[l];
        uint32_t b = s1[l];
        raw[j][l] = rotl32(a * 0x9E3779BBu, 5) * 5u;
        b ^= a;
        s0[l] = rotl32(a, 26) ^ b ^ (b << 9);
        s1[l] = rotl32(b, 13);
      }
    }
    for (int l = 0; l < kLanes; ++l) {
      T* dst = out + l * m + base;
      for (int j = 0; j < count; ++j) {
        const uint32_t u[2] = {raw[j * K::steps][l], raw[j * K::steps + K::steps - 1][l]};
        dst[j] = kind.make(u);
      }
    }
  }
  xs64ss_state last(s0[kLanes - 1], s1[kLanes - 1]);
  for (int64_t i = static_cast<int64_t>(kLanes) * m; i < n; ++i) {
    uint32_t u[2];
    u[0] = xoroshiro::xs64ss_next(&last);
    u[1] = K::steps == 2 ? xoroshiro::xs64ss_next(&last) : u[0];
    out[i] = kind.make(u);
  }
  *state = last;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VV_HAVE_AVX2_VARIANT 1
#define VV_TARGET_AVX2 __attribute__((target("avx2")))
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
VV_TARGET_AVX2 inline __m256i rotl8(__m256i x, int k) {
  return _mm256_or_si256(_mm256_slli_epi32(x, k), _mm256_srli_epi32(x, 32 - k));
}

VV_TARGET_AVX2 inline __m256i step8(__m256i& s0, __m256i& s1) {
  const __m256i a = s0;
  const __m256i b = _mm256_xor_si256(s1, a);
  const __m256i m = _mm256_mullo_epi32(a, _mm256_set1_epi32(static_cast<int>(0x9E3779BBu)));
  const __m256i r = rotl8(m, 5);
  const __m256i result = _mm256_add_epi32(_mm256_slli_epi32(r, 2), r);  // r * 5
  s0 = _mm256_xor_si256(_mm256_xor_si256(rotl8(a, 26), b), _mm256_slli_epi32(b, 9));
  s1 = rotl8(b, 13);
  return result;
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

// Aligned stores of eight elements. (Streaming stores to sixteen lanes at once measured three
// times slower than plain ones here: they exhaust the write-combining buffers.)
VV_TARGET_AVX2 inline void store8(float* dst, __m256 v) { _mm256_store_ps(dst, v); }
VV_TARGET_AVX2 inline void store8(double* dst, __m256d v) { _mm256_store_pd(dst, v); }
VV_TARGET_AVX2 inline void store8(int* dst, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i*>(dst), v); }

// Eight draws to eight elements, exactly as the scalar conversions round.
struct emit_float {
  VV_TARGET_AVX2 void operator()(float* dst, __m256i u) const {
    // u = hi * 2^16 + lo with both halves exact in float: the one rounding is the sum's.
    const __m256 hi = _mm256_cvtepi32_ps(_mm256_srli_epi32(u, 16));
    const __m256 lo = _mm256_cvtepi32_ps(_mm256_and_si256(u, _mm256_set1_epi32(0xFFFF)));
    const __m256 f = _mm256_add_ps(_mm256_mul_ps(hi, _mm256_set1_ps(65536.0f)), lo);
    store8(dst, _mm256_mul_ps(f, _mm256_set1_ps(2.3283064365386963e-10f)));
  }
};
struct emit_double {
  VV_TARGET_AVX2 void operator()(double* dst, __m256i u) const {
    // Flip the sign bit to convert as signed, then add 2^31 back: exact in double.
    const __m256i flipped = _mm256_xor_si256(u, _mm256_set1_epi32(static_cast<int>(0x80000000u)));
    const __m256d bias = _mm256_set1_pd(2147483648.0), scale = _mm256_set1_pd(2.3283064365386963e-10);
    const __m256d d0 = _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(flipped)), bias);
    const __m256d d1 = _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(flipped, 1)), bias);
    store8(dst, _mm256_mul_pd(d0, scale));
    store8(dst + 4, _mm256_mul_pd(d1, scale));
  }
};
struct emit_int {
  int a;
  uint32_t width, magic;  // 2 <= width < 65536, magic = floor(2^32 / width) + 1 < 2^32
  VV_TARGET_AVX2 void operator()(int* dst, __m256i u) const {
    const __m256i v = _mm256_and_si256(_mm256_srli_epi32(u, 1), _mm256_set1_epi32(0xFFFF));
    const __m256i mg = _mm256_set1_epi32(static_cast<int>(magic));
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(v, mg), 32);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(v, 32), mg);
    const __m256i q = _mm256_blend_epi32(even, odd, 0xAA);
    const __m256i r = _mm256_sub_epi32(v, _mm256_mullo_epi32(q, _mm256_set1_epi32(static_cast<int>(width))));
    store8(dst, _mm256_add_epi32(r, _mm256_set1_epi32(a)));
  }
};

// One-step kinds. The first few elements are drawn singly until the buffer is 32-byte aligned;
// then every lane is a whole number of blocks of sixteen, so that every vector store is aligned;
// the remainder follows the last lane one draw at a time.
template <class K, class Emit>
VV_TARGET_AVX2 void fill_avx2_steps1(typename K::type* out, int64_t n, xs64ss_state* state, const K& kind,
                                     const Emit& emit) {
  using T = typename K::type;
  const uintptr_t misalign = reinterpret_cast<uintptr_t>(out) % 32;
  int64_t head = misalign % sizeof(T) != 0 ? n : static_cast<int64_t>((32 - misalign) % 32 / sizeof(T));
  if (head > n) head = n;
  for (int64_t i = 0; i < head; ++i) {
    const uint32_t u = xoroshiro::xs64ss_next(state);
    out[i] = kind.make(&u);
  }
  out += head;
  n -= head;
  const int64_t m = n / kLanes / 16 * 16;
  alignas(32) uint32_t s0[kLanes], s1[kLanes];
  xs64ss_state lane = *state;
  const uint64_t lane_jump = xoroshiro::xs64ss_jump_polynomial(static_cast<uint64_t>(m));
  for (int l = 0; l < kLanes; ++l) {
    s0[l] = lane.s0;
    s1[l] = lane.s1;
    xoroshiro::xs64ss_jump_by(&lane, lane_jump);
  }
  __m256i a0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(s0));
  __m256i a1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(s1));
  __m256i b0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(s0 + 8));
  __m256i b1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(s1 + 8));
  // Sixteen steps per round, so that each lane receives whole 64-byte lines at once.
  for (int64_t base = 0; base < m; base += 16) {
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
      emit(out + l * m + base, ra[0][l]);
      emit(out + l * m + base + 8, ra[1][l]);
    }
    for (int l = 0; l < 8; ++l) {
      emit(out + (l + 8) * m + base, rb[0][l]);
      emit(out + (l + 8) * m + base + 8, rb[1][l]);
    }
  }
  // The last lane ended where the remainder begins: the state after kLanes * m draws.
  for (int64_t i = static_cast<int64_t>(kLanes) * m; i < n; ++i) {
    const uint32_t u = xoroshiro::xs64ss_next(&lane);
    out[i] = kind.make(&u);
  }
  *state = lane;
}

template <class K>
VV_TARGET_AVX2 void fill_avx2(typename K::type* out, int64_t n, xs64ss_state* s, const K& kind) {
  fill_lanes(out, n, s, kind);  // normal deviates: the per-element libm calls dominate
}
VV_TARGET_AVX2 void fill_avx2(float* out, int64_t n, xs64ss_state* s, const uniform_float& kind) {
  fill_avx2_steps1(out, n, s, kind, emit_float());
}
VV_TARGET_AVX2 void fill_avx2(double* out, int64_t n, xs64ss_state* s, const uniform_double& kind) {
  fill_avx2_steps1(out, n, s, kind, emit_double());
}
VV_TARGET_AVX2 void fill_avx2(int* out, int64_t n, xs64ss_state* s, const uniform_int& kind) {
  if (kind.width < 2 || kind.width >= 65536u) return fill_lanes(out, n, s, kind);
  fill_avx2_steps1(out, n, s, kind, emit_int{kind.a, kind.width, static_cast<uint32_t>(kind.magic)});
}
#endif

#if VV_HAVE_AVX2_VARIANT
bool use_avx2() {
  if (forced_isa.load(std::memory_order_relaxed) == static_cast<int>(hbuff_isa::portable)) return false;
  return __builtin_cpu_supports("avx2");
}
#endif

template <class K>
void fast_fill_of(typename K::type* out, int64_t n, xs64ss_state* s, const K& kind) {
#if VV_HAVE_AVX2_VARIANT
  if (use_avx2()) return fill_avx2(out, n, s, kind);
#endif
  fill_portable(out, n, s, kind);
}

}  // namespace

void fast_fill(float* out, int64_t n, xs64ss_state* s, const uniform_float& kind) { fast_fill_of(out, n, s, kind); }
void fast_fill(double* out, int64_t n, xs64ss_state* s, const uniform_double& kind) { fast_fill_of(out, n, s, kind); }
void fast_fill(float* out, int64_t n, xs64ss_state* s, const normal_float& kind) { fast_fill_of(out, n, s, kind); }
void fast_fill(double* out, int64_t n, xs64ss_state* s, const normal_double& kind) { fast_fill_of(out, n, s, kind); }
void fast_fill(int* out, int64_t n, xs64ss_state* s, const uniform_int& kind) { fast_fill_of(out, n, s, kind); }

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
  }
  return false;
}

}  // namespace random
}  // namespace vevorez
