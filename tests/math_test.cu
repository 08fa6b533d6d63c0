// The scalar helpers.
#include <climits>
#include <cmath>
#include <vector>

#include "host_device.hpp"
#include "test_support.hpp"

namespace {

using vvtest::bits;
namespace vv = vevorez;

const double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(Scalar, AbsoluteValuesBySignTest) {
  EXPECT_EQ(bits(vv::dabs(-0.0)), bits(-0.0));
  EXPECT_EQ(vv::dabs(-2.5), 2.5);
  EXPECT_EQ(vv::dabs(3.0), 3.0);
  const double negative_nan = -kNan;
  EXPECT_EQ(bits(vv::dabs(negative_nan)), bits(negative_nan));
  EXPECT_EQ(bits(vv::fabs(-0.0f)), bits(-0.0f));
  EXPECT_EQ(vv::fabs(-1.5f), 1.5f);
}

// ---- Known answers of the exact helpers, checked in a host loop and in a kernel ----------------------

// a op b for the floating mod (double and float), the integer mod and truediv (int and long).
struct known_scalar {
  double x, n, expected;  // for the integer helpers, integral values
};
constexpr known_scalar kFloatMods[] = {
    {-1.0, 3.0, 2.0}, {7.5, 2.0, 1.5},    {-1e-20, 1.0, 1.0}, {-1.0, -3.0, -4.0},
    {5.0, -3.0, 2.0}, {-5.0, -3.0, -5.0}, {6.0, 3.0, 0.0},    {0.25, 1.0, 0.25},
};
constexpr known_scalar kIntMods[] = {
    {-1, 3, 2},     {7, 3, 1},   {-1, -3, -4}, {5, -3, 2},
    {0, 5, 0},      {-6, 3, 0},  {9, 0, 9},    {-9, 0, -9},  // a zero modulus returns x
    {12345, -1, 0}, {-7, -1, 0}, {-7, 1, 0},
};
constexpr known_scalar kTruedivs[] = {
    {7, 2, 3},   {-7, 2, -4}, {7, -2, -4}, {-7, -2, 3}, {-6, 3, -3}, {6, -3, -3},
    {0, -3, -1}, {0, 3, 0},   {5, 0, 0},   {-5, 0, 0},  {6, 3, 2},   {-6, -3, 2},
};
constexpr int kFloatModCount = sizeof kFloatMods / sizeof kFloatMods[0];
constexpr int kIntModCount = sizeof kIntMods / sizeof kIntMods[0];
constexpr int kTruedivCount = sizeof kTruedivs / sizeof kTruedivs[0];
constexpr int kKnownScalarCount = kFloatModCount + kIntModCount + kTruedivCount;

struct known_scalar_record {
  double wide;    // the double mod, or the long result
  double narrow;  // the float mod, or the int result
};

// Case t runs row t of the three tables in turn; the rows travel by value into a kernel.
struct known_scalar_cases {
  known_scalar rows[kKnownScalarCount];
  VV_HD void operator()(int t, known_scalar_record* r) const {
    const known_scalar& k = rows[t];
    if (t < kFloatModCount) {
      r->wide = vv::mod(k.x, k.n);
      r->narrow = vv::mod(float(k.x), float(k.n));
    } else if (t < kFloatModCount + kIntModCount) {
      r->wide = double(vv::mod(long(k.x), long(k.n)));
      r->narrow = vv::mod(int(k.x), int(k.n));
    } else {
      r->wide = double(vv::truediv(long(k.x), long(k.n)));
      r->narrow = vv::truediv(int(k.x), int(k.n));
    }
  }
};

class KnownScalars : public vvtest::DeviceTest {};

TEST_F(KnownScalars, ModAndTruedivGiveTheKnownValuesOnBothProcessors) {
  known_scalar_cases c;
  int t = 0;
  for (const auto& k : kFloatMods) c.rows[t++] = k;
  for (const auto& k : kIntMods) c.rows[t++] = k;
  for (const auto& k : kTruedivs) c.rows[t++] = k;
  vvtest::check_host_and_device<known_scalar_record>(
      c, kKnownScalarCount, [&c](int i, const known_scalar_record& r, bool) {
        const known_scalar& k = c.rows[i];
        EXPECT_EQ(r.wide, k.expected) << k.x << " op " << k.n;
        EXPECT_EQ(r.narrow, double(float(k.expected))) << k.x << " op " << k.n;
      });
}

TEST(Scalar, FloatingMod) {
  EXPECT_EQ(bits(vv::mod(-0.0, 3.0)), bits(-0.0));
  EXPECT_TRUE(std::isnan(vv::mod(1.0, 0.0)));
  EXPECT_TRUE(std::isnan(vv::mod(vv::inf, 2.0)));
  EXPECT_TRUE(std::isnan(vv::mod(kNan, 2.0)));
  EXPECT_TRUE(std::isnan(vv::mod(1.0f, 0.0f)));
}

TEST(Scalar, IntegerModIncludingTheUndefinedCorners) {
  EXPECT_EQ(vv::mod(INT_MIN, -1), 0);
  EXPECT_EQ(vv::mod(LONG_MIN, -1L), 0L);
  EXPECT_EQ(vv::mod(INT_MIN, 0), INT_MIN);
  EXPECT_EQ(vv::mod(-1, INT_MIN), INT_MIN);  // -1 + INT_MIN does not exist: clamped
  EXPECT_EQ(vv::mod(-1L, LONG_MIN), LONG_MIN);
  EXPECT_EQ(vv::mod(INT_MIN, 3), 1);
  EXPECT_EQ(vv::mod(INT_MIN, INT_MIN), 0);
  EXPECT_EQ(vv::mod(5000000000L, 6000000000L), 5000000000L);
  EXPECT_EQ(vv::mod(-5000000000L, 6000000000L), 1000000000L);
}

TEST(Scalar, TruedivRuleAndItsCorners) {
  EXPECT_EQ(vv::truediv(10000000000L, 2L), 5000000000L);
  EXPECT_EQ(vv::truediv(INT_MIN, -1), INT_MAX);  // clamped
  EXPECT_EQ(vv::truediv(INT_MIN, 1), INT_MIN);   // -(2^31) - 1, clamped
  EXPECT_EQ(vv::truediv(INT_MIN, 2), INT_MIN / 2 - 1);
  EXPECT_EQ(vv::truediv(INT_MIN, INT_MIN), 1);
  EXPECT_EQ(vv::truediv(5, INT_MIN), -1);
  EXPECT_EQ(vv::truediv(INT_MAX, -1), -INT_MAX - 1);
  EXPECT_EQ(vv::truediv(LONG_MIN, -1L), LONG_MAX);
  EXPECT_EQ(vv::truediv(LONG_MIN, 1L), LONG_MIN);
  EXPECT_EQ(vv::truediv(-1L, LONG_MIN), 0L);
}

TEST(Scalar, NanAwareMinMax) {
  EXPECT_EQ(vv::min(kNan, 2.0), 2.0);
  EXPECT_EQ(vv::min(2.0, kNan), 2.0);
  EXPECT_EQ(vv::max(kNan, 2.0), 2.0);
  EXPECT_EQ(vv::max(2.0, kNan), 2.0);
  EXPECT_TRUE(std::isnan(vv::min(kNan, kNan)));
  EXPECT_EQ(bits(vv::min(-0.0, 0.0)), bits(-0.0));
  EXPECT_EQ(bits(vv::min(0.0, -0.0)), bits(0.0));
  EXPECT_EQ(bits(vv::max(-0.0, 0.0)), bits(0.0));
  EXPECT_EQ(bits(vv::max(0.0, -0.0)), bits(-0.0));
  EXPECT_EQ(vv::min(3.0f, 1.0f), 1.0f);
  EXPECT_EQ(vv::max(3.0f, 1.0f), 3.0f);
  EXPECT_EQ(vv::min(std::nanf(""), 1.0f), 1.0f);
}

TEST(Scalar, ArgConvention) {
  struct arg_case {
    double y, x, expected;
  };
  const arg_case cases[] = {
      {0, 1, 0},          {1, 0, vv::pi / 2}, {0, -1, vv::pi}, {-1, 0, 3 * vv::pi / 2},
      {1, 1, vv::pi / 4}, {0, 0, 0},          {kNan, 1, 0},    {1e-200, -1e-200, 0},
  };
  for (const auto& c : cases) EXPECT_NEAR(vv::arg(c.y, c.x), c.expected, 1e-15) << c.y << "," << c.x;
  EXPECT_EQ(bits(vv::arg(1.0, 0.0)), bits(std::atan2(1.0, 0.0)));
  EXPECT_EQ(bits(vv::arg(-1.0, 0.0)), bits(std::atan2(-1.0, 0.0) + 2 * vv::pi));
  EXPECT_EQ(bits(vv::arg(-0.0, 1.0)), bits(-0.0));  // -0 is not below zero
  EXPECT_NEAR(vv::arg(-0.0, -1.0), vv::pi, 1e-15);
  EXPECT_EQ(vv::arg(-1e-300, 1.0), 2 * vv::pi);  // a tiny negative angle gives exactly two pi
  const double af = vv::argf(-1.0f, 0.0f);
  EXPECT_EQ(af, double(std::atan2(-1.0f, 0.0f)) + vevorez::two_pi);
  EXPECT_EQ(vv::argf(0.0f, 0.0f), 0.0);
  EXPECT_EQ(vv::argf(1e-30f, 1e-30f), 0.0);  // squares underflow in float
}

TEST(Scalar, AzimuthAndElevation) {
  struct azel_case {
    double x, y, z, az, el;
  };
  const azel_case cases[] = {
      {0, 0, 0, 0, 0},          {0, 0, 5, 0, vv::pi / 2}, {0, 0, -5, 0, -vv::pi / 2},    {1, 0, 0, vv::pi / 2, 0},
      {0, 1, 1, 0, vv::pi / 4}, {0, -1, 0, vv::pi, 0},    {-1, 0, 0, 3 * vv::pi / 2, 0}, {kNan, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    double az = -9, el = -9;
    vv::get_azel(c.x, c.y, c.z, az, el);
    EXPECT_NEAR(az, c.az, 1e-15) << c.x << "," << c.y << "," << c.z;
    EXPECT_NEAR(el, c.el, 1e-15) << c.x << "," << c.y << "," << c.z;
    double paz = -9, pel = -9;
    vv::get_azel(c.x, c.y, c.z, &paz, &pel);
    EXPECT_EQ(paz, az);
    EXPECT_EQ(pel, el);
    float faz = -9, fel = -9;
    vv::get_azelf(float(c.x), float(c.y), float(c.z), faz, fel);
    EXPECT_NEAR(faz, float(c.az), 1e-6f);
    EXPECT_NEAR(fel, float(c.el), 1e-6f);
  }
  double el = -9;
  vv::get_azel(0, 0, 5, nullptr, &el);
  EXPECT_EQ(bits(el), 0x3FF921FB54442D19ull);  // half of the library's pi
  double az = -9;
  vv::get_azel(1, 0, 0, &az, nullptr);
  EXPECT_NEAR(az, vv::pi / 2, 1e-15);
  vv::get_azel(1, 2, 3, nullptr, nullptr);  // writes nothing and returns
  float faz, fel;
  vv::get_azelf(0, 0, 2, faz, fel);
  EXPECT_EQ(bits(fel), 0x3FC90FDBu);
}

TEST(Scalar, SelfCheck) {
  EXPECT_EQ(vvtest::captured_stdout([] { vv::test_vyrcumath1(); }), "pi = 3.1415926535897936\n");
}

struct scalar_record {
  double dabs, mod_d, arg, argf, az, el, min, max;
  float fabs, mod_f, azf, elf;
  int mod_i, div_i;
  long mod_l, div_l;
};

VV_HD void record(int t, scalar_record* r) {
  const double x = t * 0.37 - 20.0, y = t * -0.11 + 3.0, z = (t % 7) - 3.0;
  const int i = t * 37 - 2000, n = (t % 9) - 4;
  r->dabs = vv::dabs(x);
  r->fabs = vv::fabs(float(y));
  r->mod_d = vv::mod(x, 3.5);
  r->mod_f = vv::mod(float(x), 2.5f);
  r->mod_i = vv::mod(i, n);
  r->mod_l = vv::mod(long(i) * 100000, long(n));
  r->div_i = vv::truediv(i, n);
  r->div_l = vv::truediv(long(i) * 100000, long(n));
  r->min = vv::min(x, y);
  r->max = vv::max(x, y);
  r->arg = vv::arg(y, x);
  r->argf = vv::argf(float(y), float(x));
  vv::get_azel(x, y, z, r->az, r->el);
  vv::get_azelf(float(x), float(y), float(z), r->azf, r->elf);
}

class DeviceScalar : public vvtest::DeviceTest {};

TEST_F(DeviceScalar, KernelMatchesHost) {
  using vvtest::close;
  using vvtest::same_bits;
  vvtest::run_and_compare<scalar_record>(
      vvtest::case_of<scalar_record, record>{}, 300, [](const scalar_record& h, const scalar_record& g) {
        ASSERT_TRUE(same_bits(h.mod_i, g.mod_i));
        ASSERT_TRUE(same_bits(h.div_i, g.div_i));
        ASSERT_TRUE(same_bits(h.mod_l, g.mod_l));
        ASSERT_TRUE(same_bits(h.div_l, g.div_l));
        // The inputs are multiply-adds, which a GPU fuses and the host does not: they, and so every
        // floating-point result, may differ by the rounding of a product of magnitude 100 or so
        // (fmod itself is exact), a few ulps of the results' scale; the integer results are the same.
        for (const auto& pair :
             {std::pair<double, double>{h.dabs, g.dabs}, {h.mod_d, g.mod_d}, {h.min, g.min}, {h.max, g.max}})
          ASSERT_TRUE(close(pair.first, pair.second, 512));
        for (const auto& pair : {std::pair<double, double>{h.arg, g.arg}, {h.az, g.az}, {h.el, g.el}})
          ASSERT_TRUE(close(pair.first, pair.second, 64));
        for (const auto& pair :
             {std::pair<float, float>{h.fabs, g.fabs}, {h.mod_f, g.mod_f}, {h.azf, g.azf}, {h.elf, g.elf}})
          ASSERT_TRUE(close(pair.first, pair.second));
        // argf is a float function's result widened to double: its tolerance is in float ulps.
        ASSERT_TRUE(close(static_cast<float>(h.argf), static_cast<float>(g.argf)));
      });
}

}  // namespace
