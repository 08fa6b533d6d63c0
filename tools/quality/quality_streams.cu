// Writes the raw 32-bit words of one of the library's generators or fills to standard output,
// endlessly, for a statistical test suite to read (dieharder -g 200). Fills are read in buffer
// order, one buffer of 2^20 elements after another, each continuing from the state the last
// left; their elements are turned back into the words they were made from where that is exact.
// Every stream starts from a seed of its own: the stream fills give exactly the generator's
// words, so with one seed for all three a suite would test the same words three times.
//   quality_streams <stream> [seed]  the words of one stream from its own seed or the one given
//   quality_streams --list           name, seed and description of every stream, tab-separated
//   quality_streams --moments        chi-square, Kolmogorov-Smirnov and moments of randf and randnf
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "vuvuvera3/vuvuvera3.hpp"

namespace {

using namespace vevorez;
using namespace vevorez::random;
using namespace vevorez::random::xoroshiro;

constexpr int kBuffer = 1 << 20;

// Returns false once standard output is closed (the test suite has read enough).
bool put(const std::vector<uint32_t>& words) {
  return fwrite(words.data(), sizeof(uint32_t), words.size(), stdout) == words.size();
}

// The word a uniform double in [0, 1) was made from: exact, since rand is u * 2^-32.
uint32_t word_of(double x) { return static_cast<uint32_t>(std::min(x * 4294967296.0, 4294967295.0)); }

// A device fill of kBuffer elements, copied back.
template <class T, class Fill>
bool device_fill(std::vector<T>& host, T* d, Fill fill) {
  if (fill(d) != zodez_success) return false;
  return cudaMemcpy(host.data(), d, host.size() * sizeof(T), cudaMemcpyDeviceToHost) == cudaSuccess;
}

using source = std::function<bool(std::vector<uint32_t>&)>;  // fills kBuffer words; false on failure

// The streams' states: one stream runs in a process, started from its seed by its start function.
xs64ss_state s;
xs128pp_state s128;
int lcg32 = 0;
long lcg64 = 0;
uint64_t coordinate = 0;

void start_xs64ss(uint32_t seed) { s = xs64ss_state(seed); }
void start_xs128pp(uint32_t seed) { s128 = xs128pp_state(uint64_t{seed}); }
void start_lcg(uint32_t seed) {
  lcg32 = static_cast<int>(seed);
  lcg64 = static_cast<long>(seed);
}
void start_coordinate(uint32_t seed) { coordinate = seed; }

struct stream {
  const char* name;
  uint32_t seed;  // its own: a state's seed, an LCG's seed or the hash's first coordinate
  void (*start)(uint32_t seed);
  const char* what;
  source make;
};

template <class T>
T* device_buffer() {
  T* d = nullptr;
  cudaMalloc(reinterpret_cast<void**>(&d), kBuffer * sizeof(T));
  return d;
}

// The three sound xoroshiro64** streams start from seeds of their own, 1, 2 and 3: the stream
// fills give exactly the generator's words, so from one seed a suite would test the same words
// three times. So do the CPU fills, whose first worker would otherwise repeat the generator's
// words one step later. The other streams keep the seeds their reported runs were made from.
std::vector<stream> streams() {
  static std::vector<double> dbl(kBuffer);
  static std::vector<int> ints(kBuffer);
  static std::vector<float> flt(kBuffer);
  auto from_doubles = [](std::vector<uint32_t>& w) {
    for (int i = 0; i < kBuffer; ++i) w[i] = word_of(dbl[i]);
    return true;
  };
  // randint(0, 65536) keeps the 16 bits it draws: two per word.
  auto from_pairs = [](std::vector<uint32_t>& w, int pass) {
    for (int i = 0; i < kBuffer / 2; ++i)
      w[pass * (kBuffer / 2) + i] = static_cast<uint32_t>(ints[2 * i]) | static_cast<uint32_t>(ints[2 * i + 1]) << 16;
    return true;
  };
  return {
      {"xs64ss", 1, start_xs64ss, "xoroshiro64** outputs",
       [](std::vector<uint32_t>& w) {
         for (auto& x : w) x = xs64ss_next(&s);
         return true;
       }},
      {"xs128pp", 1, start_xs128pp, "xoroshiro128+ outputs, low word first",
       [](std::vector<uint32_t>& w) {
         for (size_t i = 0; i < w.size(); i += 2) {
           const uint64_t v = xs128pp_next(&s128);
           w[i] = static_cast<uint32_t>(v);
           w[i + 1] = static_cast<uint32_t>(v >> 32);
         }
         return true;
       }},
      {"hbuff_rand", 4, start_xs64ss, "hbuff_rand, buffer order",
       [=](std::vector<uint32_t>& w) {
         return hbuff_rand(dbl.data(), kBuffer, &s) == zodez_success && from_doubles(w);
       }},
      {"dbuff_rand", 1, start_xs64ss, "dbuff_rand, buffer order",
       [=](std::vector<uint32_t>& w) {
         static double* d = device_buffer<double>();
         return device_fill(dbl, d, [](double* b) { return dbuff_rand(b, kBuffer, &s); }) && from_doubles(w);
       }},
      {"hbuff_rand_stream", 2, start_xs64ss, "hbuff_rand_stream, buffer order",
       [=](std::vector<uint32_t>& w) {
         return hbuff_rand_stream(dbl.data(), kBuffer, &s) == zodez_success && from_doubles(w);
       }},
      {"dbuff_rand_stream", 3, start_xs64ss, "dbuff_rand_stream, buffer order",
       [=](std::vector<uint32_t>& w) {
         static double* d = device_buffer<double>();
         return device_fill(dbl, d, [](double* b) { return dbuff_rand_stream(b, kBuffer, &s); }) && from_doubles(w);
       }},
      {"hbuff_randint", 5, start_xs64ss, "hbuff_randint(0, 65536), two values per word",
       [=](std::vector<uint32_t>& w) {
         for (int pass = 0; pass < 2; ++pass)
           if (hbuff_randint(ints.data(), kBuffer, 0, 65536, &s) != zodez_success || !from_pairs(w, pass)) return false;
         return true;
       }},
      {"dbuff_randint", 1, start_xs64ss, "dbuff_randint(0, 65536), two values per word",
       [=](std::vector<uint32_t>& w) {
         static int* d = device_buffer<int>();
         for (int pass = 0; pass < 2; ++pass)
           if (!device_fill(ints, d, [](int* b) { return dbuff_randint(b, kBuffer, 0, 65536, &s); }) ||
               !from_pairs(w, pass))
             return false;
         return true;
       }},
      {"dbuff_rand_dpr32", 15, start_lcg, "dbuff_rand_dpr32 (256 x 512), the 29-bit seeds in the top bits",
       [=](std::vector<uint32_t>& w) {
         static float* d = device_buffer<float>();
         dbuff_rand_dpr32(d, kBuffer, &lcg32, 256, 512);
         if (cudaMemcpy(flt.data(), d, kBuffer * sizeof(float), cudaMemcpyDeviceToHost) != cudaSuccess) return false;
         for (int i = 0; i < kBuffer; ++i) w[i] = word_of(flt[i]);
         return true;
       }},
      {"dbuff_rand_dpr64", 15, start_lcg, "dbuff_rand_dpr64 (256 x 512), as floats scaled to 32 bits",
       [=](std::vector<uint32_t>& w) {
         static float* d = device_buffer<float>();
         dbuff_rand_dpr64(d, kBuffer, &lcg64, 256, 512);
         if (cudaMemcpy(flt.data(), d, kBuffer * sizeof(float), cudaMemcpyDeviceToHost) != cudaSuccess) return false;
         for (int i = 0; i < kBuffer; ++i) w[i] = word_of(flt[i]);
         return true;
       }},
      {"fhash1d", 0, start_coordinate, "fhash1d_su(0), fhash1d_su(1), ..., scaled to 32 bits",
       [](std::vector<uint32_t>& w) {
         for (auto& x : w) x = word_of(fhash::fhash1d_su(static_cast<float>(coordinate++ % 16777216)));
         return true;
       }},
  };
}

// Chi-square on 100 bins, the Kolmogorov-Smirnov distance and the first four moments of n draws.
void moments(const char* name, int n, const std::function<double()>& draw, const std::function<double(double)>& cdf,
             double lo, double hi) {
  std::vector<double> x(n);
  for (auto& v : x) v = draw();
  double m1 = 0, m2 = 0, m3 = 0, m4 = 0;
  for (double v : x) m1 += v;
  m1 /= n;
  for (double v : x) {
    const double d = v - m1;
    m2 += d * d;
    m3 += d * d * d;
    m4 += d * d * d * d;
  }
  m2 /= n;
  m3 /= n;
  m4 /= n;
  std::vector<double> bins(100, 0);
  for (double v : x) {
    const double f = cdf(std::min(std::max(v, lo), hi));
    bins[std::min(99, static_cast<int>(f * 100))] += 1;
  }
  double chi2 = 0;
  for (double b : bins) chi2 += (b - n / 100.0) * (b - n / 100.0) / (n / 100.0);
  std::sort(x.begin(), x.end());
  double ks = 0;
  for (int i = 0; i < n; ++i) {
    const double f = cdf(x[i]);
    ks = std::max({ks, f - double(i) / n, double(i + 1) / n - f});
  }
  printf("%s n=%d mean %.5f variance %.5f skewness %.5f excess_kurtosis %.5f chi2_100bins %.1f ks_sqrt_n %.3f\n", name,
         n, m1, m2, m3 / std::pow(m2, 1.5), m4 / (m2 * m2) - 3, chi2, ks * std::sqrt(double(n)));
}

// A seed in 0 .. 2^32 - 1, in decimal, and nothing after it.
bool parse_seed(const char* text, uint32_t* seed) {
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || v > 4294967295ull) return false;
  *seed = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string arg = argc > 1 ? argv[1] : "";
  if (arg == "--moments") {
    xs64ss_state m(7u);
    const int n = 10000000;
    moments(
        "randf", n, [&] { return double(randf(&m)); }, [](double v) { return v; }, 0.0, 1.0);
    moments(
        "randnf", n, [&] { return double(randnf(&m)); }, [](double v) { return 0.5 * std::erfc(-v / std::sqrt(2.0)); },
        -10.0, 10.0);
    moments(
        "randn", n, [&] { return randn(&m); }, [](double v) { return 0.5 * std::erfc(-v / std::sqrt(2.0)); }, -10.0,
        10.0);
    return 0;
  }
  for (const auto& st : streams()) {
    if (arg == "--list") {
      printf("%s\t%u\t%s\n", st.name, static_cast<unsigned>(st.seed), st.what);
      continue;
    }
    if (arg != st.name) continue;
    uint32_t seed = st.seed;
    if (argc > 2 && !parse_seed(argv[2], &seed)) {
      fprintf(stderr, "quality_streams: the seed must be an integer in 0 .. 4294967295, not '%s'\n", argv[2]);
      return 2;
    }
    st.start(seed);
    std::vector<uint32_t> words(kBuffer);
    while (st.make(words) && put(words)) {
    }
    return 0;
  }
  if (arg == "--list") return 0;
  fprintf(stderr, "usage: quality_streams <stream> [seed] | --list | --moments\n");
  return 2;
}
