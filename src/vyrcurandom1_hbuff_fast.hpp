// The fast path of the host fills, in a file the host compiler builds under both backends: its
// vector code is host code only. Private to the library's sources.
#pragma once

#include <cstdint>

#include "vuvuvera3/vyrcurandom1.hpp"
#include "vuvuvera3/vyrcurandom1_hbuff.hpp"

namespace vevorez {
namespace random {
namespace fast {

constexpr int64_t kMinLaned = 16384;  // shorter slices run the plain loop: splitting costs ~8 us

// The five draw kinds: the generator steps per element, and the element made from the raw
// outputs by the draw API's own element functions.
struct uniform_float {
  using type = float;
  static constexpr int steps = 1;
  float make(const uint32_t* u) const { return randf_of(u[0]); }
};
struct uniform_double {
  using type = double;
  static constexpr int steps = 1;
  double make(const uint32_t* u) const { return rand_of(u[0]); }
};
struct normal_float {
  using type = float;
  static constexpr int steps = 2;
  float make(const uint32_t* u) const { return randnf_of(u[0], u[1]); }
};
struct normal_double {
  using type = double;
  static constexpr int steps = 2;
  double make(const uint32_t* u) const { return randn_of(u[0], u[1]); }
};
// randint's remainder of the 16-bit value v by the width, without a division: for v < 2^16 and a
// width w below 2^16, (v * (floor(2^32 / w) + 1)) >> 32 is exactly v / w. Widths of 2^16 and more
// leave every v as its own remainder; b - a negative gives the same remainder as its magnitude.
struct uniform_int {
  using type = int;
  static constexpr int steps = 1;
  int a;
  uint32_t width;  // |b - a|; 0 for an empty range
  uint64_t magic;
  uniform_int(int lo, int hi) : a(lo) {
    const int w = static_cast<int>(static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo));
    width = w < 0 ? 0u - static_cast<uint32_t>(w) : static_cast<uint32_t>(w);
    magic = width > 0 && width < 65536 ? ((uint64_t(1) << 32) / width) + 1 : 0;
  }
  int make(const uint32_t* u) const {
    const uint32_t v = (u[0] >> 1) & 0xFFFFu;
    if (width == 0) return a;
    if (width >= 65536u) return a + static_cast<int>(v);
    const uint32_t q = static_cast<uint32_t>((uint64_t(v) * magic) >> 32);
    return a + static_cast<int>(v - q * width);
  }
};

// n successive draws of the kind, one after another, inlined: slices too short for the lanes,
// and the heads and tails of the lane fills.
template <class K>
inline void plain_fill(typename K::type* out, int64_t n, xs64ss_state* s, const K& kind) {
  for (int64_t i = 0; i < n; ++i) {
    uint32_t u[2];
    u[0] = xoroshiro::xs64ss_next(s);
    u[1] = K::steps == 2 ? xoroshiro::xs64ss_next(s) : u[0];
    out[i] = kind.make(u);
  }
}

// Fills out[0, n) exactly as n successive draws of *s of the kind would, leaving *s where they
// would: lanes of the slice jumped ahead and stepped side by side, with AVX2 where the processor
// has it and hbuff_set_isa allows it.
void fast_fill(float* out, int64_t n, xs64ss_state* s, const uniform_float& kind);
void fast_fill(double* out, int64_t n, xs64ss_state* s, const uniform_double& kind);
void fast_fill(float* out, int64_t n, xs64ss_state* s, const normal_float& kind);
void fast_fill(double* out, int64_t n, xs64ss_state* s, const normal_double& kind);
void fast_fill(int* out, int64_t n, xs64ss_state* s, const uniform_int& kind);

// The GPU fills' layout, for columns (GPU threads) [c0, c1) of S: element r S + c, for every r
// with r S + c < n, is the (r + 1)-th draw of states[c], which ends after its draws. Swept row by
// row, eight columns side by side where the processor has AVX2: the writes run along the buffer.
void columns_fill(float* out, int64_t n, int64_t S, xs64ss_state* states, int64_t c0, int64_t c1,
                  const uniform_float& kind);
void columns_fill(double* out, int64_t n, int64_t S, xs64ss_state* states, int64_t c0, int64_t c1,
                  const uniform_double& kind);
void columns_fill(float* out, int64_t n, int64_t S, xs64ss_state* states, int64_t c0, int64_t c1,
                  const normal_float& kind);
void columns_fill(double* out, int64_t n, int64_t S, xs64ss_state* states, int64_t c0, int64_t c1,
                  const normal_double& kind);
void columns_fill(int* out, int64_t n, int64_t S, xs64ss_state* states, int64_t c0, int64_t c1,
                  const uniform_int& kind);

}  // namespace fast
}  // namespace random
}  // namespace vevorez
