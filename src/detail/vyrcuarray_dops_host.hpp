// The host backend's paths for the device-buffer routines: the same elements and partials the
// kernels compute, in the order a CPU likes (along the buffer, partials side by side). Host
// code only, for the host backend's kernels; private to the library's sources.
#pragma once

#include <cstdint>
#include <cstring>
#if defined(__x86_64__) && defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vevorez {
namespace host_path {

constexpr int64_t kGroupColumns = 1024;  // partials of one group stay in L1

// Partials [c0, c1) of P of the strided sum: partial[p] = 0 + buf[p] + buf[p + P] + ... in that
// order, as GPU thread p adds them. Rows of P elements are swept in order, so the reads run
// along the buffer; every partial still adds its own elements in its own order.
template <class T>
void sum_columns(const T* buf, int64_t N, int64_t P, T* partial, int64_t c0, int64_t c1) {
  for (int64_t g0 = c0; g0 < c1; g0 += kGroupColumns) {
    const int64_t g1 = c1 - g0 < kGroupColumns ? c1 : g0 + kGroupColumns;
    T acc[kGroupColumns] = {};
    for (int64_t row = 0; row * P < N; ++row) {
      const T* r = buf + row * P;
      const int64_t end = g1 < N - row * P ? g1 : N - row * P;
      for (int64_t c = g0; c < end; ++c) acc[c - g0] += r[c];
    }
    for (int64_t c = g0; c < g1; ++c) partial[c] = acc[c - g0];
  }
}

// Partials [c0, c1) of P of the strided minimum and maximum, with the kernel's comparisons: both
// start at the column's first element and take a later one only when it compares greater (less),
// so that NaN is never taken after the first. Columns at or past N are not written, as GPU
// threads past the end write nothing.
template <class T>
void minmax_columns(const T* buf, int64_t N, int64_t P, T* pmax, T* pmin, int64_t c0, int64_t c1) {
  if (c1 > N) c1 = N;
  for (int64_t g0 = c0; g0 < c1; g0 += kGroupColumns) {
    const int64_t g1 = c1 - g0 < kGroupColumns ? c1 : g0 + kGroupColumns;
    T hi[kGroupColumns] = {}, lo[kGroupColumns] = {};
    for (int64_t c = g0; c < g1; ++c) hi[c - g0] = lo[c - g0] = buf[c];
    for (int64_t row = 1; row * P < N; ++row) {
      const T* r = buf + row * P;
      const int64_t end = g1 < N - row * P ? g1 : N - row * P;
      for (int64_t c = g0; c < end; ++c) {
        const T v = r[c];
        hi[c - g0] = v > hi[c - g0] ? v : hi[c - g0];
        lo[c - g0] = v < lo[c - g0] ? v : lo[c - g0];
      }
    }
    for (int64_t c = g0; c < g1; ++c) {
      pmax[c] = hi[c - g0];
      pmin[c] = lo[c - g0];
    }
  }
}

// Sets buf[0, n) to value.
template <class T>
void set_range(T* buf, int64_t n, T value) {
  for (int64_t i = 0; i < n; ++i) buf[i] = value;
}

// For floats, ranges far larger than the caches are written with non-temporal stores, which do
// not read each line before writing it.
inline void set_range(float* buf, int64_t n, float value) {
  int64_t i = 0;
#if defined(__x86_64__) && defined(__SSE2__)
  constexpr int64_t kStreamElements = int64_t(1) << 20;  // 4 MiB
  if (n >= kStreamElements) {
    for (; i < n && reinterpret_cast<uintptr_t>(buf + i) % 16 != 0; ++i) buf[i] = value;
    const __m128 v = _mm_set1_ps(value);
    for (; i + 4 <= n; i += 4) _mm_stream_ps(buf + i, v);
    _mm_sfence();  // the streamed lines are seen before the kernel is reported done
  }
#endif
  for (; i < n; ++i) buf[i] = value;
}

}  // namespace host_path
}  // namespace vevorez
