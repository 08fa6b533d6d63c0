// Seed mixers, the xoroshiro generators and the draw API, on the host and in a kernel.
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host_device.hpp"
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

// ---- Known answers, checked in a host loop and in a kernel -----------------------------------------

// What a generator gives from a starting point: up to four words, each an output or a state word.
enum known_kind : int {
  splitmix32_step,  // in: counter; out: output, counter after
  splitmix64_step,  // in: counter; out: output, counter after
  xs64ss_seeding,   // in: seed; out: s0, s1
  xs64ss_outputs,   // in: s0, s1; out: four outputs
  xs64ss_stepped,   // in: s0, s1; out: first output, s0 and s1 after it, second output
  xs64ss_third,     // in: s0, s1; out: third output, s0 and s1 after it
  xs128pp_seeding,  // in: seed; out: s0, s1, first output
  xs128pp_outputs,  // in: s0, s1; out: two outputs
  xs128pp_jumped,   // in: s0, s1; out: s0, s1 after the jump
};

struct known_answer {
  known_kind kind;
  uint64_t in0, in1;
  uint64_t want[4];
};

constexpr known_answer kKnownAnswers[] = {
    {splitmix32_step, 0, 0, {0x64625032u, 0x9E3779B9u}},
    {splitmix64_step, 0, 0, {0xE220A8397B1DCDAFull, 0x9E3779B97F4A7C15ull}},
    {xs64ss_seeding, 0, 0, {0xD9C0799Cu, 0xAF362E10u}},
    {xs64ss_seeding, 1, 0, {0x14E498F0u, 0xD20EA1FDu}},
    {xs64ss_seeding, 2, 0, {0xAAC14680u, 0xF8100972u}},
    {xs64ss_outputs, 0xD9C0799Cu, 0xAF362E10u, {0xFEBA98C6u, 0x37DCE4CFu, 0x80225FD8u, 0x7EB80433u}},
    {xs64ss_stepped, 1, 0, {0xE2AC153Fu, 0x04000201u, 0x00002000u, 0xBAD5D57Bu}},
    {xs64ss_third, 1, 0, {0x5428BC26u, 0x08144209u, 0x80112082u}},
    {xs64ss_outputs, 0, 0, {0, 0, 0, 0}},  // the all-zero state draws only zeros
    {xs128pp_seeding, 0, 0, {0x6E789E6AA1B965F4ull, 0x06C45D188009454Full, 0x753CFB8321C2AB43ull}},
    {xs128pp_outputs, 1, 2, {3u, 0x6001030003ull}},
    {xs128pp_jumped, 1, 2, {0x66FBD4BE1DF0A7B5ull, 0x830C3DDBB4AA3172ull}},
    {xs128pp_outputs, 0, 0, {0, 0}},
    {xs128pp_jumped, 0, 0, {0, 0}},
};
constexpr int kKnownCount = sizeof kKnownAnswers / sizeof kKnownAnswers[0];

struct known_record {
  uint64_t got[4];
};

// Carries the table by value, so that a kernel can read it.
struct known_case {
  known_answer rows[kKnownCount];
  VV_HD void operator()(int t, known_record* r) const {
    const known_answer& k = rows[t];
    for (uint64_t& g : r->got) g = 0;
    switch (k.kind) {
      case splitmix32_step: {
        uint32_t c = static_cast<uint32_t>(k.in0);
        r->got[0] = splitmix32_next(&c);
        r->got[1] = c;
        break;
      }
      case splitmix64_step: {
        uint64_t c = k.in0;
        r->got[0] = splitmix64_nextint(&c);
        r->got[1] = c;
        break;
      }
      case xs64ss_seeding: {
        const xs64ss_state s(static_cast<uint32_t>(k.in0));
        r->got[0] = s.s0;
        r->got[1] = s.s1;
        break;
      }
      case xs64ss_outputs: {
        xs64ss_state s(static_cast<uint32_t>(k.in0), static_cast<uint32_t>(k.in1));
        for (uint64_t& g : r->got) g = xs64ss_next(&s);
        break;
      }
      case xs64ss_stepped: {
        xs64ss_state s(static_cast<uint32_t>(k.in0), static_cast<uint32_t>(k.in1));
        r->got[0] = xs64ss_next(&s);
        r->got[1] = s.s0;
        r->got[2] = s.s1;
        r->got[3] = xs64ss_next(&s);
        break;
      }
      case xs64ss_third: {
        xs64ss_state s(static_cast<uint32_t>(k.in0), static_cast<uint32_t>(k.in1));
        xs64ss_next(&s);
        xs64ss_next(&s);
        r->got[0] = xs64ss_next(&s);
        r->got[1] = s.s0;
        r->got[2] = s.s1;
        break;
      }
      case xs128pp_seeding: {
        xs128pp_state s(k.in0);
        r->got[0] = s.s0;
        r->got[1] = s.s1;
        r->got[2] = xs128pp_next(&s);
        break;
      }
      case xs128pp_outputs: {
        xs128pp_state s(k.in0, k.in1);
        r->got[0] = xs128pp_next(&s);
        r->got[1] = xs128pp_next(&s);
        break;
      }
      case xs128pp_jumped: {
        xs128pp_state s(k.in0, k.in1);
        xs128pp_jump(&s);
        r->got[0] = s.s0;
        r->got[1] = s.s1;
        break;
      }
    }
  }
};

class KnownAnswers : public vvtest::DeviceTest {};

TEST_F(KnownAnswers, HostLoopAndKernelGiveThePublishedWords) {
  known_case c;
  for (int t = 0; t < kKnownCount; ++t) c.rows[t] = kKnownAnswers[t];
  vvtest::check_host_and_device<known_record>(c, kKnownCount, [](int t, const known_record& r, bool) {
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(r.got[i], kKnownAnswers[t].want[i])
          << "row " << t << " word " << i << std::hex << " got 0x" << r.got[i];
  });
}

TEST(SplitMix, Increments) {
  uint64_t c64 = 5;
  splitmix64_next(&c64);
  EXPECT_EQ(c64, 5 + 0x9E3779B97F4A7C15ull);
}

TEST(Xs64ss, ConstructorForms) {
  const xs64ss_state d;
  EXPECT_EQ(d.s0, 0u);
  EXPECT_EQ(d.s1, 0u);
  const xs64ss_state w(7u, 9u);
  EXPECT_EQ(w.s0, 7u);
  EXPECT_EQ(w.s1, 9u);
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

TEST(Xs128pp, RotationAndSeeding) {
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

// The known answers the Python package's tests check too (tests/data/stream_known_answers.txt):
// the draws one at a time and the stream fills of the same state.
TEST(DrawApi, SharedKnownAnswersOfEveryKind) {
  std::ifstream in(VV_KNOWN_ANSWERS);
  ASSERT_TRUE(in) << VV_KNOWN_ANSWERS;
  int lines = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string kind, colon;
    uint32_t seed = 0;
    int a = 0, b = 0;
    words >> kind >> seed;
    if (kind == "randint") words >> a >> b;
    words >> colon;
    ASSERT_EQ(colon, ":") << line;
    std::vector<std::string> expected;
    for (std::string w; words >> w;) expected.push_back(w);
    ASSERT_EQ(expected.size(), 8u) << line;
    auto hex = [](uint64_t v, int digits) {
      char text[24];
      snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(v));
      return std::string(text);
    };
    std::vector<std::string> drawn, filled;
    xs64ss_state one(seed), all(seed);
    if (kind == "randui32") {
      for (int i = 0; i < 8; ++i) drawn.push_back(hex(randui32(&one), 8));
      filled = drawn;
    } else if (kind == "randf" || kind == "randnf") {
      float buf[8];
      ASSERT_EQ((kind == "randf" ? hbuff_randf_stream : hbuff_randnf_stream)(buf, 8, &all), vevorez::zodez_success);
      for (int i = 0; i < 8; ++i) {
        drawn.push_back(hex(bits(kind == "randf" ? randf(&one) : randnf(&one)), 8));
        filled.push_back(hex(bits(buf[i]), 8));
      }
    } else if (kind == "rand" || kind == "randn") {
      double buf[8];
      ASSERT_EQ((kind == "rand" ? hbuff_rand_stream : hbuff_randn_stream)(buf, 8, &all), vevorez::zodez_success);
      for (int i = 0; i < 8; ++i) {
        drawn.push_back(hex(bits(kind == "rand" ? vevorez::random::rand(&one) : randn(&one)), 16));
        filled.push_back(hex(bits(buf[i]), 16));
      }
    } else {
      ASSERT_EQ(kind, "randint") << line;
      int buf[8];
      ASSERT_EQ(hbuff_randint_stream(buf, 8, a, b, &all), vevorez::zodez_success);
      for (int i = 0; i < 8; ++i) {
        drawn.push_back(std::to_string(randint(a, b, &one)));
        filled.push_back(std::to_string(buf[i]));
      }
    }
    EXPECT_EQ(drawn, expected) << line;
    EXPECT_EQ(filled, expected) << line;
    ++lines;
  }
  EXPECT_GT(lines, 0) << "no known answer was read";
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
      {0x00000000u, 0, 10, 0},        {0x00000001u, 0, 10, 0},          {0x00000002u, 0, 10, 1},
      {0x0001FFFEu, 0, 65536, 65535}, {0x0001FFFFu, 0, 1 << 30, 65535}, {0xFFFE0000u, 3, 100000, 3},
      {0x00000014u, 0, 10, 0},        {0x00000016u, 0, 10, 1},          {0x00000002u, 10, 5, 11},
      {0x0000000Au, 10, 5, 10},       {0x00000008u, -20, -10, -16},     {0x12345678u, 7, 7, 7},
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
  const f_case fcases[] = {{0u, 0.0f},          {0xFFFFFF80u, 1.0f},
                           {0xFFFFFFFFu, 1.0f}, {0xFFFFFF7Fu, 0.99999994f},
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
      {"rand_next",
       [](xs64ss_state* s) {
         rand_next(s);
         sink = 0;
       }},
      {"rand_state_increment",
       [](xs64ss_state* s) {
         rand_state_increment(5, s);
         sink = 0;
       }},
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

class DeviceDraws : public vvtest::DeviceTest {};

TEST_F(DeviceDraws, KernelMatchesHostBitForBit) {
  using vvtest::close;
  using vvtest::same_bits;
  vvtest::run_and_compare<draw_record>(vvtest::case_of<draw_record, record_draws>{}, 1000,
                                       [](const draw_record& h, const draw_record& g) {
                                         ASSERT_TRUE(same_bits(h.sm32, g.sm32));
                                         ASSERT_TRUE(same_bits(h.sm64, g.sm64));
                                         for (int i = 0; i < 4; ++i) ASSERT_TRUE(same_bits(h.ui32[i], g.ui32[i]));
                                         ASSERT_TRUE(same_bits(h.ri, g.ri));
                                         for (int i = 0; i < 2; ++i) {
                                           ASSERT_TRUE(same_bits(h.jumped[i], g.jumped[i]));
                                           ASSERT_TRUE(same_bits(h.x128[i], g.x128[i]));
                                           ASSERT_TRUE(same_bits(h.jump[i], g.jump[i]));
                                         }
                                         ASSERT_TRUE(same_bits(h.rf, g.rf));  // uniform draws are bit-identical
                                         ASSERT_TRUE(same_bits(h.rd, g.rd));
                                         // Normal deviates use each processor's own log, cos and sqrt: last bits may
                                         // differ.
                                         ASSERT_TRUE(close(h.rnf, g.rnf));
                                         ASSERT_TRUE(close(h.rnd, g.rnd));
                                       });
}

}  // namespace
