#pragma once
#include "vuvuvera3/config.hpp"

namespace vevorez {

// Absolute value by a sign test: -0.0 stays -0.0 and a NaN is returned unchanged.
VV_HD double dabs(const double& x);
// The library's float absolute value (not the math library's fabs), by the same sign test.
VV_HD float fabs(const float& x);

// Remainder lifted by the modulus: r = remainder of x by n with the sign of x; r + n when r < 0.
// Floating point: n = 0, an infinite x or a NaN gives NaN; -0.0 is returned as -0.0.
// Integers: mod(x, 0) is x, and mod(x, -1) is 0 (including the most negative x, whose quotient
// by -1 does not exist). When r + n would leave the type's range (a negative modulus near the most
// negative value) the result is clamped to the most negative value.
VV_HD double mod(const double& x, const double& n);
VV_HD float mod(const float& x, const float& n);
VV_HD int mod(const int& x, const int& n);
VV_HD long mod(const long& x, const long& n);

// Division with its own rule for mixed signs: b = 0 gives 0; same signs give the truncated
// quotient of the magnitudes; opposite signs give -(|a| / |b|) - 1, the floor of the quotient
// when b does not divide a and one below it when it does ((-6, 3) -> -3, (0, -3) -> -1).
// Results outside the type's range (the most negative value divided by -1 or 1) are clamped to
// it: truediv(INT_MIN, -1) is INT_MAX and truediv(INT_MIN, 1) is INT_MIN.
VV_HD int truediv(const int& a, const int& b);
VV_HD long truediv(const long& a, const long& b);

// NaN-aware minimum and maximum: a NaN operand yields the other one. On equal operands min returns
// its first operand and max its second (which shows with signed zeros). Instances: double, float.
template <class T>
VV_HD T min(const T& a, const T& b);
template <class T>
VV_HD T max(const T& a, const T& b);

// Angle of the point (x, y) from the +x axis toward +y, in [0, 2 pi]; the first argument is the y
// (sine) component, as for atan2. Zero magnitude (including underflow) or a NaN gives 0.
VV_HD double arg(const double& y, const double& x);
// The same in single precision, returned as double (the double two pi is added to a negative
// angle).
VV_HD double argf(const float& y, const float& x);

// Azimuth (from +y toward +x, in [0, 2 pi]) and elevation (in [-pi/2, pi/2]) of a point. The
// origin or a NaN component gives 0 and 0; a point on the z axis gives azimuth 0 and +-pi/2. The
// pointer form writes each output only when its pointer is non-null.
VV_HD void get_azel(const double& x, const double& y, const double& z, double* az, double* el);
VV_HD void get_azel(const double& x, const double& y, const double& z, double& az, double& el);
VV_HD void get_azelf(const float& x, const float& y, const float& z, float& az, float& el);

// Prints "pi = 3.1415926535897936".
void test_vyrcumath1();

}  // namespace vevorez
