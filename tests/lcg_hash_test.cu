// The LCG generators and the coordinate hashes, on the host and in a kernel.
#include <cmath>
#include <random>
#include <vector>

#include "host_device.hpp"
#include "test_support.hpp"

namespace {

using namespace vevorez::random::lcg;
using namespace vevorez::random::fhash;
using vvtest::bits;

// The seed chains' known words, checked in a host loop and in a kernel. (The hashes' known bits
// stay host-only: a GPU may fuse their multiply-adds, which changes every later bit.)
struct chain_answer {
  bool wide;   // dpr64 (long seeds) rather than dpr32
  long start;  // the seed before the first step
  long want[5];
};
constexpr chain_answer kChains[] = {
    {false, 1, {25138, 95022995, 54337828, 90382309, 439272662}},
    {true, 0, {1L, 1201634L, 814057203L, 2017707070L, 1879451L}},
};

struct chain_record {
  long got[5];
};

struct chain_case {
  chain_answer rows[2];
  VV_HD void operator()(int t, chain_record* r) const {
    if (rows[t].wide) {
      long s = rows[t].start;
      for (long& g : r->got) {
        dpr64_nextseed(&s);
        g = s;
      }
    } else {
      int s = static_cast<int>(rows[t].start);
      for (long& g : r->got) {
        dpr32_nextseed(&s);
        g = s;
      }
    }
  }
};

class KnownChains : public vvtest::DeviceTest {};

TEST_F(KnownChains, HostLoopAndKernelStepThePublishedSeeds) {
  const chain_case c{{kChains[0], kChains[1]}};
  vvtest::check_host_and_device<chain_record>(c, 2, [](int t, const chain_record& r, bool) {
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(r.got[i], kChains[t].want[i]) << (kChains[t].wide ? "dpr64" : "dpr32") << " " << i;
  });
}

TEST(Lcg32, NullSeed) {
  dpr32_nextseed(nullptr);  // nothing happens
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dpr32_randf(nullptr), 25138.0f * std::ldexp(1.0f, -29));
  const float n = dpr32_randnf(nullptr);
  EXPECT_EQ(bits(dpr32_randnf(nullptr)), bits(n));
}

TEST(Lcg32, StepEqualsTheUnsignedFormulaForRandomSeeds) {
  // The full-period claim rests on the step being (s * 25137 + 1) mod 2^29 over all of [0, 2^29);
  // check that identity, wrap-around included, over many seeds and negative ones too.
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> any(INT32_MIN, INT32_MAX);
  for (int i = 0; i < 200000; ++i) {
    const int seed = i < 100 ? i - 50 : any(gen);
    int s = seed;
    dpr32_nextseed(&s);
    const uint32_t expected = (static_cast<uint32_t>(seed) * 25137u + 1u) % 536870912u;
    ASSERT_EQ(s, static_cast<int>(expected)) << seed;
    ASSERT_GE(s, 0);
    ASSERT_LT(s, dpr32_mod);
    // Truncating remainder lifted by the modulus, computed in 64 bits without overflow.
    const int32_t wrapped = static_cast<int32_t>(static_cast<uint32_t>(seed) * 25137u + 1u);
    int64_t r = static_cast<int64_t>(wrapped) % 536870912;
    if (r < 0) r += 536870912;
    ASSERT_EQ(s, r);
  }
}

TEST(Lcg32, UniformEdges) {
  // A new seed of 536870896 or more rounds to 1.0f; a new seed of 0 gives 0.
  struct edge {
    int new_seed;
    float expected;
  };
  for (const edge e : {edge{536870896, 1.0f}, edge{536870911, 1.0f}, edge{0, 0.0f}, edge{268435456, 0.5f}}) {
    // The seed whose successor is new_seed: invert s -> s * 25137 + 1 modulo 2^29.
    uint32_t inv = 25137u;
    for (int i = 0; i < 5; ++i) inv *= 2u - 25137u * inv;
    int s = static_cast<int>(((static_cast<uint32_t>(e.new_seed) - 1u) * inv) & (536870912u - 1u));
    EXPECT_EQ(dpr32_randf(&s), e.expected) << e.new_seed;
    EXPECT_EQ(s, e.new_seed);
  }
  EXPECT_LT(536870895.0f * std::ldexp(1.0f, -29), 1.0f);
}

TEST(Lcg32, NormalEdges) {
  uint32_t inv = 25137u;
  for (int i = 0; i < 5; ++i) inv *= 2u - 25137u * inv;
  auto predecessor = [&](int next) { return static_cast<int>(((uint32_t(next) - 1u) * inv) & (536870912u - 1u)); };
  int s = predecessor(0);  // first uniform 0
  EXPECT_TRUE(std::isinf(dpr32_randnf(&s)));
  s = predecessor(536870911);  // first uniform exactly 1
  EXPECT_EQ(std::fabs(dpr32_randnf(&s)), 0.0f);
  int a = 77, b = 77;
  dpr32_randnf(&a);
  dpr32_nextseed(&b);
  dpr32_nextseed(&b);
  EXPECT_EQ(a, b);  // two steps per normal draw
}

TEST(Lcg64, NullSeedAndEdges) {
  EXPECT_EQ(dpr64_randd(nullptr), 1.0 / 4294967294.0);
  EXPECT_EQ(dpr64_randf(nullptr), std::ldexp(1.0f, -32));
  dpr64_nextseed(nullptr);
  long neg = -5;
  dpr64_nextseed(&neg);
  EXPECT_GE(neg, 0);
  EXPECT_LT(neg, random_dpr64_mod);
  int neg32 = -123456789;
  dpr32_nextseed(&neg32);
  EXPECT_GE(neg32, 0);
  // 1.0 exactly for the largest seed, from dpr64_randd and (by rounding) dpr64_randf.
  long top = 4294967294L;
  long r = top;
  // find the predecessor of top by brute force over the inverse: seed p with p*1201633+1 = top.
  // 1201633 is invertible modulo 2^32 - 1; use the extended Euclid.
  long long a = 1201633, m = 4294967295LL, x0 = 0, x1 = 1, mm = m;
  while (a > 1) {
    const long long q = a / mm;
    long long t = mm;
    mm = a % mm;
    a = t;
    t = x0;
    x0 = x1 - q * x0;
    x1 = t;
  }
  if (x1 < 0) x1 += m;
  const long p = static_cast<long>((static_cast<__int128>(top - 1) * x1) % m);
  r = p;
  EXPECT_EQ(dpr64_randd(&r), 1.0);
  EXPECT_EQ(r, top);
  r = p;
  EXPECT_EQ(dpr64_randf(&r), 1.0f);
  const long p2 = static_cast<long>((static_cast<__int128>(4294967168L - 1) * x1) % m);
  r = p2;
  EXPECT_EQ(dpr64_randf(&r), 1.0f);
  test_dprg32();
  test_dprg64();
}

struct hash_case {
  float x;
  uint32_t expected_bits;
};

TEST(Fhash, KnownHostValues) {
  const hash_case cases[] = {{0.0f, 0x3F24A8C1u}, {1.0f, 0x3F553261u}, {-1.0f, 0x3F553261u}, {0.5f, 0x3F4EA4A9u}};
  for (const auto& c : cases) EXPECT_EQ(bits(fhash1d_su(c.x)), c.expected_bits) << c.x;
  EXPECT_TRUE(std::isnan(fhash1d_su(vevorez::finf)));
  EXPECT_TRUE(std::isnan(fhash1d_su(-vevorez::finf)));
  EXPECT_TRUE(std::isnan(fhash1d_su(vevorez::fnan)));
  EXPECT_TRUE(std::isnan(fhash3d_su(1.0f, vevorez::fnan, 2.0f)));
}

TEST(Fhash, RangeAndComposition) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> coord(-1e5f, 1e5f);
  for (int i = 0; i < 20000; ++i) {
    const float x = coord(gen), y = coord(gen), z = coord(gen), w = coord(gen);
    const float h1 = fhash1d_su(x), h3 = fhash3d_su(x, y, z), h4 = fhash4d_su(x, y, z, w);
    ASSERT_TRUE(h1 >= 0.0f && h1 < 1.0f) << x;
    ASSERT_TRUE(h3 >= 0.0f && h3 < 1.0f);
    ASSERT_TRUE(h4 >= 0.0f && h4 < 1.0f);
  }
  // Coordinates are taken last-first.
  const float z = 3.0f, y = -2.0f, x = 7.5f;
  float h = fhash1d_su(z);
  h = fhash1d_su((1000.0f * h) * h + y);
  EXPECT_EQ(bits(fhash3d_su(x, y, z)), bits(fhash1d_su((1000.0f * h) * h + x)));
  EXPECT_EQ(bits(fhash4d_su(x, y, z, 9.0f)), bits(fhash4d_su(x, y, z, 9.0f)));
  EXPECT_NE(fhash3d_su(x, y, z), fhash3d_su(z, y, x));
}

struct lcg_record {
  int s32[3];
  float u32, n32;
  long s64[2];
  double d64;
  float f64, h1, h3, h4;
};

VV_HD void record(int t, lcg_record* r) {
  int s = t * 7919 + 1;
  for (int i = 0; i < 3; ++i) {
    dpr32_nextseed(&s);
    r->s32[i] = s;
  }
  r->u32 = dpr32_randf(&s);
  r->n32 = dpr32_randnf(&s);
  long l = static_cast<long>(t) * 104729 + 3;
  dpr64_nextseed(&l);
  r->s64[0] = l;
  dpr64_nextseed(&l);
  r->s64[1] = l;
  r->d64 = dpr64_randd(&l);
  r->f64 = dpr64_randf(&l);
  const float x = static_cast<float>(t) * 0.37f - 50.0f;
  r->h1 = fhash1d_su(x);
  r->h3 = fhash3d_su(x, x * 2.0f, -x);
  r->h4 = fhash4d_su(x, 1.0f, 2.0f, x);
}

class DeviceLcg : public vvtest::DeviceTest {};

TEST_F(DeviceLcg, KernelMatchesHost) {
  using vvtest::close;
  using vvtest::same_bits;
  vvtest::run_and_compare<lcg_record>(vvtest::case_of<lcg_record, record>{}, 512,
                                      [](const lcg_record& h, const lcg_record& g) {
                                        for (int i = 0; i < 3; ++i) ASSERT_TRUE(same_bits(h.s32[i], g.s32[i]));
                                        ASSERT_TRUE(same_bits(h.s64[0], g.s64[0]));
                                        ASSERT_TRUE(same_bits(h.s64[1], g.s64[1]));
                                        ASSERT_TRUE(same_bits(h.u32, g.u32));  // conversions and one exact scaling
                                        ASSERT_TRUE(same_bits(h.d64, g.d64));
                                        ASSERT_TRUE(same_bits(h.f64, g.f64));
                                        ASSERT_TRUE(close(h.n32, g.n32));
                                        // A GPU may fuse the hash's multiply-adds, and one bit early on changes the
                                        // hash entirely; only the range is common ground. The host backend runs the
                                        // very same code, unless it contracts kernels as nvcc does.
                                        for (float v : {g.h1, g.h3, g.h4}) ASSERT_TRUE(v >= 0.0f && v < 1.0f);
#if VV_BACKEND_HOSTGPU && !defined(HOSTGPU_CONTRACT_KERNELS)
                                        ASSERT_TRUE(same_bits(h.h1, g.h1));
                                        ASSERT_TRUE(same_bits(h.h3, g.h3));
                                        ASSERT_TRUE(same_bits(h.h4, g.h4));
#endif
                                      });
}

}  // namespace
