/// @file
/// The vector and matrix families, written once over the element type and the size. The public
/// types are aliases of these templates, declared in the modules of their size and precision
/// (cuvec3 and cumat3 in cuvec3.hpp, cuvec3f and cumat3f in cuvec3f.hpp, cuvec3i in cuvec3i.hpp).
/// Everything is host-and-device and inline, on both backends, so kernels compile it where they
/// use it.
///
/// Square roots, sines and cosines are single precision for every element type: the norm of a
/// double vector carries single precision only.
#pragma once
#include "vuvuvera3/config.hpp"

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace vevorez {

// ---- Element arithmetic ------------------------------------------------------------------------

/// Floating point: IEEE arithmetic. int: +, - and * wrap around on overflow (computed unsigned), and
/// division truncates toward zero, with two defined corners where the language has none: a zero
/// divisor gives 0, and the smallest int divided by -1 gives the largest (clamped).
template <class S>
struct vec_elem {
  static VV_HD S add(S a, S b) { return a + b; }  ///< a + b
  static VV_HD S sub(S a, S b) { return a - b; }  ///< a - b
  static VV_HD S mul(S a, S b) { return a * b; }  ///< a * b
  static VV_HD S div(S a, S b) { return a / b; }  ///< a / b
  static VV_HD S neg(S a) { return -a; }          ///< -a
};

/// The int element arithmetic: wrapping +, -, * and negation, and a division defined everywhere.
template <>
struct vec_elem<int> {
  /// a + b, wrapping.
  static VV_HD int add(int a, int b) { return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
  /// a - b, wrapping.
  static VV_HD int sub(int a, int b) { return static_cast<int>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
  /// a * b, wrapping.
  static VV_HD int mul(int a, int b) { return static_cast<int>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
  /// a / b truncated toward zero; 0 for b = 0, INT_MAX for INT_MIN / -1.
  static VV_HD int div(int a, int b) {
    if (b == 0) return 0;
    if (b == -1) return a == INT32_MIN ? INT32_MAX : -a;
    return a / b;
  }
  /// -a, wrapping: -INT_MIN is INT_MIN.
  static VV_HD int neg(int a) { return static_cast<int>(0u - static_cast<uint32_t>(a)); }
};

// The element operations as function objects, so that generic loops inline them on both
// processors.

/// `vec_elem<S>::add` as a function object.
struct vec_add {
  /// `vec_elem<S>::add(a, b)`.
  template <class S>
  VV_HD S operator()(S a, S b) const {
    return vec_elem<S>::add(a, b);
  }
};
/// `vec_elem<S>::sub` as a function object.
struct vec_sub {
  /// `vec_elem<S>::sub(a, b)`.
  template <class S>
  VV_HD S operator()(S a, S b) const {
    return vec_elem<S>::sub(a, b);
  }
};
/// `vec_elem<S>::mul` as a function object.
struct vec_mul {
  /// `vec_elem<S>::mul(a, b)`.
  template <class S>
  VV_HD S operator()(S a, S b) const {
    return vec_elem<S>::mul(a, b);
  }
};
/// `vec_elem<S>::div` as a function object.
struct vec_div {
  /// `vec_elem<S>::div(a, b)`.
  template <class S>
  VV_HD S operator()(S a, S b) const {
    return vec_elem<S>::div(a, b);
  }
};

// ---- Vector types ------------------------------------------------------------------------------

// The members every vector type shares, written once: componentwise +, -, * and / with another
// vector, += and -= with a vector, *= and /= with a scalar.
/// @cond
#define VV_CUVEC_MEMBERS(V)                                                          \
  using scalar = S;                                                                  \
  VV_HD V operator+(const V& b) const { return vec_zip(*this, b, vec_add()); }       \
  VV_HD V operator-(const V& b) const { return vec_zip(*this, b, vec_sub()); }       \
  VV_HD V operator*(const V& b) const { return vec_zip(*this, b, vec_mul()); }       \
  VV_HD V operator/(const V& b) const { return vec_zip(*this, b, vec_div()); }       \
  VV_HD V& operator+=(const V& b) { return *this = *this + b; }                      \
  VV_HD V& operator-=(const V& b) { return *this = *this - b; }                      \
  VV_HD V& operator*=(const S& s) { return *this = vec_scale(*this, s, vec_mul()); } \
  VV_HD V& operator/=(const S& s) { return *this = vec_scale(*this, s, vec_div()); }
/// @endcond

/// r[i] = op(a[i], b[i]) for every component.
template <class V, class Op>
VV_HD V vec_zip(const V& a, const V& b, Op op);
/// r[i] = op(a[i], s) for every component.
template <class V, class Op>
VV_HD V vec_scale(const V& a, const typename V::scalar& s, Op op);

/// A 2-component vector of S (double, float or int): members x, y, no padding. Index 1 selects
/// y; every other index (0, negative, too large) selects x. Componentwise +, -, * and / with
/// another vector, += and -= with a vector, *= and /= with a scalar, in the element arithmetic
/// of vec_elem.
template <class S>
struct cuvec2_t {
  S x;                            ///< First component.
  S y;                            ///< Second component.
  static constexpr int size = 2;  ///< The component count.
  /// The zero vector.
  VV_HD cuvec2_t() : x(0), y(0) {}
  /// The vector (a, b).
  VV_HD cuvec2_t(const S& a, const S& b) : x(a), y(b) {}
  VV_HD ~cuvec2_t() {}  ///< Does nothing.
  ///@{
  /// The component of index i, as the type describes.
  VV_HD S& operator[](const int& i) { return i == 1 ? y : x; }
  VV_HD const S& operator[](const int& i) const { return i == 1 ? y : x; }
  ///@}
  ///@{
  /// The element type. Componentwise +, -, * and / with another vector, += and -= with a vector,
  /// *= and /= with a scalar, in the element arithmetic of vec_elem.
  VV_CUVEC_MEMBERS(cuvec2_t)
  ///@}
};

/// A 3-component vector of S: members x, y, z, no padding. Index 1 selects y, 2 selects z; every
/// other index selects x. The operators of cuvec2_t.
template <class S>
struct cuvec3_t {
  S x;                            ///< First component.
  S y;                            ///< Second component.
  S z;                            ///< Third component.
  static constexpr int size = 3;  ///< The component count.
  /// The zero vector.
  VV_HD cuvec3_t() : x(0), y(0), z(0) {}
  /// The vector (a, b, c).
  VV_HD cuvec3_t(const S& a, const S& b, const S& c) : x(a), y(b), z(c) {}
  VV_HD ~cuvec3_t() {}  ///< Does nothing.
  ///@{
  /// The component of index i, as the type describes.
  VV_HD S& operator[](const int& i) { return i == 1 ? y : i == 2 ? z : x; }
  VV_HD const S& operator[](const int& i) const { return i == 1 ? y : i == 2 ? z : x; }
  ///@}
  ///@{
  /// The element type. Componentwise +, -, * and / with another vector, += and -= with a vector,
  /// *= and /= with a scalar, in the element arithmetic of vec_elem.
  VV_CUVEC_MEMBERS(cuvec3_t)
  ///@}
};

/// A 4-component vector of S: members x, y, z, w, no padding. Index 1 selects y, 2 selects z, 3
/// selects w; every other index selects x. The operators of cuvec2_t.
template <class S>
struct cuvec4_t {
  S x;                            ///< First component.
  S y;                            ///< Second component.
  S z;                            ///< Third component.
  S w;                            ///< Fourth component.
  static constexpr int size = 4;  ///< The component count.
  /// The zero vector.
  VV_HD cuvec4_t() : x(0), y(0), z(0), w(0) {}
  /// The vector (a, b, c, d).
  VV_HD cuvec4_t(const S& a, const S& b, const S& c, const S& d) : x(a), y(b), z(c), w(d) {}
  VV_HD ~cuvec4_t() {}  ///< Does nothing.
  ///@{
  /// The component of index i, as the type describes.
  VV_HD S& operator[](const int& i) { return i == 1 ? y : i == 2 ? z : i == 3 ? w : x; }
  VV_HD const S& operator[](const int& i) const { return i == 1 ? y : i == 2 ? z : i == 3 ? w : x; }
  ///@}
  ///@{
  /// The element type. Componentwise +, -, * and / with another vector, += and -= with a vector,
  /// *= and /= with a scalar, in the element arithmetic of vec_elem.
  VV_CUVEC_MEMBERS(cuvec4_t)
  ///@}
};

#undef VV_CUVEC_MEMBERS

/// True for the vector types, false for every other type: keeps the free operators to vectors.
template <class T>
struct is_cuvec : std::false_type {};
/// @cond
template <class S>
struct is_cuvec<cuvec2_t<S>> : std::true_type {};
template <class S>
struct is_cuvec<cuvec3_t<S>> : std::true_type {};
template <class S>
struct is_cuvec<cuvec4_t<S>> : std::true_type {};
/// @endcond
/// R when V is a vector type; no type otherwise, which takes an overload out of the set.
template <class V, class R = V>
using if_cuvec = typename std::enable_if<is_cuvec<V>::value, R>::type;

/// The vector type of a size: `cuvec_of<S, N>::type` is `cuvec2_t<S>`, `cuvec3_t<S>` or
/// `cuvec4_t<S>`.
template <class S, int N>
struct cuvec_of;
/// @cond
template <class S>
struct cuvec_of<S, 2> {
  using type = cuvec2_t<S>;
};
template <class S>
struct cuvec_of<S, 3> {
  using type = cuvec3_t<S>;
};
template <class S>
struct cuvec_of<S, 4> {
  using type = cuvec4_t<S>;
};
/// @endcond

template <class V, class Op>
VV_HD V vec_zip(const V& a, const V& b, Op op) {
  V r;
  for (int i = 0; i < V::size; ++i) r[i] = op(a[i], b[i]);
  return r;
}

template <class V, class Op>
VV_HD V vec_scale(const V& a, const typename V::scalar& s, Op op) {
  V r;
  for (int i = 0; i < V::size; ++i) r[i] = op(a[i], s);
  return r;
}

///@{
/// v * s, s * v, v / s (one true division per component), s / v and -v, in the element
/// arithmetic of vec_elem.
template <class V>
VV_HD if_cuvec<V> operator*(const V& v, const typename V::scalar& s) {
  return vec_scale(v, s, vec_mul());
}
template <class V>
VV_HD if_cuvec<V> operator*(const typename V::scalar& s, const V& v) {
  V r;
  for (int i = 0; i < V::size; ++i) r[i] = vec_elem<typename V::scalar>::mul(s, v[i]);
  return r;
}
template <class V>
VV_HD if_cuvec<V> operator/(const V& v, const typename V::scalar& s) {
  return vec_scale(v, s, vec_div());
}
template <class V>
VV_HD if_cuvec<V> operator/(const typename V::scalar& s, const V& v) {
  V r;
  for (int i = 0; i < V::size; ++i) r[i] = vec_elem<typename V::scalar>::div(s, v[i]);
  return r;
}
template <class V>
VV_HD if_cuvec<V> operator-(const V& v) {
  V r;
  for (int i = 0; i < V::size; ++i) r[i] = vec_elem<typename V::scalar>::neg(v[i]);
  return r;
}
///@}

/// Geometry of the floating-point vectors. The dot product runs left to right.
template <class V>
VV_HD typename V::scalar vec_dot(const V& a, const V& b) {
  typename V::scalar d = a[0] * b[0];
  for (int i = 1; i < V::size; ++i) d = d + a[i] * b[i];
  return d;
}

/// The sum of squares in the element precision, then the single-precision square root.
template <class V>
VV_HD typename V::scalar vec_norm(const V& v) {
  using S = typename V::scalar;
  return static_cast<S>(::sqrtf(static_cast<float>(vec_dot(v, v))));
}

/// v / |v|, or the zero vector when the norm is 0, NaN or (dividing by it) infinite.
template <class V>
VV_HD V vec_normalize(const V& v) {
  V r;
  const typename V::scalar n = vec_norm(v);
  if (n > 0) r = v / n;
  return r;
}

/// The projection of a onto the direction of b; a zero b gives the zero vector.
template <class V>
VV_HD V vec_proj(const V& a, const V& b) {
  const V u = vec_normalize(b);
  return u * vec_dot(a, u);
}

/// The 2-D cross product a.x b.y - a.y b.x, a scalar.
template <class S>
VV_HD S vec_cross(const cuvec2_t<S>& a, const cuvec2_t<S>& b) {
  return a.x * b.y - a.y * b.x;
}

/// Right-handed: (1, 0, 0) x (0, 1, 0) = (0, 0, 1).
template <class S>
VV_HD cuvec3_t<S> vec_cross(const cuvec3_t<S>& a, const cuvec3_t<S>& b) {
  return cuvec3_t<S>(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// ---- Matrix types ------------------------------------------------------------------------------

/// N x N elements stored column by column: element (i, j) is m[i + N j].
template <class S, int N>
struct cumat_t {
  using scalar = S;                           ///< The element type.
  using vec = typename cuvec_of<S, N>::type;  ///< The vector type of the same size.
  static constexpr int size = N;              ///< Rows, and columns.
  S m[N * N];                                 ///< The elements, column by column.

  /// The zero matrix.
  VV_HD cumat_t() {
    for (int k = 0; k < N * N; ++k) m[k] = S(0);
  }
  /// N * N values given row by row, as the matrix is written on paper.
  template <class... A, class = typename std::enable_if<sizeof...(A) == N * N>::type>
  VV_HD cumat_t(const A&... rows) {
    const S values[N * N] = {static_cast<S>(rows)...};
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) m[i + N * j] = values[i * N + j];
  }
  /// N * N values in storage order (column by column).
  VV_HD explicit cumat_t(const S* p) {
    for (int k = 0; k < N * N; ++k) m[k] = p[k];
  }
  VV_HD ~cumat_t() {}  ///< Does nothing.

  ///@{
  /// The flat element k for 0 <= k < N * N; any other k gives m[0].
  VV_HD S& operator[](const int& k) { return k >= 0 && k < N * N ? m[k] : m[0]; }
  VV_HD const S& operator[](const int& k) const { return k >= 0 && k < N * N ? m[k] : m[0]; }
  ///@}
  ///@{
  /// Row i, column j; only the combined index i + N j is examined (so an index outside the
  /// matrix gives m[0] only when the combined one is outside too).
  VV_HD S& operator()(const int& i, const int& j) { return (*this)[i + N * j]; }
  VV_HD const S& operator()(const int& i, const int& j) const { return (*this)[i + N * j]; }
  VV_HD S& at(const int& i, const int& j) { return (*this)[i + N * j]; }
  VV_HD const S& at(const int& i, const int& j) const { return (*this)[i + N * j]; }
  ///@}
  ///@{
  /// The N * N elements in storage order.
  VV_HD S* data() { return m; }
  VV_HD const S* data() const { return m; }
  ///@}

  ///@{
  /// Elementwise sum and difference.
  VV_HD cumat_t operator+(const cumat_t& b) const {
    cumat_t r;
    for (int k = 0; k < N * N; ++k) r.m[k] = m[k] + b.m[k];
    return r;
  }
  VV_HD cumat_t operator-(const cumat_t& b) const {
    cumat_t r;
    for (int k = 0; k < N * N; ++k) r.m[k] = m[k] - b.m[k];
    return r;
  }
  ///@}
  /// P(i, k) = sum over j of A(i, j) B(j, k), accumulated left to right from the first product.
  VV_HD cumat_t operator*(const cumat_t& b) const {
    cumat_t r;
    for (int i = 0; i < N; ++i)
      for (int k = 0; k < N; ++k) {
        S s = m[i] * b.m[N * k];
        for (int j = 1; j < N; ++j) s = s + m[i + N * j] * b.m[j + N * k];
        r.m[i + N * k] = s;
      }
    return r;
  }
  ///@{
  /// Compound assignment: with a matrix as the binary operators (*= multiplies by B on the
  /// right); *= and /= with a scalar scale every element.
  VV_HD cumat_t& operator+=(const cumat_t& b) { return *this = *this + b; }
  VV_HD cumat_t& operator-=(const cumat_t& b) { return *this = *this - b; }
  VV_HD cumat_t& operator*=(const cumat_t& b) { return *this = *this * b; }
  VV_HD cumat_t& operator*=(const S& s) {
    for (int k = 0; k < N * N; ++k) m[k] = m[k] * s;
    return *this;
  }
  VV_HD cumat_t& operator/=(const S& s) {
    for (int k = 0; k < N * N; ++k) m[k] = m[k] / s;
    return *this;
  }
  ///@}

  /// The transpose.
  VV_HD cumat_t transpose() const {
    cumat_t r;
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) r.m[i + N * j] = m[j + N * i];
    return r;
  }
  /// The determinant, mat_det(*this).
  VV_HD S det() const { return mat_det(*this); }
  /// The inverse, mat_inverse(*this).
  VV_HD cumat_t inverse() const { return mat_inverse(*this); }
};

/// True for the matrix types, false for every other type: keeps the free operators to matrices.
template <class T>
struct is_cumat : std::false_type {};
/// @cond
template <class S, int N>
struct is_cumat<cumat_t<S, N>> : std::true_type {};
/// @endcond
/// R when M is a matrix type; no type otherwise, which takes an overload out of the set.
template <class M, class R = M>
using if_cumat = typename std::enable_if<is_cumat<M>::value, R>::type;

/// Element-wise map of a matrix, for the scalar operators.
template <class M, class Op>
VV_HD M mat_map(const M& a, Op op) {
  M r;
  for (int k = 0; k < M::size * M::size; ++k) r.m[k] = op(a.m[k]);
  return r;
}

///@{
/// M * s, s * M, M / s and -M, element by element.
template <class M>
VV_HD if_cumat<M> operator*(const M& a, const typename M::scalar& s) {
  return mat_map(a, [&](typename M::scalar x) { return x * s; });
}
template <class M>
VV_HD if_cumat<M> operator*(const typename M::scalar& s, const M& a) {
  return mat_map(a, [&](typename M::scalar x) { return s * x; });
}
template <class M>
VV_HD if_cumat<M> operator/(const M& a, const typename M::scalar& s) {
  return mat_map(a, [&](typename M::scalar x) { return x / s; });
}
template <class M>
VV_HD if_cumat<M> operator-(const M& a) {
  return mat_map(a, [](typename M::scalar x) { return -x; });
}
///@}

/// Column-vector product r(i) = sum over j of M(i, j) v(j), left to right.
template <class M>
VV_HD if_cumat<M, typename M::vec> operator*(const M& a, const typename M::vec& v) {
  typename M::vec r;
  for (int i = 0; i < M::size; ++i) {
    typename M::scalar s = a.m[i] * v[0];
    for (int j = 1; j < M::size; ++j) s = s + a.m[i + M::size * j] * v[j];
    r[i] = s;
  }
  return r;
}

/// Row-vector product r(j) = sum over i of v(i) M(i, j): the transpose of M applied to v.
template <class M>
VV_HD if_cumat<M, typename M::vec> operator*(const typename M::vec& v, const M& a) {
  typename M::vec r;
  for (int j = 0; j < M::size; ++j) {
    typename M::scalar s = v[0] * a.m[M::size * j];
    for (int i = 1; i < M::size; ++i) s = s + v[i] * a.m[i + M::size * j];
    r[j] = s;
  }
  return r;
}

/// The 2 x 2 determinant: from +0, add a00 a11, subtract a01 a10. The determinants' accumulation
/// orders fix their last bits.
template <class S>
VV_HD S mat_det(const cumat_t<S, 2>& a) {
  S d = S(0);
  d = d + a(0, 0) * a(1, 1);
  return d - a(0, 1) * a(1, 0);
}

/// The 3 x 3 determinant: the rule of Sarrus from +0, each product taken left to right.
template <class S>
VV_HD S mat_det(const cumat_t<S, 3>& a) {
  S d = S(0);
  d = d + a(0, 0) * a(1, 1) * a(2, 2);
  d = d + a(0, 1) * a(1, 2) * a(2, 0);
  d = d + a(0, 2) * a(1, 0) * a(2, 1);
  d = d - a(2, 0) * a(1, 1) * a(0, 2);
  d = d - a(2, 1) * a(1, 2) * a(0, 0);
  d = d - a(2, 2) * a(1, 0) * a(0, 1);
  return d;
}

/// The 4 x 4 determinant: the full permutation expansion, starting with the first product.
template <class S>
VV_HD S mat_det(const cumat_t<S, 4>& a) {
  S d = a(0, 3) * a(1, 2) * a(2, 1) * a(3, 0);
  d = d - a(0, 2) * a(1, 3) * a(2, 1) * a(3, 0);
  d = d - a(0, 3) * a(1, 1) * a(2, 2) * a(3, 0);
  d = d + a(0, 1) * a(1, 3) * a(2, 2) * a(3, 0);
  d = d + a(0, 2) * a(1, 1) * a(2, 3) * a(3, 0);
  d = d - a(0, 1) * a(1, 2) * a(2, 3) * a(3, 0);
  d = d - a(0, 3) * a(1, 2) * a(2, 0) * a(3, 1);
  d = d + a(0, 2) * a(1, 3) * a(2, 0) * a(3, 1);
  d = d + a(0, 3) * a(1, 0) * a(2, 2) * a(3, 1);
  d = d - a(0, 0) * a(1, 3) * a(2, 2) * a(3, 1);
  d = d - a(0, 2) * a(1, 0) * a(2, 3) * a(3, 1);
  d = d + a(0, 0) * a(1, 2) * a(2, 3) * a(3, 1);
  d = d + a(0, 3) * a(1, 1) * a(2, 0) * a(3, 2);
  d = d - a(0, 1) * a(1, 3) * a(2, 0) * a(3, 2);
  d = d - a(0, 3) * a(1, 0) * a(2, 1) * a(3, 2);
  d = d + a(0, 0) * a(1, 3) * a(2, 1) * a(3, 2);
  d = d + a(0, 1) * a(1, 0) * a(2, 3) * a(3, 2);
  d = d - a(0, 0) * a(1, 1) * a(2, 3) * a(3, 2);
  d = d - a(0, 2) * a(1, 1) * a(2, 0) * a(3, 3);
  d = d + a(0, 1) * a(1, 2) * a(2, 0) * a(3, 3);
  d = d + a(0, 2) * a(1, 0) * a(2, 1) * a(3, 3);
  d = d - a(0, 0) * a(1, 2) * a(2, 1) * a(3, 3);
  d = d - a(0, 1) * a(1, 0) * a(2, 2) * a(3, 3);
  d = d + a(0, 0) * a(1, 1) * a(2, 2) * a(3, 3);
  return d;
}

/// The matrix a singular input yields: +infinity in every element.
template <class S, int N>
VV_HD cumat_t<S, N> mat_all_infinity() {
  cumat_t<S, N> r;
  const S infinity = static_cast<S>(inf);
  for (int k = 0; k < N * N; ++k) r.m[k] = infinity;
  return r;
}

///@{
/// Closed-form inverses from the adjugate. Sizes 2 and 3 are singular only for a determinant of
/// exactly 0 (a NaN one computes, and propagates); size 4 for |det| <= 1e-7 or NaN, an absolute
/// threshold compared in double. A singular matrix gives +infinity in every element.
template <class S>
VV_HD cumat_t<S, 2> mat_inverse(const cumat_t<S, 2>& a) {
  const S d = mat_det(a);
  if (d == S(0)) return mat_all_infinity<S, 2>();
  cumat_t<S, 2> b;
  b(0, 0) = a(1, 1) / d;
  b(0, 1) = (-a(0, 1)) / d;
  b(1, 0) = (-a(1, 0)) / d;
  b(1, 1) = a(0, 0) / d;
  return b;
}

template <class S>
VV_HD cumat_t<S, 3> mat_inverse(const cumat_t<S, 3>& a) {
  const S d = mat_det(a);
  if (d == S(0)) return mat_all_infinity<S, 3>();
  const S r = S(1) / d;
  cumat_t<S, 3> b;
  b(0, 0) = (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) * r;
  b(0, 1) = -(a(0, 1) * a(2, 2) - a(0, 2) * a(2, 1)) * r;
  b(0, 2) = (a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1)) * r;
  b(1, 0) = -(a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0)) * r;
  b(1, 1) = (a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0)) * r;
  b(1, 2) = -(a(0, 0) * a(1, 2) - a(0, 2) * a(1, 0)) * r;
  b(2, 0) = (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0)) * r;
  b(2, 1) = -(a(0, 0) * a(2, 1) - a(0, 1) * a(2, 0)) * r;
  b(2, 2) = (a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0)) * r;
  return b;
}

/// The 3 x 3 minor of a 4 x 4 matrix without row i and column j, as a signed sum of six triple
/// products (the rule of Sarrus on the remaining rows and columns).
template <class S>
VV_HD S mat_minor(const cumat_t<S, 4>& a, int i, int j) {
  // Row p of the minor is row p or p + 1 of a, skipping row i; likewise for the columns. The
  // arithmetic form lets the compiler fold the indices once the loops are unrolled.
  cumat_t<S, 3> m;
  for (int p = 0; p < 3; ++p)
    for (int q = 0; q < 3; ++q) m.m[p + 3 * q] = a.m[(p + (p >= i)) + 4 * (q + (q >= j))];
  return mat_det(m);
}

template <class S>
VV_HD cumat_t<S, 4> mat_inverse(const cumat_t<S, 4>& a) {
  const S d = mat_det(a);
  const double wide = static_cast<double>(d);
  if (!(wide > 1e-7 || wide < -1e-7)) return mat_all_infinity<S, 4>();
  const S r = S(1) / d;
  cumat_t<S, 4> b;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const S cofactor = mat_minor(a, j, i);
      b(i, j) = ((i + j) % 2 == 0 ? cofactor : -cofactor) * r;
    }
  return b;
}
///@}

// ---- Rotations and duality ---------------------------------------------------------------------

/// Counterclockwise rotation of column vectors by t: rows (c, -s), (s, c), with the
/// single-precision sine and cosine of t rounded to float.
template <class S>
VV_HD cumat_t<S, 2> mat_rot_from_angle(const S& t) {
  const float tf = static_cast<float>(t);
  const S c = static_cast<S>(::cosf(tf)), s = static_cast<S>(::sinf(tf));
  cumat_t<S, 2> r;
  r(0, 0) = c;
  r(1, 0) = s;
  r(0, 1) = -s;
  r(1, 1) = c;
  return r;
}

/// The 3 x 3 identity.
template <class S>
VV_HD cumat_t<S, 3> mat_eye3() {
  cumat_t<S, 3> r;
  r(0, 0) = S(1);
  r(1, 1) = S(1);
  r(2, 2) = S(1);
  return r;
}

/// The antisymmetric matrix of v: rows (0, z, -y), (-z, 0, x), (y, -x, 0), so that
/// hodge_dual(v) * w = w x v and w * hodge_dual(v) = v x w.
template <class S>
VV_HD cumat_t<S, 3> hodge_dual(const cuvec3_t<S>& v) {
  cumat_t<S, 3> r;
  r(1, 0) = -v.z;
  r(2, 0) = v.y;
  r(0, 1) = v.z;
  r(2, 1) = -v.x;
  r(0, 2) = -v.y;
  r(1, 2) = v.x;
  return r;
}

/// The vector of the antisymmetric part of M; zero for a symmetric matrix.
template <class S>
VV_HD cuvec3_t<S> hodge_dual(const cumat_t<S, 3>& M) {
  const S half = S(0.5);
  return cuvec3_t<S>((M(1, 2) - M(2, 1)) * half, (M(2, 0) - M(0, 2)) * half, (M(0, 1) - M(1, 0)) * half);
}

/// R = I + s H + (1 - c) H^2 with H the dual of the normalised axis: the column vector turns by t
/// clockwise about the axis seen from its tip (the row vector turns by +t). A zero axis gives the
/// identity.
/// The angle takes the axis's precision, converting from any real (the axis alone decides S).
template <class S>
VV_HD cumat_t<S, 3> rotmat_from_axisangle(const cuvec3_t<S>& axis, const typename cuvec3_t<S>::scalar& t) {
  const cuvec3_t<S> n = vec_normalize(axis);
  const cumat_t<S, 3> H = hodge_dual(n);
  const float tf = static_cast<float>(t);
  const S s = static_cast<S>(::sinf(tf)), c = static_cast<S>(::cosf(tf));
  cumat_t<S, 3> R;
  R += H * s;
  const cumat_t<S, 3> K = H * H;
  R -= K * c;
  R += (K + mat_eye3<S>());
  return R;
}

}  // namespace vevorez

/// The named geometry functions of a floating-point vector type: PREFIX_dot, PREFIX_norm,
/// PREFIX_normalize and PREFIX_proj. REF is the argument form: const V& for sizes 2 and 3, V& for
/// size 4, whose functions accept only modifiable objects.
#define VV_CUVEC_GEOMETRY(PREFIX, V, REF)                                     \
  VV_HD inline V::scalar PREFIX##_dot(REF a, REF b) { return vec_dot(a, b); } \
  VV_HD inline V::scalar PREFIX##_norm(REF v) { return vec_norm(v); }         \
  VV_HD inline V PREFIX##_normalize(REF v) { return vec_normalize(v); }       \
  VV_HD inline V PREFIX##_proj(REF a, REF b) { return vec_proj(a, b); }
