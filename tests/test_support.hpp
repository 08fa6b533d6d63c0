// Helpers shared by the test programs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "vuvuvera3/testing.hpp"
#include "vuvuvera3/vuvuvera3.hpp"
#if VV_BACKEND_HOSTGPU
#include "hostgpu/testing.hpp"
#endif

namespace vvtest {

// Captures what a call prints to standard output (printf included) and returns it.
template <class F>
std::string captured_stdout(F&& f) {
  fflush(stdout);
  ::testing::internal::CaptureStdout();
  f();
  fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

// The device routines' one line for a host buffer: "<prefix>buffer 0x<hex> is not device memory".
inline bool is_host_buffer_refusal(const std::string& out, const std::string& prefix) {
  const std::string head = prefix + "buffer 0x", tail = " is not device memory\n";
  if (out.size() <= head.size() + tail.size() || out.compare(0, head.size(), head) != 0) return false;
  if (out.compare(out.size() - tail.size(), tail.size(), tail) != 0) return false;
  const std::string hex = out.substr(head.size(), out.size() - head.size() - tail.size());
  return hex.find_first_not_of("0123456789abcdef") == std::string::npos;
}

inline uint64_t bits(double x) {
  uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}
inline uint32_t bits(float x) {
  uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}
inline uint32_t bits(int x) { return static_cast<uint32_t>(x); }
inline float float_from_bits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// Runs a test with no armed faults and no pending error, and checks that it leaves no device
// allocation behind. On a real GPU only the pending error is checked.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if VV_BACKEND_HOSTGPU
    hostgpu::testing::reset();
    live_at_start_ = hostgpu::testing::live_allocations();
#endif
    cudaGetLastError();
  }
  void TearDown() override {
#if VV_BACKEND_HOSTGPU
    hostgpu::testing::reset();
    EXPECT_EQ(hostgpu::testing::live_allocations(), live_at_start_) << "device allocations leaked";
#endif
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  }
  size_t live_at_start_ = 0;
};

// A DeviceTest run twice: with the library's device routines in the host backend's CPU order,
// and launching the kernels a GPU runs (cuda_set_host_order). Under the cuda backend both runs
// are the GPU's own.
class DeviceOrderTest : public DeviceTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    vevorez::cuda_set_host_order(GetParam());
  }
  void TearDown() override {
    vevorez::cuda_set_host_order(true);
    DeviceTest::TearDown();
  }
};
#define VV_BOTH_ORDERS(suite)                                                                              \
  INSTANTIATE_TEST_SUITE_P(Orders, suite, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& i) { \
    return i.param ? "HostOrder" : "GpuKernels";                                                           \
  })

// The GPU fills' layout computed one element at a time: element i is the (i / S + 1)-th draw of
// GPU thread i mod S, the threads' states split off the caller's as the dbuff_ fills split them.
template <class T, class Draw>
std::vector<T> gpu_layout_reference(int N, vevorez::random::xoroshiro::xs64ss_state* state, Draw draw) {
  using vevorez::random::xoroshiro::xs64ss_state;
  const int S = vevorez::random::dbuff_rand_nblocks(N) * vevorez::random::dbuff_rand_nthreads;
  std::vector<xs64ss_state> threads(S, *state);
  for (int t = 0; t < S; ++t) vevorez::random::rand_state_increment(t, &threads[t]);
  vevorez::random::rand_state_increment(S, state);
  std::vector<T> out(N > 0 ? N : 0);
  for (int i = 0; i < N; ++i) out[i] = draw(&threads[i % S]);
  return out;
}

// A device copy of n host values, released by the destructor.
template <class T>
struct device_buffer {
  T* ptr = nullptr;
  size_t n = 0;
  explicit device_buffer(size_t count) : n(count) {
    if (cudaMalloc(reinterpret_cast<void**>(&ptr), n * sizeof(T)) != cudaSuccess) ptr = nullptr;
  }
  device_buffer(const T* host, size_t count) : device_buffer(count) {
    if (ptr) cudaMemcpy(ptr, host, n * sizeof(T), cudaMemcpyHostToDevice);
  }
  ~device_buffer() { cudaFree(ptr); }
  device_buffer(const device_buffer&) = delete;
  device_buffer& operator=(const device_buffer&) = delete;
  void to_host(T* host) const { cudaMemcpy(host, ptr, n * sizeof(T), cudaMemcpyDeviceToHost); }
};

// A fresh directory under the system's temporary directory, removed with what it holds at the
// end; empty when none could be made.
struct scratch_dir {
  std::filesystem::path path;
  explicit scratch_dir(const std::string& tag = "scratch") {
    std::error_code e;
    std::string name = (std::filesystem::temp_directory_path(e) / ("vuvuvera3-" + tag + "-XXXXXX")).string();
    if (!e && mkdtemp(name.data()) != nullptr) path = name;
  }
  ~scratch_dir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  bool ok() const { return !path.empty(); }
  std::string str() const { return path.string(); }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
};

// A fresh tree root/run beside root/test_scripts, run the working directory while it lives: the
// layout the executable and the buffer suite write into. Removed, with what it holds, at the end.
struct run_directory {
  scratch_dir dir{"run"};
  std::filesystem::path root, run, scripts, previous;
  explicit run_directory(bool with_scripts = true) {
    previous = std::filesystem::current_path();
    if (!dir.ok()) return;
    root = dir.path;
    run = root / "run";
    scripts = root / "test_scripts";
    std::filesystem::create_directory(run);
    if (with_scripts) std::filesystem::create_directory(scripts);
    std::filesystem::current_path(run);
  }
  ~run_directory() {
    std::error_code ignored;
    std::filesystem::current_path(previous, ignored);
  }
  bool ok() const { return !root.empty(); }
  run_directory(const run_directory&) = delete;
  run_directory& operator=(const run_directory&) = delete;
};

#if !VV_BACKEND_HOSTGPU
// Under the cuda backend every test needs a GPU: without one the whole program is skipped, with
// the reason, rather than failing on the first runtime call. GoogleTest reports the tests of a
// skipped environment as passed, so the line that CTest takes for a skip is printed too.
class gpu_environment : public ::testing::Environment {
 public:
  void SetUp() override {
    int count = 0;
    const cudaError_t e = cudaGetDeviceCount(&count);
    if (e == cudaSuccess && count > 0) return;
    printf("[  SKIPPED ] no GPU here (%s): the tests of the cuda backend run where there is one\n",
           e != cudaSuccess ? cudaGetErrorString(e) : "no device");
    GTEST_SKIP() << "no GPU here";
  }
};
inline ::testing::Environment* const gpu_environment_registered =
    ::testing::AddGlobalTestEnvironment(new gpu_environment);
#endif

}  // namespace vvtest
