/// @file
/// The complex number family, written once over its component type: cucomp128 (two doubles) and
/// cucomp64 (two floats) are its two instances. Everything is host-and-device and inline, on both
/// backends, so that kernels compile it where they use it. The formulas are the naive, unscaled
/// ones: quotients, magnitudes and logarithms overflow or underflow for parts beyond about 1e154
/// (double).
#pragma once
#include "vuvuvera3/config.hpp"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "vuvuvera3/vyrcumath.hpp"

namespace vevorez {
namespace cmp {

/// The real functions each precision uses: the math library's of that precision, but for the
/// angles.
template <class S>
struct comp_math;

/// The real functions of double complex numbers.
template <>
struct comp_math<double> {
  static VV_HD double sqrt(double x) { return ::sqrt(x); }  ///< The math library's sqrt.
  static VV_HD double exp(double x) { return ::exp(x); }    ///< The math library's exp.
  static VV_HD double log(double x) { return ::log(x); }    ///< The math library's log.
  /// The math library's sincos.
  static VV_HD void sincos(double x, double* s, double* c) { ::sincos(x, s, c); }
  static VV_HD double largest() { return DBL_MAX; }  ///< The largest finite part.
  /// The angle of (re, im): the double arg.
  static VV_HD double angle(double im, double re) { return vevorez::arg(im, re); }
  /// The imaginary part of the logarithm: the double arg.
  static VV_HD double log_angle(double im, double re) { return vevorez::arg(im, re); }
};

/// The real functions of float complex numbers.
template <>
struct comp_math<float> {
  static VV_HD float sqrt(float x) { return ::sqrtf(x); }  ///< The math library's sqrtf.
  static VV_HD float exp(float x) { return ::expf(x); }    ///< The math library's expf.
  static VV_HD float log(float x) { return ::logf(x); }    ///< The math library's logf.
  /// The math library's sincosf.
  static VV_HD void sincos(float x, float* s, float* c) { ::sincosf(x, s, c); }
  static VV_HD float largest() { return FLT_MAX; }  ///< The largest finite part.
  /// The angle of (re, im): the single-precision argf, rounded to float.
  static VV_HD float angle(float im, float re) { return static_cast<float>(vevorez::argf(im, re)); }
  /// The imaginary part of the logarithm: the double arg of the widened parts, rounded to float.
  static VV_HD float log_angle(float im, float re) {
    return static_cast<float>(vevorez::arg(static_cast<double>(im), static_cast<double>(re)));
  }
};

/// Keeps a scalar parameter out of template deduction, so that z + 2 converts the 2.
template <class S>
struct scalar_of {
  using type = S;  ///< S itself.
};
/// S, in a context that template deduction does not look into.
template <class S>
using scalar_t = typename scalar_of<S>::type;

/// A complex number with parts of type S (double or float): members re then im, no padding, the
/// same layout on host and device.
template <class S>
struct cucomp {
  S re;  ///< Real part.
  S im;  ///< Imaginary part.

  /// Zero.
  VV_HD cucomp() : re(0), im(0) {}
  /// The real number x (implicit, so that reals convert where a complex number is expected).
  VV_HD cucomp(const S& x) : re(x), im(0) {}
  /// The number r + i im.
  VV_HD cucomp(const S& r, const S& i) : re(r), im(i) {}
  ///@{
  /// Copies the parts; assigning a real sets the imaginary part to zero.
  VV_HD cucomp(const cucomp& z) : re(z.re), im(z.im) {}
  VV_HD cucomp& operator=(const cucomp& z) {
    re = z.re;
    im = z.im;
    return *this;
  }
  VV_HD cucomp& operator=(const S& x) {
    re = x;
    im = 0;
    return *this;
  }
  ///@}

  ///@{
  /// Index 0 is the real part; every other index selects the imaginary part. The modifiable form
  /// takes an int lvalue.
  VV_HD S& operator[](int& i) { return i == 0 ? re : im; }
  VV_HD const S& operator[](const int& i) const { return i == 0 ? re : im; }
  ///@}

  ///@{
  /// The textbook formulas: (a + bi)(c + di) = (ac - bd) + (bc + ad)i; the quotient multiplies by
  /// the conjugate and divides by c^2 + d^2 (a zero divisor gives infinities or NaN, as IEEE
  /// division does).
  VV_HD cucomp operator+(const cucomp& w) const { return cucomp(re + w.re, im + w.im); }
  VV_HD cucomp operator-(const cucomp& w) const { return cucomp(re - w.re, im - w.im); }
  VV_HD cucomp operator*(const cucomp& w) const { return cucomp(re * w.re - im * w.im, im * w.re + w.im * re); }
  VV_HD cucomp operator/(const cucomp& w) const {
    const S den = w.re * w.re + w.im * w.im;
    return cucomp((w.re * re + w.im * im) / den, (im * w.re - w.im * re) / den);
  }
  ///@}

  ///@{
  /// Lexicographic on (real part, imaginary part), each compared under IEEE rules.
  VV_HD bool operator==(const cucomp& w) const { return re == w.re && im == w.im; }
  VV_HD bool operator!=(const cucomp& w) const { return !(*this == w); }
  VV_HD bool operator>(const cucomp& w) const { return re > w.re || (re == w.re && im > w.im); }
  VV_HD bool operator<(const cucomp& w) const { return re < w.re || (re == w.re && im < w.im); }
  VV_HD bool operator>=(const cucomp& w) const { return *this == w || *this > w; }
  VV_HD bool operator<=(const cucomp& w) const { return *this == w || *this < w; }
  ///@}

  ///@{
  /// Compound assignment: with a complex number as the binary operators; adding or subtracting a
  /// real changes the real part only, multiplying or dividing by one scales both parts.
  VV_HD cucomp& operator+=(const cucomp& w) { return *this = *this + w; }
  VV_HD cucomp& operator-=(const cucomp& w) { return *this = *this - w; }
  VV_HD cucomp& operator*=(const cucomp& w) { return *this = *this * w; }
  VV_HD cucomp& operator/=(const cucomp& w) { return *this = *this / w; }
  VV_HD cucomp& operator+=(const S& s) {
    re = re + s;
    return *this;
  }
  VV_HD cucomp& operator-=(const S& s) {
    re = re - s;
    return *this;
  }
  VV_HD cucomp& operator*=(const S& s) {
    re = re * s;
    im = im * s;
    return *this;
  }
  VV_HD cucomp& operator/=(const S& s) {
    re = re / s;
    im = im / s;
    return *this;
  }
  ///@}

  ///@{
  /// Exact predicates, no tolerance, each on the parts it names: isreal tests im == 0 and isimag
  /// re == 0, so a NaN in the part tested makes the answer false and a NaN in the other part does
  /// not matter; iszero tests both.
  VV_HD bool isnan() const { return re != re || im != im; }
  VV_HD bool isinf() const {
    const S big = comp_math<S>::largest();
    return re > big || re < -big || im > big || im < -big;
  }
  VV_HD bool isreal() const { return im == 0; }
  VV_HD bool isimag() const { return re == 0; }
  VV_HD bool iszero() const { return re == 0 && im == 0; }
  ///@}

  /// The angle in [0, 2 pi] (arg, or argf for float); 0 for zero magnitude or a NaN part.
  VV_HD S arg() const { return comp_math<S>::angle(im, re); }
  /// The magnitude sqrt(re^2 + im^2), unscaled.
  VV_HD S mag() const { return comp_math<S>::sqrt(re * re + im * im); }
  /// The magnitude, as mag().
  VV_HD S abs() const { return mag(); }
  /// The conjugate re - i im.
  VV_HD cucomp conj() const { return cucomp(re, -im); }
};

///@{
/// A complex number and a real on either side: the real acts as (s, 0), but for division by a
/// complex number, s / z = s conj(z) / |z|^2, and -z negates both parts.

template <class S>
VV_HD cucomp<S> operator+(const cucomp<S>& z, const scalar_t<S>& s) {
  return cucomp<S>(z.re + s, z.im);
}
template <class S>
VV_HD cucomp<S> operator-(const cucomp<S>& z, const scalar_t<S>& s) {
  return cucomp<S>(z.re - s, z.im);
}
template <class S>
VV_HD cucomp<S> operator*(const cucomp<S>& z, const scalar_t<S>& s) {
  return cucomp<S>(z.re * s, z.im * s);
}
template <class S>
VV_HD cucomp<S> operator/(const cucomp<S>& z, const scalar_t<S>& s) {
  return cucomp<S>(z.re / s, z.im / s);
}
template <class S>
VV_HD cucomp<S> operator+(const scalar_t<S>& s, const cucomp<S>& z) {
  return cucomp<S>(s + z.re, z.im);
}
template <class S>
VV_HD cucomp<S> operator-(const scalar_t<S>& s, const cucomp<S>& z) {
  return cucomp<S>(s - z.re, -z.im);
}
template <class S>
VV_HD cucomp<S> operator*(const scalar_t<S>& s, const cucomp<S>& z) {
  return cucomp<S>(s * z.re, s * z.im);
}
template <class S>
VV_HD cucomp<S> operator/(const scalar_t<S>& s, const cucomp<S>& z) {
  const S den = z.re * z.re + z.im * z.im;
  return cucomp<S>(z.re * s / den, (-s) * z.im / den);
}
template <class S>
VV_HD cucomp<S> operator-(const cucomp<S>& z) {
  return cucomp<S>(-z.re, -z.im);
}
///@}

///@{
/// The free forms of the members re, im, abs(), arg() and conj().
template <class S>
VV_HD S real(const cucomp<S>& z) {
  return z.re;
}
template <class S>
VV_HD S imag(const cucomp<S>& z) {
  return z.im;
}
template <class S>
VV_HD S abs(const cucomp<S>& z) {
  return z.mag();
}
template <class S>
VV_HD S arg(const cucomp<S>& z) {
  return z.arg();
}
template <class S>
VV_HD cucomp<S> conj(const cucomp<S>& z) {
  return z.conj();
}
///@}

/// @name Elementary functions
///@{
/// Composed from the arithmetic above and the real exponential, logarithm and one sine-cosine
/// evaluation. Angles lie in [0, 2 pi]: the branch cut of log and pow runs along the positive
/// real axis. Special values propagate as IEEE arithmetic gives them.
/// e^re (cos im + i sin im).
template <class S>
VV_HD cucomp<S> exp(const cucomp<S>& z) {
  S s, c;
  comp_math<S>::sincos(z.im, &s, &c);
  const S e = comp_math<S>::exp(z.re);
  return cucomp<S>(e * c, e * s);
}

/// log |z| + i arg(z), the angle in [0, 2 pi].
template <class S>
VV_HD cucomp<S> log(const cucomp<S>& z) {
  return cucomp<S>(comp_math<S>::log(comp_math<S>::sqrt(z.re * z.re + z.im * z.im)),
                   comp_math<S>::log_angle(z.im, z.re));
}

/// exp(log(z) * w); a base of zero magnitude (or with a NaN part) gives (0, 0).
template <class S>
VV_HD cucomp<S> pow(const cucomp<S>& z, const cucomp<S>& w) {
  if (z.mag() > 0) return exp(log(z) * w);
  return cucomp<S>();
}

/// pow for each precision by name as well, so that a real on either side converts as it would to
/// any complex parameter: pow(z, 2.0), pow(2.0, z), pow(zf, 0.5f).
VV_HD inline cucomp<double> pow(const cucomp<double>& z, const cucomp<double>& w) { return pow<double>(z, w); }
/// pow in single precision; see the double form.
VV_HD inline cucomp<float> pow(const cucomp<float>& z, const cucomp<float>& w) { return pow<float>(z, w); }

/// (e^{iz} - e^{-iz}) / 2i.
template <class S>
VV_HD cucomp<S> sin(const cucomp<S>& z) {
  const cucomp<S> i(0, 1), minus_i = -i;
  return (exp(i * z) - exp(minus_i * z)) / cucomp<S>(0, 2);
}

/// (e^{iz} + e^{-iz}) / 2.
template <class S>
VV_HD cucomp<S> cos(const cucomp<S>& z) {
  const cucomp<S> i(0, 1), minus_i = -i;
  return (exp(i * z) + exp(minus_i * z)) / cucomp<S>(2, 0);
}

/// sin(z) / cos(z).
template <class S>
VV_HD cucomp<S> tan(const cucomp<S>& z) {
  return sin(z) / cos(z);
}

/// (e^z - e^{-z}) / 2.
template <class S>
VV_HD cucomp<S> sinh(const cucomp<S>& z) {
  return (exp(z) - exp(-z)) / cucomp<S>(2, 0);
}

/// (e^z + e^{-z}) / 2.
template <class S>
VV_HD cucomp<S> cosh(const cucomp<S>& z) {
  return (exp(z) + exp(-z)) / cucomp<S>(2, 0);
}

/// sinh(z) / cosh(z).
template <class S>
VV_HD cucomp<S> tanh(const cucomp<S>& z) {
  return sinh(z) / cosh(z);
}

/// z / |z|, or (0, 0) for zero magnitude or a NaN part.
template <class S>
VV_HD cucomp<S> csgn(const cucomp<S>& z) {
  const S m = z.mag();
  if (m > 0) return z / m;
  return cucomp<S>();
}
///@}

/// The eight value lines shared by the two self-checks, printed in double. Host only.
template <class S>
void print_self_check_values() {
  const cucomp<S> a(1, 1), b(1, -1);
  printf("a=%1.4f + %1.4fi\n", double(a[0]), double(a[1]));
  printf("b=%1.4f + %1.4fi\n", double(b[0]), double(b[1]));
  const struct {
    const char* label;
    cucomp<S> c;
  } results[4] = {{"c=a+b", a + b}, {"c=a-b", a - b}, {"c=a*b", a * b}, {"c=a/b", a / b}};
  for (const auto& r : results) printf("%s: c=%1.4f + %1.4fi\n", r.label, double(r.c[0]), double(r.c[1]));
  printf("abs(a)=%1.4f\n", double(abs(a)));
  printf("abs(a)=%1.4f pi\n", double(arg(a)) / pi);
}

}  // namespace cmp
}  // namespace vevorez
