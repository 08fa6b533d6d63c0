/// @file
/// Scalar helpers: absolute values, a lifted remainder, a division with its own rounding, NaN-aware
/// extremes, angles. Host and device (inline), on both backends.
#pragma once
#include "vuvuvera3/config.hpp"

#include <cmath>

namespace vevorez {

/// Absolute value by a sign test: -0.0 stays -0.0 and a NaN is returned unchanged.
VV_HD inline double dabs(const double& x);
/// The library's float absolute value (not the math library's fabs), by the same sign test.
VV_HD inline float fabs(const float& x);

///@{
/// Remainder lifted by the modulus: r = remainder of x by n with the sign of x; r + n when r < 0.
/// Floating point: n = 0, an infinite x or a NaN gives NaN; -0.0 is returned as -0.0.
/// Integers: mod(x, 0) is x, and mod(x, -1) is 0 (including the most negative x, whose quotient
/// by -1 does not exist). When r + n would leave the type's range (a negative modulus near the most
/// negative value) the result is clamped to the most negative value.
VV_HD inline double mod(const double& x, const double& n);
VV_HD inline float mod(const float& x, const float& n);
VV_HD inline int mod(const int& x, const int& n);
VV_HD inline long mod(const long& x, const long& n);
///@}

///@{
/// Division with its own rule for mixed signs: b = 0 gives 0; same signs give the truncated
/// quotient of the magnitudes; opposite signs give -(|a| / |b|) - 1, the floor of the quotient
/// when b does not divide a and one below it when it does ((-6, 3) -> -3, (0, -3) -> -1).
/// Results outside the type's range (the most negative value divided by -1 or 1) are clamped to
/// it: truediv(INT_MIN, -1) is INT_MAX and truediv(INT_MIN, 1) is INT_MIN.
VV_HD inline int truediv(const int& a, const int& b);
VV_HD inline long truediv(const long& a, const long& b);
///@}

///@{
/// NaN-aware minimum and maximum: a NaN operand yields the other one. On equal operands min returns
/// its first operand and max its second (which shows with signed zeros). For double and float.
template <class T>
VV_HD inline T min(const T& a, const T& b);
template <class T>
VV_HD inline T max(const T& a, const T& b);
///@}

/// Angle of the point (x, y) from the +x axis toward +y, in [0, 2 pi]; the first argument is the y
/// (sine) component, as for atan2. Zero magnitude (including underflow) or a NaN gives 0.
VV_HD inline double arg(const double& y, const double& x);
/// The same in single precision, returned as double (the double two pi is added to a negative
/// angle).
VV_HD inline double argf(const float& y, const float& x);

///@{
/// Azimuth (from +y toward +x, in [0, 2 pi]) and elevation (in [-pi/2, pi/2]) of a point. The
/// origin or a NaN component gives 0 and 0; a point on the z axis gives azimuth 0 and +-pi/2. The
/// pointer form writes each output only when its pointer is non-null; get_azelf is the single
/// precision form.
VV_HD inline void get_azel(const double& x, const double& y, const double& z, double* az, double* el);
VV_HD inline void get_azel(const double& x, const double& y, const double& z, double& az, double& el);
VV_HD inline void get_azelf(const float& x, const float& y, const float& z, float& az, float& el);
///@}

/// Prints "pi = 3.1415926535897936".
void test_vyrcumath1();

// ---- Definitions, inline: kernels that call them inline them as the primitives are ------------

namespace detail {

// pi / 2 from the library's pi, inheriting its last bit.
constexpr double half_pi = pi / 2.0;
constexpr float half_pif = pif / 2.0f;

// mod and truediv for int and long: written once over the type and its limits.
template <class I>
VV_HD inline I mod_integer(I x, I n, I lowest) {
  if (n == 0) return x;
  if (n == -1) return 0;  // x % -1 overflows for the most negative x; every remainder is 0
  const I r = x % n;
  if (r >= 0) return r;
  if (n < 0 && r < lowest - n) return lowest;  // r + n would leave the range
  return r + n;
}

template <class I, class U>
VV_HD inline I truediv_integer(I a, I b, I lowest, I highest) {
  if (b == 0) return 0;
  if (a >= 0 && b > 0) return a / b;
  // Magnitudes as unsigned values: the most negative value has no positive counterpart.
  const U ua = a < 0 ? U(0) - static_cast<U>(a) : static_cast<U>(a);
  const U ub = b < 0 ? U(0) - static_cast<U>(b) : static_cast<U>(b);
  const U q = ua / ub;
  const U limit_high = static_cast<U>(highest);
  if (a < 0 && b < 0) return q > limit_high ? highest : static_cast<I>(q);
  // -q - 1, clamped at the most negative value: it fits exactly when q <= highest.
  if (q > limit_high) return lowest;
  return static_cast<I>(-static_cast<I>(q) - 1);
}

}  // namespace detail

VV_HD inline double dabs(const double& x) { return x < 0 ? -x : x; }
VV_HD inline float fabs(const float& x) { return x < 0 ? -x : x; }

VV_HD inline double mod(const double& x, const double& n) {
  const double r = ::fmod(x, n);
  return r < 0 ? r + n : r;
}

VV_HD inline float mod(const float& x, const float& n) {
  const float r = ::fmodf(x, n);
  return r < 0 ? r + n : r;
}

VV_HD inline int mod(const int& x, const int& n) { return detail::mod_integer<int>(x, n, INT32_MIN); }
VV_HD inline long mod(const long& x, const long& n) { return detail::mod_integer<long>(x, n, INT64_MIN); }

VV_HD inline int truediv(const int& a, const int& b) {
  return detail::truediv_integer<int, uint32_t>(a, b, INT32_MIN, INT32_MAX);
}
VV_HD inline long truediv(const long& a, const long& b) {
  return detail::truediv_integer<long, unsigned long>(a, b, INT64_MIN, INT64_MAX);
}

template <class T>
VV_HD inline T min(const T& a, const T& b) {
  if (a != a) return b;
  if (b != b) return a;
  return b < a ? b : a;
}

template <class T>
VV_HD inline T max(const T& a, const T& b) {
  if (a != a) return b;
  if (b != b) return a;
  return a > b ? a : b;
}

VV_HD inline double arg(const double& y, const double& x) {
  const double m = ::sqrt(y * y + x * x);
  if (!(m > 0)) return 0.0;
  const double t = ::atan2(y, x);
  return t < 0 ? t + two_pi : t;
}

VV_HD inline double argf(const float& y, const float& x) {
  const float m = ::sqrtf(y * y + x * x);
  if (!(m > 0)) return 0.0;
  const double t = static_cast<double>(::atan2f(y, x));
  return t < 0 ? t + two_pi : t;
}

VV_HD inline void get_azel(const double& x, const double& y, const double& z, double* az, double* el) {
  const double q = x * x + y * y;
  const double r = ::sqrt(z * z + q);
  double a = 0.0, e = 0.0;
  if (r > 0) {
    const double h = ::sqrt(q);
    if (h > 0) {
      a = arg(x, y);
      e = ::atan(z / h);
    } else {
      e = z > 0 ? detail::half_pi : -detail::half_pi;
    }
  }
  if (az != nullptr) *az = a;
  if (el != nullptr) *el = e;
}

VV_HD inline void get_azel(const double& x, const double& y, const double& z, double& az, double& el) {
  get_azel(x, y, z, &az, &el);
}

VV_HD inline void get_azelf(const float& x, const float& y, const float& z, float& az, float& el) {
  const float q = x * x + y * y;
  const float r = ::sqrtf(z * z + q);
  az = 0.0f;
  el = 0.0f;
  if (!(r > 0)) return;
  const float h = ::sqrtf(q);
  if (h > 0) {
    az = static_cast<float>(argf(x, y));
    el = ::atanf(z / h);
  } else {
    el = z > 0 ? detail::half_pif : -detail::half_pif;
  }
}

}  // namespace vevorez
