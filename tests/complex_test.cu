// The complex numbers: arithmetic, comparisons, predicates and the elementary functions, for both
// precisions, on the host and in a kernel.
#include <cmath>
#include <vector>

#include "host_device.hpp"
#include "test_support.hpp"

namespace {

using namespace vevorez::cmp;
using vvtest::bits;

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Cases with small integer parts hold in both precisions.
template <class C>
class ComplexBoth : public ::testing::Test {};
using ComplexTypes = ::testing::Types<cucomp128, cucomp64>;
TYPED_TEST_SUITE(ComplexBoth, ComplexTypes);

template <class C>
void expect_parts(const C& z, double re, double im, const char* what) {
  EXPECT_EQ(double(z.re), re) << what;
  EXPECT_EQ(double(z.im), im) << what;
}

TYPED_TEST(ComplexBoth, ConstructionAssignmentAndIndex) {
  using C = TypeParam;
  expect_parts(C(), 0, 0, "default");
  expect_parts(C(2.5), 2.5, 0, "from a real");
  C z(1, 1);
  z = 3.0;
  expect_parts(z, 3, 0, "assigned a real");
  const C w(4, 7);
  EXPECT_EQ(w[0], 4);
  EXPECT_EQ(w[1], 7);
  EXPECT_EQ(w[5], 7);
  EXPECT_EQ(w[-1], 7);
  C v(1, 2);
  int zero = 0, five = 5;
  v[zero] = 9;
  v[five] = 8;
  expect_parts(v, 9, 8, "written through the index");
  static_assert(sizeof(cucomp128) == 16 && sizeof(cucomp64) == 8, "two components only");
}

TYPED_TEST(ComplexBoth, ArithmeticWithComplexAndScalars) {
  using C = TypeParam;
  const C a(1, 1), b(1, -1);
  expect_parts(a * b, 2, 0, "a*b");
  expect_parts(a / b, 0, 1, "a/b");
  expect_parts(a + b, 2, 0, "a+b");
  expect_parts(a - b, 0, 2, "a-b");
  expect_parts(2.0 - a, 1, -1, "2-a");
  expect_parts(2.0 / a, 1, -1, "2/a");
  expect_parts(a / 2.0, 0.5, 0.5, "a/2");
  expect_parts(2.0 + a, 3, 1, "2+a");
  expect_parts(a + 2.0, 3, 1, "a+2");
  expect_parts(a - 2.0, -1, 1, "a-2");
  expect_parts(a * 3.0, 3, 3, "a*3");
  expect_parts(3.0 * a, 3, 3, "3*a");
  C z = a;
  z *= z;
  expect_parts(z, 0, 2, "z *= z");
  z = a;
  z /= z;
  expect_parts(z, 1, 0, "z /= z");
  z = a;
  z += 2.0;
  expect_parts(z, 3, 1, "z += 2");
  z -= 1.0;
  expect_parts(z, 2, 1, "z -= 1");
  z *= 2.0;
  expect_parts(z, 4, 2, "z *= 2");
  z /= 4.0;
  expect_parts(z, 1, 0.5, "z /= 4");
  z += b;
  expect_parts(z, 2, -0.5, "z += b");
  z -= b;
  expect_parts(z, 1, 0.5, "z -= b");
  const C q = a / C(0, 0);
  EXPECT_TRUE(std::isnan(double(q.re)) && std::isnan(double(q.im)));
  const C r = a / 0.0;
  EXPECT_TRUE(std::isinf(double(r.re)) && r.re > 0 && std::isinf(double(r.im)) && r.im > 0);
  const C n = -C(0, 0);
  EXPECT_TRUE(std::signbit(double(n.re)) && std::signbit(double(n.im)));
  const C cj = C(1, 0).conj();
  EXPECT_TRUE(std::signbit(double(cj.im)));
  EXPECT_EQ(conj(a).im, -1);
  EXPECT_EQ(real(a), 1);
  EXPECT_EQ(imag(b), -1);
}

TYPED_TEST(ComplexBoth, LexicographicComparisons) {
  using C = TypeParam;
  const auto qnan = std::numeric_limits<decltype(C().re)>::quiet_NaN();
  EXPECT_TRUE(C(1, 5) < C(2, 0));
  EXPECT_TRUE(C(1, 2) > C(1, 1));
  EXPECT_TRUE(C(1, 1) >= C(1, 1));
  EXPECT_TRUE(C(1, 1) <= C(1, 1));
  EXPECT_FALSE(C(1, 1) < C(1, 1));
  EXPECT_TRUE(C(-0.0, 0) == C(0, 0));
  EXPECT_FALSE(C(1, qnan) == C(1, qnan));
  EXPECT_TRUE(C(1, qnan) != C(1, qnan));
  EXPECT_FALSE(C(qnan, 0) < C(1, 0));
  EXPECT_FALSE(C(qnan, 0) >= C(1, 0));
  EXPECT_FALSE(C(qnan, 0) <= C(qnan, 0));
  EXPECT_TRUE(C(5, -100) > C(4, 100));  // the magnitude plays no part
}

TYPED_TEST(ComplexBoth, ExactPredicatesMagnitudeAndArgument) {
  using C = TypeParam;
  using S = decltype(C().re);
  const S qnan = std::numeric_limits<S>::quiet_NaN(), sinf = std::numeric_limits<S>::infinity();
  EXPECT_TRUE(C(3, -0.0).isreal());
  EXPECT_TRUE(C(0, 2).isimag());
  EXPECT_TRUE(C(-0.0, 0).iszero());
  // A NaN in the part a predicate tests makes it false.
  EXPECT_FALSE(C(0, qnan).isreal() || C(qnan, 0).isimag() || C(qnan, 0).iszero() || C(0, qnan).iszero());
  EXPECT_TRUE(C(qnan, 0).isreal());
  EXPECT_TRUE(C(sinf, qnan).isinf());
  EXPECT_TRUE(C(sinf, qnan).isnan());
  EXPECT_FALSE(C(qnan, 0).isinf());
  EXPECT_TRUE(C(0, -sinf).isinf());
  EXPECT_FALSE(C(std::numeric_limits<S>::max(), 0).isinf());
  EXPECT_EQ(C(3, 4).mag(), 5);
  EXPECT_EQ(C(3, 4).abs(), 5);
  EXPECT_EQ(abs(C(3, 4)), 5);
  EXPECT_EQ(C(1, 0).arg(), 0);
  EXPECT_EQ(arg(C(0, 0)), 0);
  EXPECT_NEAR(double(C(0, 1).arg()), M_PI / 2, 1e-6);
  EXPECT_NEAR(double(C(-1, 0).arg()), M_PI, 1e-6);
  EXPECT_NEAR(double(C(0, -1).arg()), 3 * M_PI / 2, 1e-6);
  EXPECT_NEAR(double(C(1, 1).arg()), M_PI / 4, 1e-6);
  EXPECT_EQ(C(qnan, 1).arg(), 0);
}

TEST(Complex128, OverflowAndAngleDetails) {
  EXPECT_EQ(cucomp128(1e200, 0).mag(), kInf);                          // unscaled
  EXPECT_EQ(bits(cucomp128(0, 1).arg()), bits(std::atan2(1.0, 0.0)));  // positive angles come from atan2
  EXPECT_EQ(bits(cucomp128(0, -1).arg()), bits(std::atan2(-1.0, 0.0) + 2 * vevorez::pi));
  const double below = cucomp128(1, -1e-12).arg();
  EXPECT_LT(below, 2 * vevorez::pi);
  EXPECT_GT(below, 2 * vevorez::pi - 1e-11);
  // The float angle is the single-precision one, narrowed.
  EXPECT_EQ(bits(cucomp64(-1, -1).arg()), bits(static_cast<float>(vevorez::argf(-1.0f, -1.0f))));
}

// The elementary functions' known values, one table that a host loop and a kernel both check.
enum complex_fn : int { fn_exp, fn_log, fn_sin, fn_cos, fn_tan, fn_sinh, fn_cosh, fn_tanh, fn_csgn };

VV_HD cucomp128 apply(complex_fn f, const cucomp128& z) {
  switch (f) {
    case fn_exp:
      return exp(z);
    case fn_log:
      return log(z);
    case fn_sin:
      return sin(z);
    case fn_cos:
      return cos(z);
    case fn_tan:
      return tan(z);
    case fn_sinh:
      return sinh(z);
    case fn_cosh:
      return cosh(z);
    case fn_tanh:
      return tanh(z);
    case fn_csgn:
      return csgn(z);
  }
  return cucomp128();
}

struct fn_value {
  const char* name;
  complex_fn f;
  double z_re, z_im;
  double re, im, tolerance;
};

const double kPi = M_PI;  // the double nearest the constant, not the library's pi
const fn_value kFnValues[] = {
    {"exp(0, pi)", fn_exp, 0, kPi, -1, 1.2246467991473532e-16, 1e-30},
    {"exp(1, 0)", fn_exp, 1, 0, M_E, 0, 0},
    {"log(1, 0)", fn_log, 1, 0, 0, 0, 0},
    {"log(-1, 0)", fn_log, -1, 0, 0, M_PI, 0},
    {"log(0, 1)", fn_log, 0, 1, 0, M_PI / 2, 0},
    {"log(0, -1)", fn_log, 0, -1, 0, 3 * vevorez::pi / 2, 1e-15},
    {"sin(pi/2, 0)", fn_sin, kPi / 2, 0, 1, 0, 1e-6},
    {"sin(0, 1)", fn_sin, 0, 1, 0, 1.17520, 1e-5},
    {"sin(1, 1)", fn_sin, 1, 1, 1.29846, 0.634964, 1e-5},
    {"cos(1, 1)", fn_cos, 1, 1, 0.833730, -0.988898, 1e-5},
    {"tan(1, 1)", fn_tan, 1, 1, 0.271753, 1.08392, 1e-5},
    {"sinh(1, 1)", fn_sinh, 1, 1, 0.634964, 1.29846, 1e-5},
    {"cosh(0, pi)", fn_cosh, 0, kPi, -1, 0, 1e-6},
    {"tanh(1, 1)", fn_tanh, 1, 1, 1.08392, 0.271753, 1e-5},
    {"sin(0)", fn_sin, 0, 0, 0, 0, 0},
    {"tan(0)", fn_tan, 0, 0, 0, 0, 0},
    {"sinh(0)", fn_sinh, 0, 0, 0, 0, 0},
    {"tanh(0)", fn_tanh, 0, 0, 0, 0, 0},
    {"cos(0)", fn_cos, 0, 0, 1, 0, 0},
    {"cosh(0)", fn_cosh, 0, 0, 1, 0, 0},
    {"csgn(3, 4)", fn_csgn, 3, 4, 0.6, 0.8, 1e-16},
    {"csgn(0, 0)", fn_csgn, 0, 0, 0, 0, 0},
    {"csgn(NaN, 1)", fn_csgn, kNan, 1, 0, 0, 0},
};
constexpr int kFnCount = sizeof kFnValues / sizeof kFnValues[0];

// The arguments by value, so that a kernel can read them.
struct fn_cases {
  complex_fn f[kFnCount];
  double z_re[kFnCount], z_im[kFnCount];
  VV_HD void operator()(int t, cucomp128* r) const { *r = apply(f[t], cucomp128(z_re[t], z_im[t])); }
};

class ComplexValues : public vvtest::DeviceTest {};

TEST_F(ComplexValues, ElementaryFunctionsGiveTheKnownValuesOnBothProcessors) {
  fn_cases c;
  for (int t = 0; t < kFnCount; ++t) {
    c.f[t] = kFnValues[t].f;
    c.z_re[t] = kFnValues[t].z_re;
    c.z_im[t] = kFnValues[t].z_im;
  }
  vvtest::check_host_and_device<cucomp128>(c, kFnCount, [](int t, const cucomp128& r, bool on_device) {
    const fn_value& v = kFnValues[t];
    // A GPU's exponential, logarithm and trigonometric functions may round differently from the
    // host's: a few ulps beyond the host's tolerance.
    const auto slack = [&](double x) {
      return on_device ? 4 * std::numeric_limits<double>::epsilon() * std::fmax(1.0, std::fabs(x)) : 0.0;
    };
    EXPECT_NEAR(r.re, v.re, v.tolerance + slack(v.re)) << v.name;
    EXPECT_NEAR(r.im, v.im, v.tolerance + slack(v.im)) << v.name;
  });
}

TEST(Complex128, ElementaryFunctionLimits) {
  const cucomp128 big = exp(cucomp128(800, 0));
  EXPECT_EQ(big.re, kInf);
  EXPECT_TRUE(std::isnan(big.im));
  const cucomp128 l0 = log(cucomp128(0, 0));
  EXPECT_EQ(l0.re, -kInf);
  EXPECT_EQ(l0.im, 0);
  const cucomp128 near_cut = log(cucomp128(1, -1e-12));
  EXPECT_NEAR(near_cut.im, 2 * vevorez::pi, 1e-11);
}

TEST(Complex128, PowerAndItsBranch) {
  const cucomp128 z00 = pow(cucomp128(0, 0), cucomp128(0, 0));
  EXPECT_EQ(z00.re, 0);
  EXPECT_EQ(z00.im, 0);
  const cucomp128 four = pow(cucomp128(2, 0), cucomp128(2, 0));
  EXPECT_NEAR(four.re, 4, 1e-14);
  EXPECT_NEAR(four.im, 0, 1e-14);
  const cucomp128 i2 = pow(cucomp128(0, 1), cucomp128(2, 0));
  EXPECT_NEAR(i2.re, -1, 1e-15);
  EXPECT_NEAR(i2.im, 1.22e-16, 1e-17);
  const cucomp128 root = pow(cucomp128(-1, 0), cucomp128(0.5, 0));
  EXPECT_NEAR(root.re, 6.1e-17, 1e-17);
  EXPECT_NEAR(root.im, 1, 1e-15);
  const cucomp128 cut = pow(cucomp128(1, -1e-9), cucomp128(0.5, 0));
  EXPECT_NEAR(cut.re, -1, 1e-9);
  EXPECT_NEAR(cut.im, 5e-10, 1e-12);
  const cucomp128 nan_base = pow(cucomp128(kNan, 0), cucomp128(2, 0));
  EXPECT_EQ(nan_base.re, 0);
  EXPECT_EQ(nan_base.im, 0);
}

// A real on either side of pow converts as to any complex parameter, in both precisions.
TEST(Complex128, PowerTakesRealsOnEitherSide) {
  const cucomp128 z(0.5, 1.5);
  const cucomp64 zf(0.5f, 1.5f);
  const struct {
    const char* call;
    cucomp128 got, want;
  } cases[] = {
      {"pow(z, 2.0)", pow(z, 2.0), pow(z, cucomp128(2.0))},
      {"pow(2.0, z)", pow(2.0, z), pow(cucomp128(2.0), z)},
      {"pow(z, 2)", pow(z, 2), pow(z, cucomp128(2.0))},
      {"pow(zf, 0.5f)", cucomp128(pow(zf, 0.5f).re, pow(zf, 0.5f).im),
       cucomp128(pow(zf, cucomp64(0.5f)).re, pow(zf, cucomp64(0.5f)).im)},
      {"pow(0.5f, zf)", cucomp128(pow(0.5f, zf).re, pow(0.5f, zf).im),
       cucomp128(pow(cucomp64(0.5f), zf).re, pow(cucomp64(0.5f), zf).im)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.re, c.want.re) << c.call;
    EXPECT_EQ(c.got.im, c.want.im) << c.call;
  }
}

TEST(Complex64, ElementaryFunctionsFollowTheDoubleOnes) {
  const cucomp128 zs[] = {{1, 1}, {0.5, -2}, {-1, 0.25}, {0, 1}, {2, 0}};
  for (const auto& z : zs) {
    const cucomp64 f(float(z.re), float(z.im));
    const auto close = [&](const cucomp64& a, const cucomp128& b, const char* what) {
      EXPECT_NEAR(a.re, b.re, 1e-5 * std::fmax(1.0, std::fabs(b.re))) << what << " " << z.re << "," << z.im;
      EXPECT_NEAR(a.im, b.im, 1e-5 * std::fmax(1.0, std::fabs(b.im))) << what << " " << z.re << "," << z.im;
    };
    close(exp(f), exp(z), "exp");
    close(log(f), log(z), "log");
    close(sin(f), sin(z), "sin");
    close(cos(f), cos(z), "cos");
    close(tan(f), tan(z), "tan");
    close(sinh(f), sinh(z), "sinh");
    close(cosh(f), cosh(z), "cosh");
    close(tanh(f), tanh(z), "tanh");
    close(csgn(f), csgn(z), "csgn");
    close(pow(f, cucomp64(0.5f, 0.25f)), pow(z, cucomp128(0.5, 0.25)), "pow");
  }
  // The float logarithm takes its angle from the double arg on widened parts.
  const cucomp64 l = log(cucomp64(-1, -1e-3f));
  EXPECT_EQ(bits(l.im), bits(static_cast<float>(vevorez::arg(double(-1e-3f), -1.0))));
  EXPECT_EQ(pow(cucomp64(0, 0), cucomp64(1, 1)).re, 0.0f);
}

TEST(ComplexSelfChecks, ExactLines) {
  const std::string values =
      "a=1.0000 + 1.0000i\nb=1.0000 + -1.0000i\nc=a+b: c=2.0000 + 0.0000i\nc=a-b: c=0.0000 + 2.0000i\n"
      "c=a*b: c=2.0000 + 0.0000i\nc=a/b: c=0.0000 + 1.0000i\nabs(a)=1.4142\nabs(a)=0.2500 pi\n";
  EXPECT_EQ(vvtest::captured_stdout([] { test_cucomp128_1(); }),
            "sizeof float=32\nsizeof double=64\nsizeof complex=128\nsizeof cucomp128=128\n" + values);
  EXPECT_EQ(vvtest::captured_stdout([] { test_cucomp64_1(); }),
            "sizeof float=32\nsizeof double=64\nsizeof complex64=64\n" + values);
}

// ---- The same functions in a kernel ----------------------------------------------------------------

struct complex_record {
  cucomp128 d[12];
  cucomp64 f[12];
};

template <class C>
VV_HD void evaluate(const C& z, const C& w, C* out) {
  out[0] = z * w;
  out[1] = z / w;
  out[2] = exp(z);
  out[3] = log(z);
  out[4] = pow(z, w);
  out[5] = sin(z);
  out[6] = cos(z);
  out[7] = tan(z);
  out[8] = sinh(z);
  out[9] = cosh(z);
  out[10] = tanh(z);
  out[11] = C(z.mag(), z.arg());
}

VV_HD void record(int t, complex_record* r) {
  // One rounding each: a multiply-add here would move inputs near 0 by whole orders of magnitude.
  const double a = ((t % 11) - 5) * 0.3, b = ((t % 7) - 3) * 0.4;
  evaluate(cucomp128(a, b), cucomp128(b + 0.5, a), r->d);
  evaluate(cucomp64(float(a), float(b)), cucomp64(float(b + 0.5), float(a)), r->f);
}

class ComplexDevice : public vvtest::DeviceTest {};

TEST_F(ComplexDevice, KernelMatchesHostWithinTheLastBits) {
  using vvtest::close;
  // Relative 1e-12 in double and 1e-4 in float, as ulps of the larger magnitude.
  vvtest::run_and_compare<complex_record>(vvtest::case_of<complex_record, record>{}, 77,
                                          [](const complex_record& h, const complex_record& g) {
                                            for (int k = 0; k < 12; ++k) {
                                              ASSERT_TRUE(close(h.d[k].re, g.d[k].re, 4504)) << "function " << k;
                                              ASSERT_TRUE(close(h.d[k].im, g.d[k].im, 4504)) << "function " << k;
                                              ASSERT_TRUE(close(h.f[k].re, g.f[k].re, 839)) << "function " << k;
                                              ASSERT_TRUE(close(h.f[k].im, g.f[k].im, 839)) << "function " << k;
                                            }
                                          });
}

}  // namespace
