// Vectors, matrices, the closed-form inverse, rotations and duality.
#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "host_device.hpp"
#include "test_support.hpp"

namespace {

using namespace vevorez;
using vvtest::bits;

// ---- Vectors ---------------------------------------------------------------------------------------

template <class V>
class VectorAll : public ::testing::Test {};
using AllVectors = ::testing::Types<cuvec2, cuvec2f, cuvec2i, cuvec3, cuvec3f, cuvec3i, cuvec4, cuvec4f, cuvec4i>;
TYPED_TEST_SUITE(VectorAll, AllVectors);

template <class V>
V iota_vec(int base) {
  V v;
  for (int i = 0; i < V::size; ++i) v[i] = static_cast<typename V::scalar>(base + i);
  return v;
}

TYPED_TEST(VectorAll, LayoutDefaultAndIndexRule) {
  using V = TypeParam;
  using S = typename V::scalar;
  static_assert(sizeof(V) == V::size * sizeof(S), "components only");
  const V zero;
  for (int i = 0; i < V::size; ++i) EXPECT_EQ(zero[i], S(0));
  V v = iota_vec<V>(1);
  const S* raw = reinterpret_cast<const S*>(&v);
  for (int i = 0; i < V::size; ++i) EXPECT_EQ(raw[i], S(i + 1));         // x first, contiguous
  for (int i : {-1, V::size, 100, INT_MIN}) EXPECT_EQ(v[i], S(1)) << i;  // out of range reads x
  const int seven = 7;
  v[seven] = S(9);
  EXPECT_EQ(v.x, S(9));
  EXPECT_EQ(v.y, S(2));
}

TYPED_TEST(VectorAll, ComponentwiseArithmetic) {
  using V = TypeParam;
  using S = typename V::scalar;
  const V a = iota_vec<V>(2), b = iota_vec<V>(1);
  const V sum = a + b, diff = a - b, prod = a * b, quot = a / b;
  for (int i = 0; i < V::size; ++i) {
    EXPECT_EQ(sum[i], S(2 * i + 3));
    EXPECT_EQ(diff[i], S(1));
    EXPECT_EQ(prod[i], S((i + 2) * (i + 1)));
    EXPECT_EQ(quot[i], S(i + 2) / S(i + 1));
    EXPECT_EQ((a * S(3))[i], S(3 * (i + 2)));
    EXPECT_EQ((S(3) * a)[i], S(3 * (i + 2)));
    EXPECT_EQ((a / S(2))[i], S(i + 2) / S(2));
    EXPECT_EQ((S(12) / b)[i], S(12) / S(i + 1));
    EXPECT_EQ((-a)[i], S(-(i + 2)));
  }
  V c = a;
  V& self = (c += b);
  EXPECT_EQ(&self, &c);
  c -= b;
  c *= S(2);
  c /= S(2);
  for (int i = 0; i < V::size; ++i) EXPECT_EQ(c[i], a[i]);
}

TEST(Vector, IntegerDivisionAndItsCorners) {
  const cuvec2i q = cuvec2i(7, -7) / cuvec2i(2, 2);
  EXPECT_EQ(q.x, 3);
  EXPECT_EQ(q.y, -3);
  const cuvec2i s = cuvec2i(7, -7) / 2;
  EXPECT_EQ(s.x, 3);
  EXPECT_EQ(s.y, -3);
  const cuvec2i t = 7 / cuvec2i(2, -2);
  EXPECT_EQ(t.x, 3);
  EXPECT_EQ(t.y, -3);
  const cuvec3i z = cuvec3i(5, INT_MIN, 9) / cuvec3i(0, -1, 3);  // no trap, defined results
  EXPECT_EQ(z.x, 0);
  EXPECT_EQ(z.y, INT_MAX);
  EXPECT_EQ(z.z, 3);
  cuvec4i w(1, 2, 3, 4);
  w /= 0;
  EXPECT_EQ(w.w, 0);
  const cuvec2i big = cuvec2i(INT_MAX, INT_MIN) + cuvec2i(1, -1);  // wraps
  EXPECT_EQ(big.x, INT_MIN);
  EXPECT_EQ(big.y, INT_MAX);
  EXPECT_EQ((-cuvec2i(INT_MIN, 0)).x, INT_MIN);
  EXPECT_EQ((cuvec2i(65536, 3) * cuvec2i(65536, 3)).x, 0);
}

TEST(Vector, FloatSignsAndCompoundScalar) {
  const cuvec2f n = -cuvec2f(0, 1);
  EXPECT_TRUE(std::signbit(n.x));
  EXPECT_EQ(n.y, -1.0f);
  cuvec4 v(1, 2, 3, 4);
  cuvec4& r = (v /= 2.0);
  EXPECT_EQ(&r, &v);
  EXPECT_EQ(v.x, 0.5);
  EXPECT_EQ(v.w, 2.0);
  const cuvec3 a = 1.0 / cuvec3(2, 4, 8), b = cuvec3(2, 4, 8) / 2.0;
  EXPECT_EQ(a.x, 0.5);
  EXPECT_EQ(a.y, 0.25);
  EXPECT_EQ(a.z, 0.125);
  EXPECT_EQ(b.z, 4.0);
}

TEST(Vector, GeometryValues) {
  EXPECT_EQ(cuvec2_cross(cuvec2(1, 0), cuvec2(0, 1)), 1.0);
  EXPECT_EQ(cuvec2_cross(cuvec2(0, 1), cuvec2(1, 0)), -1.0);
  EXPECT_EQ(cuvec2f_cross(cuvec2f(1, 0), cuvec2f(0, 1)), 1.0f);
  const cuvec3 k = cuvec3_cross(cuvec3(1, 0, 0), cuvec3(0, 1, 0));
  EXPECT_EQ(k.z, 1.0);
  EXPECT_EQ(cuvec3_cross(cuvec3(0, 1, 0), cuvec3(1, 0, 0)).z, -1.0);
  EXPECT_EQ(cuvec3f_cross(cuvec3f(1, 0, 0), cuvec3f(0, 1, 0)).z, 1.0f);
  EXPECT_EQ(cuvec2_norm(cuvec2(3, 4)), 5.0);
  const cuvec2 u = cuvec2_normalize(cuvec2(3, 4));
  EXPECT_NEAR(u.x, 0.6, 1e-7);
  EXPECT_NEAR(u.y, 0.8, 1e-7);
  EXPECT_EQ(cuvec3_norm(cuvec3(1, 1, 1)), 1.7320507764816284);  // single-precision root, widened
  EXPECT_EQ(cuvec3f_norm(cuvec3f(1, 1, 1)), std::sqrt(3.0f));
  for (const cuvec3& v : {cuvec3(0, 0, 0), cuvec3(1e-30, 0, 0), cuvec3(1e20, 0, 0)}) {
    const cuvec3 n = cuvec3_normalize(v);
    EXPECT_EQ(n.x, 0.0);
    EXPECT_EQ(n.y, 0.0);
    EXPECT_EQ(n.z, 0.0);
  }
  const cuvec3 p = cuvec3_proj(cuvec3(1, 2, 3), cuvec3(0, 0, 5));
  EXPECT_EQ(p.x, 0.0);
  EXPECT_EQ(p.y, 0.0);
  EXPECT_EQ(p.z, 3.0);
  const cuvec3 p0 = cuvec3_proj(cuvec3(1, 2, 3), cuvec3(0, 0, 0));
  EXPECT_EQ(p0.z, 0.0);
  EXPECT_EQ(cuvec3_dot(cuvec3(1, 2, 3), cuvec3(4, 5, 6)), 32.0);
  cuvec4 a(1, 2, 3, 4), b(4, 3, 2, 1);
  EXPECT_EQ(cuvec4_dot(a, b), 20.0);
  EXPECT_EQ(cuvec4_norm(a), static_cast<double>(std::sqrt(30.0f)));
  cuvec4f af(0, 0, 0, 2), bf(1, 1, 1, 1);
  EXPECT_EQ(cuvec4f_normalize(af).w, 1.0f);
  EXPECT_EQ(cuvec4f_proj(bf, af).w, 1.0f);
  EXPECT_EQ(cuvec2f_dot(cuvec2f(1, 2), cuvec2f(3, 4)), 11.0f);
  // The dot product runs left to right: ((x + y) + z) loses the small term here.
  EXPECT_EQ(cuvec3_dot(cuvec3(1e16, 1, -1e16), cuvec3(1, 1, 1)), 0.0);
}

// ---- Matrices --------------------------------------------------------------------------------------

template <class M>
class MatrixAll : public ::testing::Test {};
using AllMatrices = ::testing::Types<cumat2, cumat2f, cumat3, cumat3f, cumat4, cumat4f>;
TYPED_TEST_SUITE(MatrixAll, AllMatrices);

template <class M>
M random_matrix(std::mt19937& gen, bool well_conditioned) {
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  M a;
  for (int i = 0; i < M::size; ++i)
    for (int j = 0; j < M::size; ++j)
      a(i, j) = static_cast<typename M::scalar>(d(gen) + (well_conditioned && i == j ? 2.0 * M::size : 0.0));
  return a;
}

TYPED_TEST(MatrixAll, StorageAccessAndZeroDefault) {
  using M = TypeParam;
  using S = typename M::scalar;
  constexpr int N = M::size;
  static_assert(sizeof(M) == N * N * sizeof(S), "elements only");
  M z;
  for (int k = 0; k < N * N; ++k) EXPECT_EQ(z[k], S(0));
  EXPECT_EQ(z.det(), S(0));
  S values[N * N];
  for (int k = 0; k < N * N; ++k) values[k] = S(k + 1);
  const M p(values);  // storage order
  for (int k = 0; k < N * N; ++k) EXPECT_EQ(p.data()[k], S(k + 1));
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      EXPECT_EQ(p(i, j), S(i + N * j + 1));
      EXPECT_EQ(p.at(i, j), p(i, j));
    }
  EXPECT_EQ(p[-1], S(1));
  EXPECT_EQ(p[N * N], S(1));
  EXPECT_EQ(p(N, 0), p(0, 1));  // only the combined index is examined
  EXPECT_EQ(p(0, N), p[0]);
  const M t = p.transpose();
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) EXPECT_EQ(t(i, j), p(j, i));
}

TYPED_TEST(MatrixAll, ProductsAndCompoundAssignment) {
  using M = TypeParam;
  using V = typename M::vec;
  using S = typename M::scalar;
  constexpr int N = M::size;
  std::mt19937 gen(N);
  const M a = random_matrix<M>(gen, false), b = random_matrix<M>(gen, false);
  const M p = a * b;
  for (int i = 0; i < N; ++i)
    for (int k = 0; k < N; ++k) {
      S s = a(i, 0) * b(0, k);
      for (int j = 1; j < N; ++j) s = s + a(i, j) * b(j, k);
      EXPECT_EQ(bits(p(i, k)), bits(s));  // accumulated left to right
    }
  M c = a;
  c *= b;
  for (int k = 0; k < N * N; ++k) EXPECT_EQ(c[k], p[k]);
  M sq = a;
  sq *= sq;
  const M aa = a * a;
  for (int k = 0; k < N * N; ++k) EXPECT_EQ(sq[k], aa[k]);
  V v;
  for (int i = 0; i < N; ++i) v[i] = S(i + 1);
  const V col = a * v, row = v * a, via_transpose = a.transpose() * v;
  for (int i = 0; i < N; ++i) {
    S s = a(i, 0) * v[0];
    for (int j = 1; j < N; ++j) s = s + a(i, j) * v[j];
    EXPECT_EQ(col[i], s);
    EXPECT_EQ(row[i], via_transpose[i]);
  }
  M d = a;
  d += b;
  d -= b;
  d *= S(2);
  d /= S(2);
  const M e = (S(2) * a) / S(2), f = -(-a), g = (a + b) - b, h = a * S(1);
  for (int k = 0; k < N * N; ++k) {
    EXPECT_NEAR(double(d[k]), double(a[k]), 1e-6);
    EXPECT_EQ(e[k], a[k]);
    EXPECT_EQ(f[k], a[k]);
    EXPECT_NEAR(double(g[k]), double(a[k]), 1e-6);
    EXPECT_EQ(h[k], a[k]);
  }
}

TYPED_TEST(MatrixAll, InverseTimesMatrixIsTheIdentity) {
  using M = TypeParam;
  constexpr int N = M::size;
  const double tolerance = sizeof(typename M::scalar) == 8 ? 1e-12 : 1e-5;
  std::mt19937 gen(100 + N);
  for (int trial = 0; trial < 500; ++trial) {
    M a = random_matrix<M>(gen, true);
    const M before = a;
    const M inv = a.inverse();
    for (int k = 0; k < N * N; ++k) ASSERT_EQ(a[k], before[k]);  // unchanged
    const M id = a * inv;
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) ASSERT_NEAR(double(id(i, j)), i == j ? 1.0 : 0.0, tolerance) << trial;
  }
}

TYPED_TEST(MatrixAll, IdentityInvertsToItself) {
  using M = TypeParam;
  using S = typename M::scalar;
  M eye;
  for (int i = 0; i < M::size; ++i) eye(i, i) = S(1);
  const M& fixed = eye;  // both are callable on a const matrix
  EXPECT_EQ(fixed.det(), S(1));
  const M inv = fixed.inverse();
  for (int i = 0; i < M::size; ++i)
    for (int j = 0; j < M::size; ++j) EXPECT_EQ(inv(i, j), S(i == j ? 1 : 0));
}

TEST(Matrix, ValueConstructorIsRowByRow) {
  const cumat2 a(1, 2, 3, 4);
  EXPECT_EQ(a.m[0], 1);
  EXPECT_EQ(a.m[1], 3);
  EXPECT_EQ(a.m[2], 2);
  EXPECT_EQ(a.m[3], 4);
  EXPECT_EQ(a(0, 1), 2);
  EXPECT_EQ(a(1, 0), 3);
  EXPECT_EQ(a[1], 3);
  EXPECT_EQ(a.data()[2], 2);
  EXPECT_EQ(a[4], 1);
  EXPECT_EQ(a[-1], 1);
  const double v9[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const cumat3 p(v9), r(1, 2, 3, 4, 5, 6, 7, 8, 9);
  EXPECT_EQ(p(0, 1), 4);
  EXPECT_EQ(p(1, 0), 2);
  const cumat3 rt = r.transpose();
  for (int k = 0; k < 9; ++k) EXPECT_EQ(p[k], rt[k]);
  const cumat3 t = cumat3(1, 2, 3, 4, 5, 6, 7, 8, 9).transpose();
  const cumat3 expected(1, 4, 7, 2, 5, 8, 3, 6, 9);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(t[k], expected[k]);
  cumat3 m9;
  EXPECT_EQ(&m9(3, 0), &m9(0, 1));
  EXPECT_EQ(&m9[9], &m9[0]);
}

// Known products, determinants and inverses, one table that a host loop and a kernel both check.
struct known_matrix_record {
  double product2[4], det2, det3, inverse2[4], inverse3[9], singular2;
  float det4f;
};

VV_HD void known_matrix_results(int, known_matrix_record* r) {
  const cumat2 p = cumat2(1, 2, 3, 4) * cumat2(5, 6, 7, 8);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) r->product2[2 * i + j] = p(i, j);  // row by row
  r->det2 = cumat2(1, 2, 3, 4).det();
  cumat3 b(1, 2, 3, 4, 5, 6, 7, 8, 10);
  r->det3 = b.det();
  const cumat2 ai = cumat2(1, 2, 3, 4).inverse();
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) r->inverse2[2 * i + j] = ai(i, j);
  const cumat3 bi = b.inverse();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r->inverse3[3 * i + j] = bi(i, j);
  r->singular2 = cumat2(1, 2, 2, 4).inverse()[0];
  r->det4f = cumat4f(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1).det();
}

class KnownMatrices : public vvtest::DeviceTest {};

TEST_F(KnownMatrices, ProductsDeterminantsAndInversesOnBothProcessors) {
  const double product2[4] = {19, 22, 43, 50}, inverse2[4] = {-2, 1, 1.5, -0.5};
  const double inverse3[9] = {-2.0 / 3, -4.0 / 3, 1, -2.0 / 3, 11.0 / 3, -2, 1, -2, 1};
  vvtest::check_host_and_device<known_matrix_record>(vvtest::case_of<known_matrix_record, known_matrix_results>{}, 1,
                                                     [&](int, const known_matrix_record& r, bool) {
                                                       for (int k = 0; k < 4; ++k)
                                                         EXPECT_EQ(r.product2[k], product2[k]) << k;
                                                       EXPECT_EQ(r.det2, -2);
                                                       EXPECT_NEAR(r.det3, -3, 1e-12);
                                                       for (int k = 0; k < 4; ++k)
                                                         EXPECT_EQ(r.inverse2[k], inverse2[k]) << k;
                                                       for (int k = 0; k < 9; ++k)
                                                         EXPECT_NEAR(r.inverse3[k], inverse3[k], 1e-14) << k;
                                                       EXPECT_EQ(r.singular2, vevorez::inf);
                                                       EXPECT_EQ(r.det4f, 1.0f);
                                                     });
}

TEST(Matrix, KnownProductsAndDeterminants) {
  cumat2 a(1, 2, 3, 4);
  a *= cumat2(0, 1, 1, 0);
  const cumat2 swapped(2, 1, 4, 3);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(a[k], swapped[k]);
  cumat2 b(1, 2, 3, 4);
  b *= b;
  const cumat2 squared(7, 10, 15, 22);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(b[k], squared[k]);
  const cuvec2 col = cumat2(1, 2, 3, 4) * cuvec2(1, 1), row = cuvec2(1, 1) * cumat2(1, 2, 3, 4);
  EXPECT_EQ(col.x, 3);
  EXPECT_EQ(col.y, 7);
  EXPECT_EQ(row.x, 4);
  EXPECT_EQ(row.y, 6);
  cumat4 i4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  EXPECT_EQ(i4.det(), 1);
  cumat4f zero4;
  EXPECT_EQ(zero4.det(), 0.0f);
  // The 2 x 2 determinant starts from +0: a -0 product still gives +0.
  cumat2 negzero(-0.0, 0.0, 0.0, 1.0);
  EXPECT_FALSE(std::signbit(negzero.det()));
  // The 4 x 4 expansion against the 3 x 3 one, on a block matrix.
  std::mt19937 gen(9);
  for (int trial = 0; trial < 100; ++trial) {
    cumat3 m = random_matrix<cumat3>(gen, false);
    cumat4 e;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) e(i, j) = m(i, j);
    e(3, 3) = 1;
    EXPECT_NEAR(e.det(), m.det(), 1e-12);
  }
}

TEST(Matrix, InverseKnownValuesAndSingularRules) {
  cumat2 singular(1, 2, 2, 4);
  const cumat2 si = singular.inverse();
  for (int k = 0; k < 4; ++k) EXPECT_EQ(si[k], vevorez::inf);
  cumat3 tiny(1e-6, 0, 0, 0, 1e-6, 0, 0, 0, 1e-6);
  EXPECT_NEAR(tiny.inverse()(1, 1), 1e6, 1e-3);
  cumat3f singular3;
  EXPECT_EQ(singular3.inverse()(2, 2), vevorez::finf);
  const cumat4 d01(0.01, 0, 0, 0, 0, 0.01, 0, 0, 0, 0, 0.01, 0, 0, 0, 0, 0.01);
  const cumat4f f01(0.01f, 0, 0, 0, 0, 0.01f, 0, 0, 0, 0, 0.01f, 0, 0, 0, 0, 0.01f);
  const cumat4 di = d01.inverse();
  const cumat4f fi = f01.inverse();
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(di[k], vevorez::inf);
    EXPECT_EQ(fi[k], vevorez::finf);
  }
  cumat4 d2(0.02, 0, 0, 0, 0, 0.02, 0, 0, 0, 0, 0.02, 0, 0, 0, 0, 0.02);
  cumat4f f2(0.02f, 0, 0, 0, 0, 0.02f, 0, 0, 0, 0, 0.02f, 0, 0, 0, 0, 0.02f);
  EXPECT_NEAR(d2.inverse()(2, 2), 50.0, 1e-9);
  EXPECT_NEAR(f2.inverse()(2, 2), 50.0f, 1e-3f);
  cumat2 nan2(vevorez::nan, 0, 0, 1);
  const cumat2 ni = nan2.inverse();
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isnan(ni[k]));
  cumat4 nan4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, vevorez::nan);
  const cumat4 n4 = nan4.inverse();
  for (int k = 0; k < 16; ++k) EXPECT_EQ(n4[k], vevorez::inf);
}

// ---- Rotations and duality ---------------------------------------------------------------------------

TEST(Rotation, TwoDimensionalTurnsCounterclockwise) {
  const cumat2 r = cumat2_rot_from_angle(M_PI / 2);
  EXPECT_EQ(r(0, 0), -4.371138828673793e-08);
  EXPECT_EQ(r(1, 1), -4.371138828673793e-08);
  EXPECT_EQ(r(1, 0), 1.0);
  EXPECT_EQ(r(0, 1), -1.0);
  const cuvec2 turned = r * cuvec2(1, 0);
  EXPECT_NEAR(turned.x, 0, 1e-7);
  EXPECT_NEAR(turned.y, 1, 1e-7);
  const cumat2f rf = cumat2f_rot_from_angle(0.3f);
  EXPECT_EQ(rf(1, 0), std::sin(0.3f));
  EXPECT_EQ(rf(0, 0), std::cos(0.3f));
}

TEST(Rotation, DualityIdentities) {
  const cumat3 h = hodge_dual(cuvec3(1, 2, 3));
  const cumat3 expected(0, 3, -2, -3, 0, 1, 2, -1, 0);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(h[k], expected[k]);
  const cuvec3 col = h * cuvec3(4, 5, 6), row = cuvec3(4, 5, 6) * h;
  EXPECT_EQ(col.x, 3);
  EXPECT_EQ(col.y, -6);
  EXPECT_EQ(col.z, 3);
  EXPECT_EQ(row.x, -3);
  EXPECT_EQ(row.y, 6);
  EXPECT_EQ(row.z, -3);
  const cuvec3 back = hodge_dual(h);
  EXPECT_EQ(back.x, 1);
  EXPECT_EQ(back.y, 2);
  EXPECT_EQ(back.z, 3);
  const cuvec3 sym = hodge_dual(cumat3_eye());
  EXPECT_EQ(sym.x, 0);
  EXPECT_EQ(sym.y, 0);
  EXPECT_EQ(sym.z, 0);
  std::mt19937 gen(2);
  std::uniform_real_distribution<double> d(-3, 3);
  for (int trial = 0; trial < 200; ++trial) {
    const cuvec3 v(d(gen), d(gen), d(gen)), w(d(gen), d(gen), d(gen));
    const cuvec3 hw = hodge_dual(v) * w, wxv = cuvec3_cross(w, v);
    const cuvec3 wh = w * hodge_dual(v), vxw = cuvec3_cross(v, w);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(hw[i], wxv[i], 1e-12);
      EXPECT_NEAR(wh[i], vxw[i], 1e-12);
    }
    const cumat3 s = hodge_dual(v) + hodge_dual(v).transpose();  // antisymmetric
    for (int k = 0; k < 9; ++k) EXPECT_EQ(s[k], 0.0);
  }
  const cumat3f hf = hodge_dual(cuvec3f(1, 2, 3));
  EXPECT_EQ(hodge_dual(hf).z, 3.0f);
}

TEST(Rotation, AxisAngleTurnsClockwiseAboutTheAxis) {
  for (double t : {0.3, 1.0, -2.0}) {
    const float tf = static_cast<float>(t);
    const double c = std::cos(tf), s = std::sin(tf);
    const cumat3 r = rotmat_from_axisangle(cuvec3(0, 0, 1), t), r2 = rotmat_from_axisangle(cuvec3(0, 0, 2), t);
    const double rows[3][3] = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(r(i, j), rows[i][j], 1e-7) << t;
        EXPECT_EQ(r2(i, j), r(i, j)) << t;
      }
    const cuvec3 turned = r * cuvec3(1, 0, 0);
    EXPECT_NEAR(turned.x, c, 1e-7);
    EXPECT_NEAR(turned.y, -s, 1e-7);
    // The upper-left block is the transpose of the 2-D rotation by the same angle.
    const cumat2 r2d = cumat2_rot_from_angle(t);
    EXPECT_NEAR(r(0, 1), r2d(1, 0), 1e-7);
  }
  std::mt19937 gen(4);
  std::uniform_real_distribution<float> d(-1, 1);
  for (int trial = 0; trial < 200; ++trial) {
    const cuvec3f axis(d(gen), d(gen), d(gen)), u(d(gen), d(gen), d(gen));
    const float t = 3 * d(gen);
    const cumat3f R = rotmat_from_axisangle(axis, t);
    const cuvec3f n = cuvec3f_normalize(axis);
    // R u = c u + s (u x n) + (1 - c)(n . u) n, and R is orthogonal.
    const cuvec3f expected =
        u * std::cos(t) + cuvec3f_cross(u, n) * std::sin(t) + n * ((1 - std::cos(t)) * cuvec3f_dot(n, u));
    const cuvec3f got = R * u;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], expected[i], 1e-5f);
    const cumat3f rtr = R.transpose() * R;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(rtr(i, j), i == j ? 1.0f : 0.0f, 1e-5f);
  }
  for (double t : {0.0, 1.0, 5.0}) {
    const cumat3 id = rotmat_from_axisangle(cuvec3(0, 0, 0), t), eye = cumat3_eye();
    for (int k = 0; k < 9; ++k) EXPECT_EQ(id[k], eye[k]);
  }
}

// The angle converts to the axis's precision from any real.
TEST(Rotation, AngleOfAnyRealType) {
  const cumat3f a = rotmat_from_axisangle(cuvec3f(1, 2, 3), 0.5), b = rotmat_from_axisangle(cuvec3f(1, 2, 3), 0.5f);
  const cumat3 c = rotmat_from_axisangle(cuvec3(1, 2, 3), 1), d = rotmat_from_axisangle(cuvec3(1, 2, 3), 1.0);
  const cumat3 e = rotmat_from_axisangle(cuvec3(1, 2, 3), 0.25f), f = rotmat_from_axisangle(cuvec3(1, 2, 3), 0.25);
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(a[k], b[k]);
    EXPECT_EQ(c[k], d[k]);
    EXPECT_EQ(e[k], f[k]);
  }
}

TEST(Rotation, EyeZerosAndEmptySelfChecks) {
  const cumat3 eye = cumat3_eye(), zeros = cumat3_zeros();
  const cumat3f eyef = cumat3f_eye(), zerosf = cumat3f_zeros();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(eye(i, j), i == j ? 1.0 : 0.0);
      EXPECT_EQ(eyef(i, j), i == j ? 1.0f : 0.0f);
      EXPECT_EQ(zeros(i, j), 0.0);
      EXPECT_EQ(zerosf(i, j), 0.0f);
    }
  EXPECT_EQ(vvtest::captured_stdout([] {
              test_cuvec2_1();
              test_cuvec2f_1();
              test_cudavect_logic1();
              test_cudavectf_logic1();
            }),
            "");
}

// ---- In a kernel -------------------------------------------------------------------------------------

struct linalg_record {
  cumat3 inv3;
  cumat4f inv4f;
  cuvec3 mv3, rot3;
  cuvec4f row4f;
  double det3, norm3;
  float det4f;
  cuvec3i idiv;
};

VV_HD void record(int t, linalg_record* r) {
  const double a = t * 0.1 + 1.0;
  cumat3 m(a, 1, 2, 0, a + 1, 3, 1, 0, a + 2);
  r->det3 = m.det();
  r->inv3 = m.inverse();
  r->mv3 = m * cuvec3(1, -a, 2);
  cumat4f f(float(a), 1, 0, 0, 0, 2, float(a), 0, 1, 0, 3, 0, 0, 1, 0, float(a) + 4);
  r->det4f = f.det();
  r->inv4f = f.inverse();
  r->row4f = cuvec4f(1, 2, 3, 4) * f;
  r->rot3 = rotmat_from_axisangle(cuvec3(1, a, -1), a) * cuvec3(0.5, 0.25, 1);
  r->norm3 = cuvec3_norm(cuvec3(a, 2, 3));
  r->idiv = cuvec3i(t * 37 - 500, t, -t) / cuvec3i(t % 5 - 2, 3, 0);
}

class LinalgDevice : public vvtest::DeviceTest {};

TEST_F(LinalgDevice, KernelMatchesHost) {
  using vvtest::close;
  using vvtest::same_bits;
  vvtest::run_and_compare<linalg_record>(
      vvtest::case_of<linalg_record, record>{}, 200, [](const linalg_record& h, const linalg_record& g) {
        ASSERT_TRUE(close(h.det3, g.det3));
        ASSERT_TRUE(close(h.det4f, g.det4f));
        ASSERT_TRUE(same_bits(h.norm3, g.norm3));
        for (int k = 0; k < 9; ++k) ASSERT_TRUE(close(h.inv3[k], g.inv3[k])) << k;
        for (int k = 0; k < 16; ++k) ASSERT_TRUE(close(h.inv4f[k], g.inv4f[k])) << k;
        for (int i = 0; i < 3; ++i) {
          ASSERT_TRUE(close(h.mv3[i], g.mv3[i])) << i;
          ASSERT_TRUE(close(h.rot3[i], g.rot3[i], 4.5e9)) << i;  // 1e-6: sine and cosine in float precision
          ASSERT_TRUE(same_bits(h.idiv[i], g.idiv[i])) << i;
        }
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(close(h.row4f[i], g.row4f[i], 839)) << i;
      });
}

}  // namespace
