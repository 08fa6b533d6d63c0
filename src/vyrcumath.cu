#include "vuvuvera3/vyrcumath.hpp"

#include <cmath>
#include <cstdio>

namespace vevorez {

namespace {

// 2 pi and pi / 2 from the library's pi, inheriting its last bit.
constexpr double two_pi = 2.0 * pi;
constexpr double half_pi = pi / 2.0;
constexpr float half_pif = pif / 2.0f;

// mod and truediv for int and long: written once over the type and its limits.
template <class I>
VV_HD I mod_integer(I x, I n, I lowest) {
  if (n == 0) return x;
  if (n == -1) return 0;  // x % -1 overflows for the most negative x; every remainder is 0
  const I r = x % n;
  if (r >= 0) return r;
  if (n < 0 && r < lowest - n) return lowest;  // r + n would leave the range
  return r + n;
}

template <class I, class U>
VV_HD I truediv_integer(I a, I b, I lowest, I highest) {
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

}  // namespace

VV_HD double dabs(const double& x) { return x < 0 ? -x : x; }
VV_HD float fabs(const float& x) { return x < 0 ? -x : x; }

VV_HD double mod(const double& x, const double& n) {
  const double r = ::fmod(x, n);
  return r < 0 ? r + n : r;
}

VV_HD float mod(const float& x, const float& n) {
  const float r = ::fmodf(x, n);
  return r < 0 ? r + n : r;
}

VV_HD int mod(const int& x, const int& n) { return mod_integer<int>(x, n, INT32_MIN); }
VV_HD long mod(const long& x, const long& n) { return mod_integer<long>(x, n, INT64_MIN); }

VV_HD int truediv(const int& a, const int& b) { return truediv_integer<int, uint32_t>(a, b, INT32_MIN, INT32_MAX); }
VV_HD long truediv(const long& a, const long& b) {
  return truediv_integer<long, unsigned long>(a, b, INT64_MIN, INT64_MAX);
}

template <class T>
VV_HD T min(const T& a, const T& b) {
  if (a != a) return b;
  if (b != b) return a;
  return b < a ? b : a;
}

template <class T>
VV_HD T max(const T& a, const T& b) {
  if (a != a) return b;
  if (b != b) return a;
  return a > b ? a : b;
}

template VV_HD double min<double>(const double&, const double&);
template VV_HD float min<float>(const float&, const float&);
template VV_HD double max<double>(const double&, const double&);
template VV_HD float max<float>(const float&, const float&);

VV_HD double arg(const double& y, const double& x) {
  const double m = ::sqrt(y * y + x * x);
  if (!(m > 0)) return 0.0;
  const double t = ::atan2(y, x);
  return t < 0 ? t + two_pi : t;
}

VV_HD double argf(const float& y, const float& x) {
  const float m = ::sqrtf(y * y + x * x);
  if (!(m > 0)) return 0.0;
  const double t = static_cast<double>(::atan2f(y, x));
  return t < 0 ? t + two_pi : t;
}

VV_HD void get_azel(const double& x, const double& y, const double& z, double* az, double* el) {
  const double q = x * x + y * y;
  const double r = ::sqrt(z * z + q);
  double a = 0.0, e = 0.0;
  if (r > 0) {
    const double h = ::sqrt(q);
    if (h > 0) {
      a = arg(x, y);
      e = ::atan(z / h);
    } else {
      e = z > 0 ? half_pi : -half_pi;
    }
  }
  if (az != nullptr) *az = a;
  if (el != nullptr) *el = e;
}

VV_HD void get_azel(const double& x, const double& y, const double& z, double& az, double& el) {
  get_azel(x, y, z, &az, &el);
}

VV_HD void get_azelf(const float& x, const float& y, const float& z, float& az, float& el) {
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
    el = z > 0 ? half_pif : -half_pif;
  }
}

void test_vyrcumath1() { printf("pi = %1.16f\n", pi); }

}  // namespace vevorez
