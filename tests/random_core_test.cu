// Seed mixers, the xoroshiro generators and the draw API, on the host and in a kernel.
#include <cmath>
#include <random>
#include <vector>

#include "test_support.hpp"

namespace {

using namespace vevorez::random;
using namespace vevorez::random::xoroshiro;
using vvtest::bits;

// Runs first in this program: the global state holds the seed-0 expansion at start-up.
TEST(DrawApi, StartUpStateIsTheSeedZeroStream) {
  EXPECT_EQ(global_randstate.s0, 0xD9C0799Cu);
  EXPECT_EQ(global_randstate.s1, 0xAF362E10u);
  EXPECT_EQ(xs64ss_globalstate.s0, 0u);
  EXPECT_EQ(xs64ss_globalstate.s1, 0u);
  EXPECT_EQ(xs128pp_globalstate.s0, 0u);
  EXPECT_EQ(xs128pp_globalstate.s1, 0u);
  EXPECT_EQ(randui32(nullptr), 0xFEBA98C6u);
  EXPECT_EQ(randui32(nullptr), 0x37DCE4CFu);
}

TEST(SplitMix, KnownValues) {
  uint32_t c32 = 0;
  EXPECT_EQ(splitmix32_next(&c32), 0x64625032u);
  EXPECT_EQ(c32, 0x9E3779B9u);
  uint64_t c64 = 0;
  EXPECT_EQ(splitmix64_nextint(&c64), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(c64, 0x9E3779B97F4A7C15ull);
  c64 = 5;
  splitmix64_next(&c64);
  EXPECT_EQ(c64, 5 + 0x9E3779B97F4A7C15ull);
}

struct seed_case {
  uint32_t seed, s0, s1;
};

TEST(Xs64ss, SeedExpansion) {
  const seed_case cases[] = {{0, 0xD9C0799C, 0xAF362E10}, {1, 0x14E498F0, 0xD20EA1FD}, {2, 0xAAC14680, 0xF8100972}};
  for (const auto& c : cases) {
    const xs64ss_state s(c.seed);
    EXPECT_EQ(s.s0, c.s0) << c.seed;
    EXPECT_EQ(s.s1, c.s1) << c.seed;
  }
  const xs64ss_state d;
  EXPECT_EQ(d.s0, 0u);
  EXPECT_EQ(d.s1, 0u);
  const xs64ss_state w(7u, 9u);
  EXPECT_EQ(w.s0, 7u);
  EXPECT_EQ(w.s1, 9u);
}

TEST(Xs64ss, KnownStreams) {
  xs64ss_state s(0u);
  for (uint32_t expected : {0xFEBA98C6u, 0x37DCE4CFu, 0x80225FD8u, 0x7EB80433u}) EXPECT_EQ(xs64ss_next(&s), expected);

  xs64ss_state t(1u, 0u);
  EXPECT_EQ(xs64ss_next(&t), 0xE2AC153Fu);
  EXPECT_EQ(t.s0, 0x04000201u);
  EXPECT_EQ(t.s1, 0x00002000u);
  EXPECT_EQ(xs64ss_next(&t), 0xBAD5D57Bu);
  EXPECT_EQ(xs64ss_next(&t), 0x5428BC26u);
  EXPECT_EQ(t.s0, 0x08144209u);
  EXPECT_EQ(t.s1, 0x80112082u);

  xs64ss_state z;
  EXPECT_EQ(xs64ss_next(&z), 0u);
  EXPECT_EQ(z.s0, 0u);
  EXPECT_EQ(z.s1, 0u);
}

TEST(Xs64ss, SeedingSetsOnlyItsGlobal) {
  const xs64ss_state before = global_randstate;
  xs64ss_seed(2);
  EXPECT_EQ(xs64ss_globalstate.s0, 0xAAC14680u);
  EXPECT_EQ(xs64ss_globalstate.s1, 0xF8100972u);
  EXPECT_EQ(global_randstate.s0, before.s0);
  EXPECT_EQ(global_randstate.s1, before.s1);
}

TEST(Xs128pp, KnownValues) {
  xs128pp_state s(uint64_t(0));
  EXPECT_EQ(s.s0, 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(s.s1, 0x06C45D188009454Full);
  EXPECT_EQ(xs128pp_next(&s), 0x753CFB8321C2AB43ull);

  xs128pp_state t(uint64_t(1), uint64_t(2));
  EXPECT_EQ(xs128pp_next(&t), 3u);
  EXPECT_EQ(xs128pp_next(&t), 0x6001030003ull);

  xs128pp_state j(uint64_t(1), uint64_t(2));
  xs128pp_jump(&j);
  EXPECT_EQ(j.s0, 0x66FBD4BE1DF0A7B5ull);
  EXPECT_EQ(j.s1, 0x830C3DDBB4AA3172ull);

  xs128pp_state z;
  EXPECT_EQ(xs128pp_next(&z), 0u);
  xs128pp_jump(&z);
  EXPECT_EQ(z.s0, 0u);
  EXPECT_EQ(z.s1, 0u);

  EXPECT_EQ(xs128pp_rotl(0x8000000000000001ull, 0), 0x8000000000000001ull);
  EXPECT_EQ(xs128pp_rotl(0x8000000000000001ull, 1), 0x3ull);
  EXPECT_EQ(xs128pp_rotl(1, 63), 0x8000000000000000ull);

  xs128pp_seed(0);
  EXPECT_EQ(xs128pp_globalstate.s0, 0x6E789E6AA1B965F4ull);
}

TEST(Xs64ss, JumpEqualsSingleSteps) {
  std::mt19937 gen(11);
  for (uint64_t k : {0ull, 1ull, 2ull, 63ull, 64ull, 65ull, 1000ull, (1ull << 20) + 7}) {
    for (int trial = 0; trial < 3; ++trial) {
      const xs64ss_state start(static_cast<uint32_t>(gen()), static_cast<uint32_t>(gen()));
      xs64ss_state jumped = start, stepped = start;
      xs64ss_jump(&jumped, k);
      for (uint64_t i = 0; i < k; ++i) xs64ss_next(&stepped);
      EXPECT_EQ(jumped.s0, stepped.s0) << k;
      EXPECT_EQ(jumped.s1, stepped.s1) << k;
    }
  }
  // Jumps compose, and the period is 2^64 - 1.
  xs64ss_state a(5u), b(5u);
  xs64ss_jump(&a, 123456789012345ull);
  xs64ss_jump(&a, 987654321ull);
  xs64ss_jump(&b, 123456789012345ull + 987654321ull);
  EXPECT_EQ(a.s0, b.s0);
  EXPECT_EQ(a.s1, b.s1);
  xs64ss_state c(9u), d(9u);
  xs64ss_jump(&c, ~0ull);  // 2^64 - 1 steps: back to the start
  EXPECT_EQ(c.s0, d.s0);
  EXPECT_EQ(c.s1, d.s1);
  xs64ss_state z;
  xs64ss_jump(&z, 12345);
  EXPECT_EQ(z.s0, 0u);
  // One polynomial serves many jumps of the same length.
  const uint64_t p = xs64ss_jump_polynomial(777);
  xs64ss_state e(4u), f(4u);
  for (int i = 0; i < 5; ++i) {
    xs64ss_jump_by(&e, p);
    xs64ss_jump(&f, 777);
    EXPECT_EQ(e.s0, f.s0);
    EXPECT_EQ(e.s1, f.s1);
  }
  EXPECT_EQ(xs64ss_jump_polynomial(0), 1u);
  EXPECT_EQ(xs64ss_jump_polynomial(5), 32u);  // x^5, below the polynomial's degree
}

// A state whose next xs64ss output is u: invert result = rotl(s0 * M, 5) * 5 modulo 2^32.
uint32_t inverse_mod_2_32(uint32_t a) {
  uint32_t x = a;  // Newton iteration; a is odd
  for (int i = 0; i < 5; ++i) x *= 2u - a * x;
  return x;
}
xs64ss_state state_for_output(uint32_t u) {
  const uint32_t r = u * inverse_mod_2_32(5u);
  const uint32_t unrotated = (r >> 5) | (r << 27);
  return xs64ss_state(unrotated * inverse_mod_2_32(0x9E3779BBu), 0x12345u);
}

TEST(DrawApi, StateForOutputHelperIsExact) {
  for (uint32_t u : {0u, 1u, 0xFFFFFF80u, 0xFFFFFF7Fu, 0xFFFFFFFFu, 0x80000000u}) {
    xs64ss_state s = state_for_output(u);
    EXPECT_EQ(xs64ss_next(&s), u);
  }
}

TEST(DrawApi, SeededStreams) {
  rand_seed(1);
  for (uint32_t expected : {3308818989u, 2919225448u, 1885241192u, 3139914966u, 3594440599u, 2067271137u, 763742545u,
                            1994272829u, 276568264u, 444967413u})
    EXPECT_EQ(randui32(nullptr), expected);
  rand_seed(1);
  for (float expected : {0.770f, 0.680f, 0.439f}) EXPECT_NEAR(randf(nullptr), expected, 0.0005f);
  rand_seed(0);
  for (double expected : {0.995, 0.218, 0.501}) EXPECT_NEAR(rand(nullptr), expected, 0.0005);
}

TEST(DrawApi, RandintFromSeedZero) {
  xs64ss_state s(0u);
  for (int expected : {5, 7, 8, 7, 8, 9, 6, 6, 2, 8}) EXPECT_EQ(randint(0, 10, &s), expected);
}

struct randint_case {
  uint32_t draw;
  int a, b, expected;
};

TEST(DrawApi, RandintUsesSixteenBitsAboveTheLowest) {
  const randint_case cases[] = {
      {0x00000000u, 0, 10, 0},         {0x00000001u, 0, 10, 0},           {0x00000002u, 0, 10, 1},
      {0x0001FFFEu, 0, 65536, 65535},  {0x0001FFFFu, 0, 1 << 30, 65535},  {0xFFFE0000u, 3, 100000, 3},
      {0x00000014u, 0, 10, 0},         {0x00000016u, 0, 10, 1},           {0x00000002u, 10, 5, 11},
      {0x0000000Au, 10, 5, 10},        {0x00000008u, -20, -10, -16},      {0x12345678u, 7, 7, 7},
      {0x12345678u, 7, 8, 7},
  };
  for (const auto& c : cases) {
    xs64ss_state s = state_for_output(c.draw);
    EXPECT_EQ(randint(c.a, c.b, &s), c.expected) << std::hex << c.draw;
  }
  for (uint32_t u = 0; u < 4000; ++u) {  // b < a: width -5, results 10 ... 14
    xs64ss_state s = state_for_output(u * 0x9E3779B9u);
    const int r = randint(10, 5, &s);
    EXPECT_GE(r, 10);
    EXPECT_LE(r, 14);
  }
}

TEST(DrawApi, UniformEdges) {
  struct f_case {
    uint32_t draw;
    float expected;
  };
  const f_case fcases[] = {{0u, 0.0f}, {0xFFFFFF80u, 1.0f}, {0xFFFFFFFFu, 1.0f}, {0xFFFFFF7Fu, 0.99999994f},
                           {0x80000000u, 0.5f}, {1u, 2.3283064365386963e-10f}};
  for (const auto& c : fcases) {
    xs64ss_state s = state_for_output(c.draw);
    EXPECT_EQ(bits(randf(&s)), bits(c.expected)) << std::hex << c.draw;
  }
  xs64ss_state s = state_for_output(0xFFFFFFFFu);
  EXPECT_EQ(rand(&s), 1.0 - std::ldexp(1.0, -32));
  s = state_for_output(0u);
  EXPECT_EQ(rand(&s), 0.0);
  s = state_for_output(0x80000001u);
  EXPECT_EQ(rand(&s), 0.5 + std::ldexp(1.0, -32));
}

TEST(DrawApi, BoxMullerEdges) {
  xs64ss_state s = state_for_output(0xFFFFFF80u);  // u1 = 1.0f
  EXPECT_EQ(std::fabs(randnf(&s)), 0.0f);
  s = state_for_output(0u);  // u1 = 0
  EXPECT_TRUE(std::isinf(randnf(&s)));
  s = state_for_output(0u);
  EXPECT_TRUE(std::isinf(randn(&s)));
}

TEST(DrawApi, DrawCostsAndStateAdvance) {
  const xs64ss_state start(12345u);
  struct cost_case {
    const char* name;
    void (*draw)(xs64ss_state*);
    int steps;
  };
  const cost_case cases[] = {
      {"rand_next", [](xs64ss_state* s) { rand_next(s); }, 1},
      {"randui32", [](xs64ss_state* s) { randui32(s); }, 1},
      {"randint", [](xs64ss_state* s) { randint(0, 10, s); }, 1},
      {"randf", [](xs64ss_state* s) { randf(s); }, 1},
      {"rand", [](xs64ss_state* s) { rand(s); }, 1},
      {"randnf", [](xs64ss_state* s) { randnf(s); }, 2},
      {"randn", [](xs64ss_state* s) { randn(s); }, 2},
  };
  for (const auto& c : cases) {
    xs64ss_state a = start, b = start;
    c.draw(&a);
    for (int i = 0; i < c.steps; ++i) xs64ss_next(&b);
    EXPECT_EQ(a.s0, b.s0) << c.name;
    EXPECT_EQ(a.s1, b.s1) << c.name;
  }
}

TEST(DrawApi, StateIncrement) {
  xs64ss_state a(99u), b(99u);
  rand_state_increment(0, &a);
  rand_next(&b);
  EXPECT_EQ(a.s0, b.s0);
  EXPECT_EQ(a.s1, b.s1);

  xs64ss_state c(0u, 5u), d(0xFFFFFFFFu, 5u);
  rand_state_increment(-1, &c);
  xs64ss_next(&d);
  EXPECT_EQ(c.s0, d.s0);
  EXPECT_EQ(c.s1, d.s1);

  xs64ss_state e(10u, 3u), f(17u, 3u);
  rand_state_increment(7, &e);
  xs64ss_next(&f);
  EXPECT_EQ(e.s0, f.s0);
}

TEST(DrawApi, NullPointerIsTheGlobalState) {
  struct null_case {
    const char* name;
    void (*call)(xs64ss_state*);
  };
  static uint64_t sink;
  const null_case cases[] = {
      {"randui32", [](xs64ss_state* s) { sink = randui32(s); }},
      {"randint", [](xs64ss_state* s) { sink = uint64_t(randint(-3, 40, s)); }},
      {"randf", [](xs64ss_state* s) { sink = bits(randf(s)); }},
      {"rand", [](xs64ss_state* s) { sink = bits(rand(s)); }},
      {"randnf", [](xs64ss_state* s) { sink = bits(randnf(s)); }},
      {"randn", [](xs64ss_state* s) { sink = bits(randn(s)); }},
      {"rand_next", [](xs64ss_state* s) { rand_next(s); sink = 0; }},
      {"rand_state_increment", [](xs64ss_state* s) { rand_state_increment(5, s); sink = 0; }},
  };
  for (const auto& c : cases) {
    rand_seed(77);
    c.call(nullptr);
    const uint64_t via_null = sink;
    const xs64ss_state after_null = global_randstate;
    rand_seed(77);
    c.call(&global_randstate);
    EXPECT_EQ(sink, via_null) << c.name;
    EXPECT_EQ(global_randstate.s0, after_null.s0) << c.name;
    EXPECT_EQ(global_randstate.s1, after_null.s1) << c.name;
  }
}

// ---- Host and device give the same numbers ----------------------------------------------------

struct draw_record {
  uint32_t sm32, ui32[4], jumped[2];
  uint64_t sm64, x128[2], jump[2];
  int ri;
  float rf, rnf;
  double rd, rnd;
};

VV_HD void record_draws(int t, draw_record* r) {
  uint32_t c32 = static_cast<uint32_t>(t) * 2654435761u;
  r->sm32 = splitmix32_next(&c32);
  uint64_t c64 = static_cast<uint64_t>(t) * 0x9E3779B97F4A7C15ull;
  r->sm64 = splitmix64_nextint(&c64);
  xs64ss_state s(static_cast<uint32_t>(t));
  for (int i = 0; i < 4; ++i) r->ui32[i] = randui32(&s);
  rand_state_increment(t, &s);
  xs64ss_state j = s;
  xs64ss_jump(&j, static_cast<uint64_t>(t) * 1000003u + 7u);
  r->jumped[0] = j.s0;
  r->jumped[1] = j.s1;
  r->ri = randint(-7, 1000, &s);
  r->rf = randf(&s);
  r->rd = rand(&s);
  r->rnf = randnf(&s);
  r->rnd = randn(&s);
  xs128pp_state x(static_cast<uint64_t>(t));
  r->x128[0] = xs128pp_next(&x);
  r->x128[1] = xs128pp_next(&x);
  xs128pp_jump(&x);
  r->jump[0] = x.s0;
  r->jump[1] = x.s1;
}

__global__ void record_draws_kf(draw_record* out, int n) {
  const int t = blockIdx.x * blockDim.x + threadIdx.x;
  if (t < n) record_draws(t, &out[t]);
}

class DeviceDraws : public vvtest::DeviceTest {};

TEST_F(DeviceDraws, KernelMatchesHostBitForBit) {
  const int n = 1000;
  vvtest::device_buffer<draw_record> d(n);
  VV_LAUNCH(record_draws_kf, (n + 127) / 128, 128)(d.ptr, n);
  cudaDeviceSynchronize();
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  std::vector<draw_record> dev(n);
  d.to_host(dev.data());
  for (int t = 0; t < n; ++t) {
    draw_record h{};
    record_draws(t, &h);
    const draw_record& g = dev[t];
    ASSERT_EQ(g.sm32, h.sm32) << t;
    ASSERT_EQ(g.sm64, h.sm64) << t;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(g.ui32[i], h.ui32[i]) << t;
    ASSERT_EQ(g.ri, h.ri) << t;
    ASSERT_EQ(g.jumped[0], h.jumped[0]) << t;
    ASSERT_EQ(g.jumped[1], h.jumped[1]) << t;
    ASSERT_EQ(bits(g.rf), bits(h.rf)) << t;  // uniform draws are bit-identical
    ASSERT_EQ(bits(g.rd), bits(h.rd)) << t;
    ASSERT_EQ(g.x128[0], h.x128[0]) << t;
    ASSERT_EQ(g.x128[1], h.x128[1]) << t;
    ASSERT_EQ(g.jump[0], h.jump[0]) << t;
    ASSERT_EQ(g.jump[1], h.jump[1]) << t;
    // Normal deviates use each processor's own log, cos and sqrt: last bits may differ.
    ASSERT_NEAR(g.rnf, h.rnf, 1e-5f * std::fmax(1.0f, std::fabs(h.rnf))) << t;
    ASSERT_NEAR(g.rnd, h.rnd, 1e-12 * std::fmax(1.0, std::fabs(h.rnd))) << t;
  }
}

}  // namespace
