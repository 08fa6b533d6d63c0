// Helpers shared by the test programs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <algorithm>

#include "vuvuvera3/vuvuvera3.hpp"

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

}  // namespace vvtest
