// 3 x 3 and 4 x 4 determinants, inverses and matrix-vector products over 1,048,576 matrices,
// each as a ratio to Eigen's fixed-size types on the same data in the same run (x_eigen).
#include <random>
#include <vector>

#include "bench_support.hpp"
#include "eigen_baseline.hpp"
#include "vuvuvera3/vuvuvera3.hpp"

namespace {

using namespace vevorez;

constexpr size_t kCount = size_t(1) << 20;

template <class S, int N>
struct data_set {
  using M = cumat_t<S, N>;
  using V = typename M::vec;
  std::vector<M> mats;
  std::vector<V> vecs, vout;
  std::vector<S> sout;
  std::vector<M> mout;
  std::vector<S> eout;
  data_set() : mats(kCount), vecs(kCount), vout(kCount), sout(kCount), mout(kCount), eout(kCount * N * N) {
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> d(-1, 1);
    for (size_t k = 0; k < kCount; ++k) {
      for (int i = 0; i < N; ++i) {
        for (int j = 0; j < N; ++j) mats[k](i, j) = static_cast<S>(d(gen) + (i == j ? 2.0 * N : 0.0));
        vecs[k][i] = static_cast<S>(d(gen));
      }
    }
  }
  const S* raw_mats() const { return reinterpret_cast<const S*>(mats.data()); }
  const S* raw_vecs() const { return reinterpret_cast<const S*>(vecs.data()); }
};

template <class S, int N>
void BM_det(benchmark::State& state) {
  data_set<S, N> ds;
  vvbench::run_with_baseline(
      state,
      [&] {
        for (size_t k = 0; k < kCount; ++k) ds.sout[k] = ds.mats[k].det();
        benchmark::DoNotOptimize(ds.sout.data());
      },
      [&] { vvbench::eigen_det<S, N>(ds.raw_mats(), ds.eout.data(), kCount); }, "x_eigen");
}

template <class S, int N>
void BM_inverse(benchmark::State& state) {
  data_set<S, N> ds;
  vvbench::run_with_baseline(
      state,
      [&] {
        for (size_t k = 0; k < kCount; ++k) ds.mout[k] = ds.mats[k].inverse();
        benchmark::DoNotOptimize(ds.mout.data());
      },
      [&] { vvbench::eigen_inverse<S, N>(ds.raw_mats(), ds.eout.data(), kCount); }, "x_eigen");
}

template <class S, int N>
void BM_matvec(benchmark::State& state) {
  data_set<S, N> ds;
  vvbench::run_with_baseline(
      state,
      [&] {
        for (size_t k = 0; k < kCount; ++k) ds.vout[k] = ds.mats[k] * ds.vecs[k];
        benchmark::DoNotOptimize(ds.vout.data());
      },
      [&] { vvbench::eigen_matvec<S, N>(ds.raw_mats(), ds.raw_vecs(), ds.eout.data(), kCount); }, "x_eigen");
}

#define VV_LINALG_BENCH(KIND, S, N, NAME) \
  BENCHMARK_TEMPLATE(KIND, S, N)->Name(NAME)->UseManualTime()->Unit(benchmark::kMillisecond);
VV_LINALG_BENCH(BM_det, double, 3, "cumat3_det")
VV_LINALG_BENCH(BM_det, double, 4, "cumat4_det")
VV_LINALG_BENCH(BM_inverse, double, 3, "cumat3_inverse")
VV_LINALG_BENCH(BM_inverse, double, 4, "cumat4_inverse")
VV_LINALG_BENCH(BM_matvec, double, 3, "cumat3_matvec")
VV_LINALG_BENCH(BM_matvec, double, 4, "cumat4_matvec")
VV_LINALG_BENCH(BM_det, float, 3, "cumat3f_det")
VV_LINALG_BENCH(BM_det, float, 4, "cumat4f_det")
VV_LINALG_BENCH(BM_inverse, float, 3, "cumat3f_inverse")
VV_LINALG_BENCH(BM_inverse, float, 4, "cumat4f_inverse")
VV_LINALG_BENCH(BM_matvec, float, 3, "cumat3f_matvec")
VV_LINALG_BENCH(BM_matvec, float, 4, "cumat4f_matvec")

}  // namespace

BENCHMARK_MAIN();
