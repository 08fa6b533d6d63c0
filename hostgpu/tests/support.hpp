// What hostgpu's unit tests share: device arrays that free themselves, and the fixtures that
// reset the runtime around each test and check that it leaks nothing.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "hostgpu/testing.hpp"

namespace hostgpu_test {

// n device values set from host ones, read back with to_host(); freed by the destructor.
template <class T>
struct device_array {
  T* ptr = nullptr;
  size_t n;
  explicit device_array(size_t count, T value = T()) : n(count) {
    const std::vector<T> init(n, value);
    EXPECT_EQ(cudaMalloc(&ptr, n * sizeof(T)), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(ptr, init.data(), n * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
  }
  ~device_array() { cudaFree(ptr); }
  std::vector<T> to_host() const {
    std::vector<T> out(n);
    EXPECT_EQ(cudaMemcpy(out.data(), ptr, n * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    return out;
  }
};

inline int atomic_add(int* p, int v) { return __atomic_fetch_add(p, v, __ATOMIC_RELAXED); }

class HostGpu : public ::testing::Test {
 protected:
  void SetUp() override {
    hostgpu::testing::reset();
    live_at_start_ = hostgpu::testing::live_allocations();
  }
  void TearDown() override {
    hostgpu::testing::reset();
    EXPECT_EQ(hostgpu::testing::live_allocations(), live_at_start_);
  }
  size_t live_at_start_ = 0;
};

// Tests of guarded mode's promises, skipped when HOSTGPU_CHECK=1 is not set.
class HostGpuStrict : public HostGpu {
 protected:
  void SetUp() override {
    if (!hostgpu::testing::guarded()) GTEST_SKIP() << "HOSTGPU_CHECK=1 is not set";
    HostGpu::SetUp();
  }
};

// Every thread writes its grid dimension, block and thread index: 1000000 g + 1000 b + t.
__global__ inline void index_kf(unsigned* out) {
  out[blockIdx.x * blockDim.x + threadIdx.x] = gridDim.x * 1000000u + blockIdx.x * 1000u + threadIdx.x;
}

}  // namespace hostgpu_test
