// The five draw kinds of the library's fills, written once for every path that makes elements:
// the CPU fills' plain loops and their lanes' heads and tails, the GPU-layout sweeps on CPU
// threads, and the fill kernels. A kind names its element type, the generator steps one element
// takes, and the element made from those steps' raw outputs by the draw API's element functions.
// Private to the library's sources.
#pragma once

#include <cstdint>

#include "vuvuvera3/vyrcurandom1.hpp"

namespace vevorez {
namespace random {
namespace detail {

struct draw_randf {
  using type = float;
  static constexpr int steps = 1;
  VV_HD float operator()(uint32_t u, uint32_t) const { return randf_of(u); }
};
struct draw_rand {
  using type = double;
  static constexpr int steps = 1;
  VV_HD double operator()(uint32_t u, uint32_t) const { return rand_of(u); }
};
struct draw_randnf {
  using type = float;
  static constexpr int steps = 2;
  VV_HD float operator()(uint32_t u1, uint32_t u2) const { return randnf_of(u1, u2); }
};
struct draw_randn {
  using type = double;
  static constexpr int steps = 2;
  VV_HD double operator()(uint32_t u1, uint32_t u2) const { return randn_of(u1, u2); }
};

// randint_of's element with the remainder taken by a multiplication: for v < 2^16 and a width w
// with 2 <= w < 2^16, m = ceil(2^32 / w) exceeds 2^32 / w by e / w with e < w, so v m / 2^32 exceeds
// v / w by less than v / 2^32 < 1 / w and (v m) >> 32 is exactly floor(v / w): the result is
// randint_of's for every raw output. Widths of 2^16 and more leave every v as its own remainder; a
// negative b - a gives the remainder of its magnitude, as C++'s % of a positive v does. The sum
// wraps as unsigned arithmetic, so a range near the ends of int is not an overflow.
struct draw_randint {
  using type = int;
  static constexpr int steps = 1;
  int a;
  uint32_t width;  // |b - a|, the wrapped difference
  uint32_t magic;  // ceil(2^32 / width) for 2 <= width < 2^16, else 0
  VV_HD draw_randint(int lo, int hi) : a(lo), width(0), magic(0) {
    const int w = static_cast<int>(static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo));
    width = w < 0 ? 0u - static_cast<uint32_t>(w) : static_cast<uint32_t>(w);
    if (width >= 2 && width < 65536u) magic = 0xFFFFFFFFu / width + 1;  // 32-bit arithmetic only
  }
  VV_HD int operator()(uint32_t u, uint32_t) const {
    const uint32_t v = (u >> 1) & 0xFFFFu;
    uint32_t r = v;
    if (width < 2) {
      r = 0;  // an empty range, or one of a single value, gives a
    } else if (width < 65536u) {
      const uint32_t q = static_cast<uint32_t>((uint64_t(v) * magic) >> 32);
      r = v - q * width;
    }
    return static_cast<int>(static_cast<uint32_t>(a) + r);
  }
};

// The next element of the kind from *s: one or two steps of the generator, as the draw makes it.
template <class K>
VV_HD inline typename K::type draw_next(const K& kind, xs64ss_state* s) {
  const uint32_t u1 = xoroshiro::xs64ss_next(s);
  const uint32_t u2 = K::steps == 2 ? xoroshiro::xs64ss_next(s) : u1;
  return kind(u1, u2);
}

}  // namespace detail
}  // namespace random
}  // namespace vevorez
