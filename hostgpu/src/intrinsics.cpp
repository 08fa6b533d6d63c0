// The device intrinsics defined out of line: the fast-math functions whose names the C library
// declares (and leaves undefined), each computing what the accurate function computes, the
// arithmetic and conversions in a stated rounding mode, and the clocks. This file is compiled with the rounding
// mode treated as dynamic and without contraction, so that each operation is one rounding in the
// mode set around it.
#include <time.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#include "hostgpu/hostgpu.hpp"

extern "C" {
float __expf(float x) noexcept { return std::exp(x); }
float __exp10f(float x) noexcept { return std::pow(10.0f, x); }
float __logf(float x) noexcept { return std::log(x); }
float __log2f(float x) noexcept { return std::log2(x); }
float __log10f(float x) noexcept { return std::log10(x); }
float __sinf(float x) noexcept { return std::sin(x); }
float __cosf(float x) noexcept { return std::cos(x); }
float __tanf(float x) noexcept { return std::tan(x); }
void __sincosf(float x, float* s, float* c) noexcept {
  *s = std::sin(x);
  *c = std::cos(x);
}
float __powf(float x, float y) noexcept { return std::pow(x, y); }
}

namespace {

constexpr int rn = FE_TONEAREST, rz = FE_TOWARDZERO, ru = FE_UPWARD, rd = FE_DOWNWARD;

// f() with the rounding mode set to mode, the caller's mode restored after. The operands reach f
// through volatile copies and its result leaves through one, so that the compiler neither folds
// nor moves the operation across the mode's changes.
template <class F>
auto in_mode(int mode, F f) {
  const int saved = std::fegetround();
  std::fesetround(mode);
  volatile auto result = f();
  std::fesetround(saved);
  return static_cast<decltype(f())>(result);
}

// op of the operands, or the conversion of a, rounded in mode.
template <class T, class Op>
T operate(int mode, T a, Op op) {
  volatile T x = a;
  return in_mode(mode, [&] { return op(T(x)); });
}
template <class T, class Op>
T operate(int mode, T a, T b, Op op) {
  volatile T x = a, y = b;
  return in_mode(mode, [&] { return op(T(x), T(y)); });
}
template <class T, class Op>
T operate(int mode, T a, T b, T c, Op op) {
  volatile T x = a, y = b, z = c;
  return in_mode(mode, [&] { return op(T(x), T(y), T(z)); });
}
template <class R, class T>
R convert(int mode, T a) {
  volatile T x = a;
  return in_mode(mode, [&] { return static_cast<R>(T(x)); });
}

// x rounded to an integer in mode, then saturated to I's range; NaN gives nan_value.
template <class I, class R>
I to_integer(int mode, R x, I nan_value) {
  if (x != x) return nan_value;
  volatile R v = x;
  const R r = in_mode(mode, [&] { return std::nearbyint(static_cast<R>(v)); });
  // The limits as R: I's least value is a power of two (or 0), exact; so is its greatest plus
  // one, 2 to the power of I's value bits.
  const R low = static_cast<R>(std::numeric_limits<I>::min());
  const R high = std::ldexp(R(1), std::numeric_limits<I>::digits);
  if (r < low) return std::numeric_limits<I>::min();
  if (r >= high) return std::numeric_limits<I>::max();
  return static_cast<I>(r);
}

}  // namespace

#define HOSTGPU_ROUNDED(MODE)                                                                                      \
  float __fadd_##MODE(float a, float b) { return operate(MODE, a, b, std::plus<float>()); }                        \
  float __fsub_##MODE(float a, float b) { return operate(MODE, a, b, std::minus<float>()); }                       \
  float __fmul_##MODE(float a, float b) { return operate(MODE, a, b, std::multiplies<float>()); }                  \
  float __fdiv_##MODE(float a, float b) { return operate(MODE, a, b, std::divides<float>()); }                     \
  float __fmaf_##MODE(float a, float b, float c) {                                                                 \
    return operate(MODE, a, b, c, [](float x, float y, float z) { return std::fma(x, y, z); });                    \
  }                                                                                                                \
  float __frcp_##MODE(float a) { return __fdiv_##MODE(1.0f, a); }                                                  \
  float __fsqrt_##MODE(float a) {                                                                                  \
    return operate(MODE, a, [](float x) { return std::sqrt(x); });                                                 \
  }                                                                                                                \
  double __dadd_##MODE(double a, double b) { return operate(MODE, a, b, std::plus<double>()); }                    \
  double __dsub_##MODE(double a, double b) { return operate(MODE, a, b, std::minus<double>()); }                   \
  double __dmul_##MODE(double a, double b) { return operate(MODE, a, b, std::multiplies<double>()); }              \
  double __ddiv_##MODE(double a, double b) { return operate(MODE, a, b, std::divides<double>()); }                 \
  double __fma_##MODE(double a, double b, double c) {                                                              \
    return operate(MODE, a, b, c, [](double x, double y, double z) { return std::fma(x, y, z); });                 \
  }                                                                                                                \
  double __drcp_##MODE(double a) { return __ddiv_##MODE(1.0, a); }                                                 \
  double __dsqrt_##MODE(double a) {                                                                                \
    return operate(MODE, a, [](double x) { return std::sqrt(x); });                                                \
  }                                                                                                                \
  int __float2int_##MODE(float a) { return to_integer<int>(MODE, a, 0); }                                          \
  unsigned __float2uint_##MODE(float a) { return to_integer<unsigned>(MODE, a, 0u); }                              \
  long long __float2ll_##MODE(float a) { return to_integer<long long>(MODE, a, INT64_MIN); }                       \
  unsigned long long __float2ull_##MODE(float a) { return to_integer<unsigned long long>(MODE, a, 1ull << 63); }   \
  int __double2int_##MODE(double a) { return to_integer<int>(MODE, a, 0); }                                        \
  unsigned __double2uint_##MODE(double a) { return to_integer<unsigned>(MODE, a, 0u); }                            \
  long long __double2ll_##MODE(double a) { return to_integer<long long>(MODE, a, INT64_MIN); }                     \
  unsigned long long __double2ull_##MODE(double a) { return to_integer<unsigned long long>(MODE, a, 1ull << 63); } \
  float __int2float_##MODE(int a) { return convert<float>(MODE, a); }                                              \
  float __uint2float_##MODE(unsigned a) { return convert<float>(MODE, a); }                                        \
  float __ll2float_##MODE(long long a) { return convert<float>(MODE, a); }                                         \
  float __ull2float_##MODE(unsigned long long a) { return convert<float>(MODE, a); }                               \
  double __ll2double_##MODE(long long a) { return convert<double>(MODE, a); }                                      \
  double __ull2double_##MODE(unsigned long long a) { return convert<double>(MODE, a); }                            \
  float __double2float_##MODE(double a) { return convert<float>(MODE, a); }
HOSTGPU_ROUNDED(rn)
HOSTGPU_ROUNDED(rz)
HOSTGPU_ROUNDED(ru)
HOSTGPU_ROUNDED(rd)
#undef HOSTGPU_ROUNDED

// The C library's clock(), which device code calls by the same name: in a kernel thread it is the
// device's clock, as a GPU's clock() is; in host code the processor time the C library gives,
// computed as it computes it.
extern "C" clock_t clock() noexcept {
  if (hostgpu::in_kernel()) return static_cast<clock_t>(hostgpu::device_clock());
  timespec t{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return static_cast<clock_t>(-1);
  return static_cast<clock_t>(t.tv_sec * CLOCKS_PER_SEC + t.tv_nsec / (1000000000 / CLOCKS_PER_SEC));
}

namespace hostgpu {

// The steady clock's nanoseconds are the reported device's clocks: its clockRate is 1 GHz.
long long device_clock() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

namespace detail {

void nanosleep_thread(unsigned ns) {
  const timespec t{0, static_cast<long>(ns < 1000000u ? ns : 1000000u)};
  ::nanosleep(&t, nullptr);
}

}  // namespace detail
}  // namespace hostgpu
