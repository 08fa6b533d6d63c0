// The fast path of the host fills, in a file the host compiler builds under both backends: its
// vector code is host code only. Private to the library's sources.
#pragma once

#include <cstdint>

#include "draw_kinds.hpp"
#include "vuvuvera3/testing.hpp"

namespace vevorez {
namespace random {
namespace fast {

constexpr int64_t kMinLaned = 16384;  // shorter slices run the plain loop: splitting costs ~8 us

using detail::draw_rand;
using detail::draw_randf;
using detail::draw_randint;
using detail::draw_randn;
using detail::draw_randnf;

// n successive draws of the kind, one after another, inlined: slices too short for the lanes,
// and the heads and tails of the lane fills.
template <class K>
inline void plain_fill(typename K::type* out, int64_t n, xs64ss_state* s, const K& kind) {
  for (int64_t i = 0; i < n; ++i) out[i] = detail::draw_next(kind, s);
}

// Fills out[0, n) exactly as n successive draws of *s of the kind would, leaving *s where they
// would: lanes of the slice jumped ahead and stepped side by side, with AVX2 where the processor
// has it and hbuff_set_isa allows it.
void fast_fill(float* out, int64_t n, xs64ss_state* s, const draw_randf& kind);
void fast_fill(double* out, int64_t n, xs64ss_state* s, const draw_rand& kind);
void fast_fill(float* out, int64_t n, xs64ss_state* s, const draw_randnf& kind);
void fast_fill(double* out, int64_t n, xs64ss_state* s, const draw_randn& kind);
void fast_fill(int* out, int64_t n, xs64ss_state* s, const draw_randint& kind);

// The slices of W workers (2 <= W <= 16, n >= W) over out[0, n) as the fills split them: worker
// k of W fills [k (n / W), (k + 1) (n / W)) from states[k], the last one also the remainder;
// each state ends after its worker's draws. The workers' states step side by side, so that W
// short slices take little more time than one.
void workers_fill(float* out, int64_t n, int W, xs64ss_state* states, const draw_randf& kind);
void workers_fill(double* out, int64_t n, int W, xs64ss_state* states, const draw_rand& kind);
void workers_fill(float* out, int64_t n, int W, xs64ss_state* states, const draw_randnf& kind);
void workers_fill(double* out, int64_t n, int W, xs64ss_state* states, const draw_randn& kind);
void workers_fill(int* out, int64_t n, int W, xs64ss_state* states, const draw_randint& kind);

// The GPU fills' layout, for columns (GPU threads) [c0, c1) of S: element r S + c, for every r
// with r S + c < n, is the (r + 1)-th draw of states[c], which ends after its draws. Swept row by
// row, eight columns side by side where the processor has AVX2: the writes run along the buffer.
void columns_fill(float* out, int64_t n, int64_t S, xs64ss_state* states, int64_t c0, int64_t c1,
                  const draw_randf& kind);
void columns_fill(double* out, int64_t n, int64_t S, xs64ss_state* states, int64_t c0, int64_t c1,
                  const draw_rand& kind);
void columns_fill(float* out, int64_t n, int64_t S, xs64ss_state* states, int64_t c0, int64_t c1,
                  const draw_randnf& kind);
void columns_fill(double* out, int64_t n, int64_t S, xs64ss_state* states, int64_t c0, int64_t c1,
                  const draw_randn& kind);
void columns_fill(int* out, int64_t n, int64_t S, xs64ss_state* states, int64_t c0, int64_t c1,
                  const draw_randint& kind);

}  // namespace fast
}  // namespace random
}  // namespace vevorez
