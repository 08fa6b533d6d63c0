#include "vuvuvera3/vyrcurandom_tests1.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "vuvuvera3/vyrcuarray.hpp"
#include "vuvuvera3/vyrcurandom1.hpp"
#include "vuvuvera3/vyrcurandom1_dbuff.hpp"
#include "vuvuvera3/vyrcurandom1_hbuff.hpp"
#include "vuvuvera3/zodez_util.hpp"

namespace vevorez {
namespace random {

namespace {

constexpr int kSide = 4096;
constexpr int kCount = kSide * kSide;  // 16,777,216 elements

// The line of a buffer test whose file was not written: every test prints the same words, the
// first test's name included, so that what reads the output finds them whichever failed.
void could_not_write(const std::string& path, const char* reason, bool previous_kept) {
  printf("vyrcurand_tests2_1 error: could not write %s: %s%s\n", path.c_str(), reason,
         previous_kept ? "; the previous file is kept" : "");
}

// Ignores SIGXFSZ until the disposition it returns is restored, so that a write past a file-size
// limit (ulimit -f) fails with EFBIG, to be reported and cleaned up, instead of ending the process.
struct sigaction ignore_sigxfsz() {
  struct sigaction ignore = {};
  struct sigaction before = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (sigaction(SIGXFSZ, &ignore, &before) != 0) sigaction(SIGXFSZ, nullptr, &before);
  return before;
}

template <class T>
int write_buffer(FILE* fp, buffer_format format, const cuarray<int>& shape, const cuarray<T>& host) {
  return format == buffer_format::npy ? fwrite_npy(fp, &shape, &host) : fwrite_ndarray(fp, &shape, &host);
}

// Writes the buffer to path under a temporary name beside it, renamed over path once whole: a
// failed or short write leaves the previous file and no temporary one. Prints one line naming
// the file and the reason on failure; a file that cannot be made is the writer's null stream
// too, which it reports in its own line first.
template <class T>
bool write_whole(const std::string& path, buffer_format format, const cuarray<int>& shape, const cuarray<T>& host) {
  const std::string partial = path + ".partial-" + std::to_string(static_cast<long>(getpid()));
  const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  FILE* fp = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  int reason = errno;
  if (fp == nullptr) {
    if (fd >= 0) close(fd);
    unlink(partial.c_str());
    write_buffer(nullptr, format, shape, host);
    could_not_write(path, strerror(reason), false);
    return false;
  }
  const struct sigaction before = ignore_sigxfsz();
  errno = 0;
  const int status = write_buffer(fp, format, shape, host);
  reason = errno;
  bool ok = status == ndarray_ok;
  if (fclose(fp) != 0 && ok) {
    ok = false;
    reason = errno;
  }
  sigaction(SIGXFSZ, &before, nullptr);
  if (ok && rename(partial.c_str(), path.c_str()) != 0) {
    ok = false;
    reason = errno;
  }
  if (!ok) {
    unlink(partial.c_str());
    could_not_write(path, strerror(reason != 0 ? reason : EIO), true);
  }
  return ok;
}

// One buffer test: fill a zeroed buffer (on the host, or on the device and copy it back), print
// the fill's processor time, write the file (the options' directory, name and the format's
// extension) and release everything. The file is written only once the buffer holds a good fill:
// a failed fill or copy back leaves an earlier file as it was. Returns zodez_success when the
// file was written whole.
template <class T, class Fill>
int buffer_test(const buffer_suite_options& options, const char* name, const char* label, bool on_device, Fill fill) {
  const std::string path =
      std::string(options.directory) + "/" + name + (options.format == buffer_format::npy ? ".npy" : ".bin");
  cuarray<T> host;
  host.resize(kCount);
  T* device = nullptr;
  const size_t bytes = static_cast<size_t>(kCount) * sizeof(T);
  if (on_device && cudaMalloc(reinterpret_cast<void**>(&device), bytes) != cudaSuccess) device = nullptr;
  cuarray<int> shape;
  shape.resize(2);
  shape.data[0] = kSide;
  shape.data[1] = kSide;

  const double t0 = util::time_msec();
  bool ok = false;
  if (!on_device || device != nullptr) {
    ok = fill(on_device ? device : host.data) == zodez_success;
  } else {
    // Without its buffer the kernel would write through null: the allocation's error is
    // reported in the fill's own words instead, and the state advances as the fill's would.
    printf("%s: cuda error %s\n", label, cudaGetErrorString(cudaGetLastError()));
    rand_state_increment(dbuff_rand_nblocks(kCount) * dbuff_rand_nthreads, &global_randstate);
  }
  printf("%s execution time: %1.3f msec\n", label, util::time_msec() - t0);

  if (ok && on_device) ok = cudaMemcpy(host.data, device, bytes, cudaMemcpyDeviceToHost) == cudaSuccess;
  if (on_device) cudaFree(device);
  if (!ok) {
    cudaGetLastError();  // reported here, not left for the next test
    could_not_write(path, "the fill or its copy back failed", true);
    return zodez_failure;
  }
  return write_whole(path, options.format, shape, host) ? zodez_success : zodez_failure;
}

// Statistics of n normal deviates: extremes, mean, population deviation and the extreme
// differences between consecutive draws.
template <class T, class Draw>
void randstat(const char* name, const char* fmt, Draw draw) {
  const int n = 100000;
  rand_seed(2);
  printf("from seed %u...\n", 2u);
  const T x0 = draw();
  const T x1 = draw();
  T lo = x0, hi = x0;
  T mindelta = std::fabs(x1 - x0), maxdelta = mindelta;
  T previous = x1, sum = 0, sumsq = 0;
  for (int i = 0; i < n; ++i) {
    const T x = draw();
    const T d = std::fabs(x - previous);
    previous = x;
    sum = sum + x;
    if (x > hi) hi = x;
    if (d < mindelta) mindelta = d;
    if (d > maxdelta) maxdelta = d;
    if (x < lo) lo = x;
    sumsq = x * x + sumsq;
  }
  const T mean = sum / n;
  const T variance = (sumsq - sum * sum / n) / n;
  const T stdev = std::sqrt(variance);
  printf("Statistics for %s N=%d\n", name, n);
  const char* labels[6] = {"min", "max", "mean", "stdev", "mindelta", "maxdelta"};
  const T values[6] = {lo, hi, mean, stdev, mindelta, maxdelta};
  char line[64];
  for (int i = 0; i < 6; ++i) {
    snprintf(line, sizeof line, "\t%s: %s\n", labels[i], fmt);
    printf(line, static_cast<double>(values[i]));
  }
}

}  // namespace

int vyrcurand_tests2_1(const buffer_suite_options& options) {
  return buffer_test<float>(options, "randf_array", "hbuff_randf", false,
                            [](float* b) { return hbuff_randf(b, kCount, nullptr); });
}

int vyrcurand_tests2_2(const buffer_suite_options& options) {
  return buffer_test<float>(options, "randf_array2", "dbuff_randf", true,
                            [](float* b) { return dbuff_randf(b, kCount, nullptr); });
}

int vyrcurand_tests2_3(const buffer_suite_options& options) {
  return buffer_test<int>(options, "randint_array", "hbuff_randint", false,
                          [](int* b) { return hbuff_randint(b, kCount, 0, 10, nullptr); });
}

int vyrcurand_tests2_4(const buffer_suite_options& options) {
  return buffer_test<int>(options, "randint_array2", "dbuff_randint", true,
                          [](int* b) { return dbuff_randint(b, kCount, 0, 10, nullptr); });
}

int vyrcurand_tests2(const buffer_suite_options& options) {
  // All four run whatever the others gave.
  const int results[4] = {vyrcurand_tests2_1(options), vyrcurand_tests2_2(options), vyrcurand_tests2_3(options),
                          vyrcurand_tests2_4(options)};
  for (int r : results)
    if (r != zodez_success) return zodez_failure;
  return zodez_success;
}

void vyrcurand_tests1() {
  printf("Random number generator basic function test:\n");
  rand_seed(1);
  printf("from seed 1...\n");
  for (int i = 0; i < 10; ++i) printf("randui32[%d] = %u\n", i, randui32(nullptr));
  rand_seed(1);
  printf("from seed 1...\n");
  for (int i = 0; i < 10; ++i) printf("randf[%d] = %1.3f\n", i, randf(nullptr));
  rand_seed(0);
  printf("from seed 0...\n");
  for (int i = 0; i < 10; ++i) printf("randf[%d] = %1.3f\n", i, rand(nullptr));  // the double draw
  vyrcurand_tests1_randstat1();
  vyrcurand_tests1_randstat2();
}

void vyrcurand_tests1_randstat1() {
  randstat<float>("randnf()", "%1.3g", [] { return randnf(nullptr); });
}

void vyrcurand_tests1_randstat2() {
  randstat<double>("randn()", "%1.6g", [] { return randn(nullptr); });
}

}  // namespace random
}  // namespace vevorez
