// What the corpus programs share: a device buffer copied from and back to host vectors, and a
// fixture that skips where no GPU is (the cuda backend's tests on a machine without one) and
// checks that every test leaves no error behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace corpus {

// A device buffer of n values, copied from and back to host vectors.
template <class T>
struct device_vector {
  T* ptr = nullptr;
  size_t n;
  explicit device_vector(const std::vector<T>& host) : n(host.size()) {
    EXPECT_EQ(cudaMalloc(&ptr, n * sizeof(T)), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(ptr, host.data(), n * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
  }
  device_vector(const device_vector&) = delete;
  device_vector& operator=(const device_vector&) = delete;
  ~device_vector() { cudaFree(ptr); }
  std::vector<T> to_host() const {
    std::vector<T> out(n);
    EXPECT_EQ(cudaMemcpy(out.data(), ptr, n * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    return out;
  }
};

class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int count = 0;
    const cudaError_t e = cudaGetDeviceCount(&count);
    if (e != cudaSuccess || count == 0) {
      cudaGetLastError();
      // The line the checks of a machine without a GPU look for, as the other test programs print it.
      printf("[  SKIPPED ] no GPU here (%s): the tests of the cuda backend run where there is one\n",
             e != cudaSuccess ? cudaGetErrorString(e) : "no device");
      GTEST_SKIP() << "no GPU here";
    }
  }
  void TearDown() override {
    if (!IsSkipped()) {
      EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    }
  }
};

}  // namespace corpus
