// The fast fill path against the generic one-draw-at-a-time loop: every element and the state
// afterwards agree bit for bit, for every draw kind, lane remainders and instruction set.
#include <cstdio>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "detail/draw_kinds.hpp"
#include "test_support.hpp"

namespace vevorez {
namespace random {
// The variants' names, for the tests' names and wherever a test's parameter is printed (CTest's
// list of tests among them).
inline const char* isa_name(hbuff_isa isa) {
  return isa == hbuff_isa::portable ? "portable" : isa == hbuff_isa::avx2 ? "avx2" : "avx512";
}
inline void PrintTo(hbuff_isa isa, std::ostream* os) { *os << isa_name(isa); }
}  // namespace random
}  // namespace vevorez

namespace {

using namespace vevorez::random;
using vvtest::bits;

// Wrappers that are not the library's own functions take the generic loop.
float generic_randf(xs64ss_state* s) { return randf(s); }
float generic_randnf(xs64ss_state* s) { return randnf(s); }
double generic_rand(xs64ss_state* s) { return vevorez::random::rand(s); }
double generic_randn(xs64ss_state* s) { return randn(s); }
int generic_randint(int a, int b, xs64ss_state* s) { return randint(a, b, s); }

std::vector<int64_t> lengths() {
  std::vector<int64_t> n = {0, 1, 7, 16, 17, 4095, 4096, 16383, 16384, 16385, 16 * 16 * 70 + 5, 100003, (1 << 20) + 3};
  for (int r = 0; r < 16; ++r) n.push_back(16 * 16 * 67 + r);    // every remainder of 16 lanes
  for (int r = 1; r < 16; ++r) n.push_back(16 * (16 * 67 + r));  // partial rounds per lane
  return n;
}

// Every instruction set this machine can run; the ones it cannot are named once.
std::vector<hbuff_isa> variants() {
  std::vector<hbuff_isa> v;
  static bool told = false;
  const struct {
    hbuff_isa isa;
    const char* name;
  } all[] = {{hbuff_isa::portable, "portable"},
             {hbuff_isa::avx2, "avx2"},
             {hbuff_isa::avx512, "avx512"},
             {hbuff_isa::automatic, "automatic"}};
  for (const auto& a : all) {
    if (hbuff_isa_available(a.isa)) {
      v.push_back(a.isa);
    } else if (!told) {
      std::printf("[  NOTE    ] the %s lanes are not tested: this processor cannot run them\n", a.name);
    }
  }
  told = true;
  return v;
}

class FastFill : public ::testing::Test {
 protected:
  void TearDown() override { hbuff_set_isa(hbuff_isa::automatic); }
};

template <class T>
void compare1(draw1_fn<T> fast, draw1_fn<T> generic, const char* name) {
  std::mt19937 gen(42);
  for (hbuff_isa isa : variants()) {
    hbuff_set_isa(isa);
    for (int64_t n : lengths()) {
      const xs64ss_state start(static_cast<uint32_t>(gen()), static_cast<uint32_t>(gen()));
      std::vector<T> a(n + 1, T(-7)), b(n + 1, T(-7));
      xs64ss_state sa = start, sb = start;
      rand_threadfunc1<T>(0, 1, fast, a.data(), n, &sa);
      rand_threadfunc1<T>(0, 1, generic, b.data(), n, &sb);
      for (int64_t i = 0; i <= n; ++i)
        ASSERT_EQ(bits(a[i]), bits(b[i])) << name << " n=" << n << " i=" << i << " isa=" << int(isa);
      ASSERT_EQ(sa.s0, sb.s0) << name << " n=" << n;
      ASSERT_EQ(sa.s1, sb.s1) << name << " n=" << n;
    }
  }
}

TEST_F(FastFill, UniformAndNormalDrawsMatchTheGenericLoop) {
  compare1<float>(randf, generic_randf, "randf");
  compare1<double>(vevorez::random::rand, generic_rand, "rand");
  compare1<float>(randnf, generic_randnf, "randnf");
  compare1<double>(randn, generic_randn, "randn");
}

TEST_F(FastFill, NormalDrawsFromEdgeStatesMatchTheGenericLoop) {
  // States whose first two raw outputs are (u1, u2): the first deviate, in the first vector lane
  // of an aligned buffer, is an infinity (u1 = 0), a zero (u1 = 2^32 - 1, randnf), or nearly
  // zero (u2 = 2^30: the angle pi / 2) at the largest radius.
  struct edge {
    uint32_t u1, u2, s0, s1;
  };
  const edge edges[] = {
      {0x00000000u, 0x40000000u, 0x00000000u, 0xE6000000u}, {0xFFFFFFFFu, 0x40000000u, 0xF4212ABBu, 0x1E50FA11u},
      {0x00000001u, 0x40000000u, 0xE56B71D2u, 0xECB95215u}, {0x00000001u, 0x80000000u, 0xE56B71D2u, 0xC6B95215u},
      {0x00000001u, 0xC0000000u, 0xE56B71D2u, 0xB8B95215u}, {0x00000001u, 0x00000000u, 0xE56B71D2u, 0x0AB95215u},
      {0x80000000u, 0xFFFFFFFFu, 0xCC000000u, 0x6BA85CBBu}};
  const int64_t n = 16 * 16 * 70 + 3;
  for (hbuff_isa isa : variants()) {
    hbuff_set_isa(isa);
    for (const edge& e : edges) {
      xs64ss_state probe(e.s0, e.s1);
      ASSERT_EQ(randui32(&probe), e.u1);
      ASSERT_EQ(randui32(&probe), e.u2);
      alignas(64) static float f[n], g[n];
      alignas(64) static double d[n], h[n];
      xs64ss_state a(e.s0, e.s1), b(e.s0, e.s1);
      rand_threadfunc1<float>(0, 1, randnf, f, n, &a);
      rand_threadfunc1<float>(0, 1, generic_randnf, g, n, &b);
      rand_threadfunc1<double>(0, 1, randn, d, n, &a);
      rand_threadfunc1<double>(0, 1, generic_randn, h, n, &b);
      for (int64_t i = 0; i < n; ++i) {
        ASSERT_EQ(bits(f[i]), bits(g[i])) << "randnf u1=" << e.u1 << " u2=" << e.u2 << " i=" << i;
        ASSERT_EQ(bits(d[i]), bits(h[i])) << "randn u1=" << e.u1 << " u2=" << e.u2 << " i=" << i;
      }
      EXPECT_EQ(bits(f[0]), bits(randnf_of(e.u1, e.u2)));
    }
  }
}

TEST_F(FastFill, EveryBufferAlignment) {
  // A small fill at every offset within 64 bytes, and one large enough to stream its lanes to
  // memory at a few.
  for (hbuff_isa isa : variants()) {
    hbuff_set_isa(isa);
    for (int offset = 0; offset < 16; ++offset)
      for (const int64_t n : {int64_t(16 * 16 * 70 + 3), int64_t((1 << 20) + 5)}) {
        if (n > 100000 && offset % 5 != 0) continue;
        std::vector<float> fa(n + 16), fb(n + 16);
        std::vector<double> da(n + 16), db(n + 16);
        std::vector<int> ia(n + 16), ib(n + 16);
        xs64ss_state s1(9u), s2(9u);
        rand_threadfunc1<float>(0, 1, randf, fa.data() + offset, n, &s1);
        rand_threadfunc1<float>(0, 1, generic_randf, fb.data() + offset, n, &s2);
        rand_threadfunc1<double>(0, 1, vevorez::random::rand, da.data() + offset, n, &s1);
        rand_threadfunc1<double>(0, 1, generic_rand, db.data() + offset, n, &s2);
        rand_threadfunc2<int>(0, 1, randint, ia.data() + offset, n, 0, 10, &s1);
        rand_threadfunc2<int>(0, 1, generic_randint, ib.data() + offset, n, 0, 10, &s2);
        ASSERT_EQ(fa, fb) << offset;
        ASSERT_EQ(da, db) << offset;
        rand_threadfunc1<float>(0, 1, randnf, fa.data() + offset, n, &s1);
        rand_threadfunc1<float>(0, 1, generic_randnf, fb.data() + offset, n, &s2);
        rand_threadfunc1<double>(0, 1, randn, da.data() + offset, n, &s1);
        rand_threadfunc1<double>(0, 1, generic_randn, db.data() + offset, n, &s2);
        ASSERT_EQ(fa, fb) << "normal, offset " << offset;
        ASSERT_EQ(da, db) << "normal, offset " << offset;
        ASSERT_EQ(ia, ib) << offset;
        ASSERT_EQ(s1.s0, s2.s0) << offset;
        ASSERT_EQ(s1.s1, s2.s1) << offset;
      }
  }
}

template <class T, class Fill, class Draw>
void compare_layout(Fill fill, Draw draw, const char* name) {
  for (hbuff_isa isa : variants()) {
    hbuff_set_isa(isa);
    // Partial last rows, and sizes whose column sweeps stream to memory.
    for (int n : {1, 129, 131072 + 5, (1 << 21) + 3})
      for (int offset : {0, 1, 3}) {
        std::vector<T> got(n + offset);
        xs64ss_state s(21u), r(21u);
        ASSERT_EQ(fill(got.data() + offset, n, &s), vevorez::zodez_success);
        const std::vector<T> want = vvtest::gpu_layout_reference<T>(n, &r, draw);
        for (int i = 0; i < n; ++i)
          ASSERT_EQ(bits(got[offset + i]), bits(want[i])) << name << " n=" << n << " offset=" << offset << " i=" << i;
        ASSERT_EQ(s.s0, r.s0) << name;
        ASSERT_EQ(s.s1, r.s1) << name;
      }
  }
}

TEST_F(FastFill, GpuLayoutSweepsMatchTheStridedLoop) {
  compare_layout<float>(hbuff_randf_like_dbuff, randf, "randf");
  compare_layout<double>(hbuff_rand_like_dbuff, vevorez::random::rand, "rand");
  compare_layout<float>(hbuff_randnf_like_dbuff, randnf, "randnf");
  compare_layout<double>(hbuff_randn_like_dbuff, randn, "randn");
  compare_layout<int>([](int* b, int n, xs64ss_state* s) { return hbuff_randint_like_dbuff(b, n, -3, 9, s); },
                      [](xs64ss_state* s) { return randint(-3, 9, s); }, "randint(-3, 9)");
  compare_layout<int>([](int* b, int n, xs64ss_state* s) { return hbuff_randint_like_dbuff(b, n, 0, 1 << 20, s); },
                      [](xs64ss_state* s) { return randint(0, 1 << 20, s); }, "randint(0, 2^20)");
}

TEST_F(FastFill, IntegerDrawsMatchForEveryKindOfWidth) {
  struct range {
    int a, b;
  };
  const range ranges[] = {{0, 10},    {-5, 5},        {10, 5},      {3, 3},       {0, 1},     {0, 2}, {7, 65535 + 7},
                          {0, 65536}, {-100, 100000}, {0, 1 << 30}, {1000, 1001}, {0, 65535}, {0, 3}, {0, 40000}};
  std::mt19937 gen(7);
  for (hbuff_isa isa : variants()) {
    hbuff_set_isa(isa);
    for (const range r : ranges) {
      for (int64_t n : {int64_t(16384), int64_t(16 * 16 * 67 + 9), int64_t(100001)}) {
        const xs64ss_state start(static_cast<uint32_t>(gen()), static_cast<uint32_t>(gen()));
        std::vector<int> a(n), b(n);
        xs64ss_state sa = start, sb = start;
        rand_threadfunc2<int>(0, 1, randint, a.data(), n, r.a, r.b, &sa);
        rand_threadfunc2<int>(0, 1, generic_randint, b.data(), n, r.a, r.b, &sb);
        ASSERT_EQ(a, b) << r.a << ".." << r.b << " n=" << n << " isa=" << int(isa);
        ASSERT_EQ(sa.s0, sb.s0);
        ASSERT_EQ(sa.s1, sb.s1);
      }
    }
  }
}

// The fills' integer element takes the remainder by a multiplication; it must be randint_of's
// for every width and every 16-bit value: all values for widths of every shape, and for every
// width the values where a quotient changes.
TEST(DrawKinds, RandintElementEqualsRandintOfForEveryWidth) {
  auto expect_same = [](int a, int b, uint32_t v) {
    const uint32_t u = v << 1;  // randint uses bits 1..16 of the raw output
    ASSERT_EQ(detail::draw_randint(a, b)(u, u), randint_of(a, b, u)) << a << ".." << b << " v=" << v;
  };
  for (int w : {0, 1, 2, 3, 5, 7, 10, 255, 256, 1000, 32768, 32769, 40000, 65534, 65535, 65536, 65537, 1 << 30})
    for (uint32_t v = 0; v < 65536; ++v) {
      expect_same(0, w, v);
      expect_same(17, 17 - w, v);  // b < a: the remainder of the magnitude
    }
  for (int w = 2; w < 65536; ++w) {
    const uint32_t top = 65535u / w * w;
    for (uint32_t v : {0u, 1u, uint32_t(w - 1), uint32_t(w), top - 1, top, 65534u, 65535u})
      if (v < 65536u) expect_same(-3, w - 3, v);
  }
  // Ranges that end near INT_MAX or wrap past it give their values without overflowing.
  expect_same(INT32_MAX - 1, INT32_MIN + 1, 2);  // width 3 (wrapped): INT32_MAX - 1 + 2 wraps
  expect_same(INT32_MAX - 9, INT32_MAX, 8);
  EXPECT_EQ(randint_of(INT32_MAX - 1, INT32_MIN + 1, 2u << 1), INT32_MIN);
}

TEST_F(FastFill, MultiWorkerEntryPointsMatchAGenericExecutor) {
  // Around the planner's thresholds and with remainders in the last worker's slice.
  for (hbuff_isa isa : variants()) {
    hbuff_set_isa(isa);
    for (int n : {2047, 2048, 2049, 8191, 65536 + 5, 1 << 21}) {
      std::vector<float> a(n), b(n);
      xs64ss_state sa(3u), sb(3u);
      hbuff_randf(a.data(), n, &sa);
      hbuff_rand_threadedexec<float>(rand_threadfunc1<float>, generic_randf, b.data(), n, &sb);
      ASSERT_EQ(a, b) << n;
      ASSERT_EQ(sa.s0, sb.s0);
      std::vector<int> c(n), d(n);
      hbuff_randint(c.data(), n, 0, 10, &sa);
      hbuff_rand_threadedexec2<int>(rand_threadfunc2<int>, generic_randint, d.data(), n, 0, 10, &sb);
      ASSERT_EQ(c, d) << n;
      ASSERT_EQ(sa.s1, sb.s1);
    }
  }
}

// ---- Known answers on every variant the processor runs ----------------------------------------

// One test per instruction set, so that the test log lists which ran and which were skipped:
// the fills of tests/data/fill_known_answers.txt, computed from the generator's formulas alone,
// at a few buffer offsets (the vector lanes' alignment heads).
class FillKnownAnswers : public ::testing::TestWithParam<hbuff_isa> {
 protected:
  void TearDown() override { hbuff_set_isa(hbuff_isa::automatic); }
};

// The file beside the draws' known answers.
std::string fill_known_answers_path() {
  const std::string draws = VV_KNOWN_ANSWERS;
  return draws.substr(0, draws.rfind('/') + 1) + "fill_known_answers.txt";
}

template <class T>
uint64_t fnv1a64(const T* v, int64_t n) {
  uint64_t h = 0xCBF29CE484222325ull;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(v);
  for (size_t i = 0; i < size_t(n) * sizeof(T); ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

struct fill_answer {
  std::string line, kind;
  uint32_t seed = 0;
  int a = 0, b = 0;
  int64_t n = 0;
  uint64_t hash = 0;
  uint32_t s0 = 0, s1 = 0;
};

std::vector<fill_answer> read_fill_answers() {
  std::ifstream in(fill_known_answers_path());
  std::vector<fill_answer> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    fill_answer r;
    r.line = line;
    std::istringstream words(line);
    std::string colon;
    words >> r.kind >> r.seed;
    if (r.kind == "randint") words >> r.a >> r.b;
    words >> r.n >> colon >> std::hex >> r.hash >> r.s0 >> r.s1;
    if (!words || colon != ":") r.kind = "unreadable";
    rows.push_back(r);
  }
  return rows;
}

// The hash of the one-worker fill of the row's kind at buffer offset `offset`, its state after.
uint64_t fill_hash(const fill_answer& r, int offset, xs64ss_state* s) {
  auto hash_of = [&](auto* buffer, auto fill) {
    std::vector<std::remove_pointer_t<decltype(buffer)>> v(static_cast<size_t>(r.n + offset));
    fill(v.data() + offset);
    return fnv1a64(v.data() + offset, r.n);
  };
  if (r.kind == "randf")
    return hash_of(static_cast<float*>(nullptr), [&](float* b) { rand_threadfunc1<float>(0, 1, randf, b, r.n, s); });
  if (r.kind == "rand")
    return hash_of(static_cast<double*>(nullptr),
                   [&](double* b) { rand_threadfunc1<double>(0, 1, vevorez::random::rand, b, r.n, s); });
  return hash_of(static_cast<int*>(nullptr),
                 [&](int* b) { rand_threadfunc2<int>(0, 1, randint, b, r.n, r.a, r.b, s); });
}

TEST_P(FillKnownAnswers, LongFillsOfTheOneStepKindsGiveTheFormulasNumbers) {
  if (!hbuff_isa_available(GetParam())) GTEST_SKIP() << "this processor cannot run these lanes";
  hbuff_set_isa(GetParam());
  const std::vector<fill_answer> rows = read_fill_answers();
  ASSERT_FALSE(rows.empty()) << "no known answer in " << fill_known_answers_path();
  for (const fill_answer& r : rows) {
    ASSERT_TRUE(r.kind == "randf" || r.kind == "rand" || r.kind == "randint") << r.line;
    for (int offset : {0, 1, 3}) {
      xs64ss_state s(r.seed);
      EXPECT_EQ(fill_hash(r, offset, &s), r.hash) << r.line << " offset " << offset;
      EXPECT_EQ(s, xs64ss_state(r.s0, r.s1)) << r.line << " offset " << offset;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, FillKnownAnswers,
                         ::testing::Values(hbuff_isa::portable, hbuff_isa::avx2, hbuff_isa::avx512),
                         [](const ::testing::TestParamInfo<hbuff_isa>& i) {
                           return vevorez::random::isa_name(i.param);
                         });

}  // namespace
