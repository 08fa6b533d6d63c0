// A program compiled as nvcc compiles it: device code sees __CUDA_ARCH__, at the compute
// capability the device reports, and host code does not; a host-and-device function takes its
// device branch in kernels and its host branch on the host; a header with an extern __shared__
// array and a device function with a static shared tile is built as the source is. No runtime
// header is included.
#include <gtest/gtest.h>

#include <vector>

#include "arch_helpers.cuh"
#include "corpus_support.hpp"

namespace {

// The __CUDA_ARCH__ the kernel was compiled for (0 where it is not defined), and what the
// host-and-device function says inside it.
__global__ void report_arch(int* out) {
#ifdef __CUDA_ARCH__
  out[0] = __CUDA_ARCH__;
#else
  out[0] = 0;
#endif
  out[1] = compiled_side();
}

// Code that needs compute capability 7.0 (independent thread scheduling and the rest), as
// programs guard it: it must run where the device reports 7.0 or more.
__global__ void needs_volta(int* out) {
#if __CUDA_ARCH__ >= 700
  out[0] = 700;
#else
  out[0] = -1;
#endif
}

__global__ void totals(int* out) { out[blockIdx.x * blockDim.x + threadIdx.x] = block_total(int(threadIdx.x) + 1); }

class CompilationModel : public corpus::GpuTest {
 protected:
  void SetUp() override {
    corpus::GpuTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(cudaMalloc(&out, 256 * sizeof(int)), cudaSuccess);
  }
  void TearDown() override {
    if (!IsSkipped()) {
      EXPECT_EQ(cudaFree(out), cudaSuccess);
    }
    corpus::GpuTest::TearDown();
  }
  std::vector<int> read(size_t n) const {
    std::vector<int> host(n);
    EXPECT_EQ(cudaMemcpy(host.data(), out, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    return host;
  }
  int* out = nullptr;
};

TEST_F(CompilationModel, DeviceCodeSeesTheArchitectureTheDeviceReports) {
  cudaDeviceProp prop{};
  ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
  report_arch<<<1, 1>>>(out);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<int> got = read(2);
  EXPECT_EQ(got[0], prop.major * 100 + prop.minor * 10);
  EXPECT_EQ(got[1], 1) << "a host-and-device function in a kernel takes its device branch";
#ifdef __CUDA_ARCH__
  ADD_FAILURE() << "host code sees __CUDA_ARCH__";
#endif
  EXPECT_EQ(compiled_side(), 0) << "a host-and-device function on the host takes its host branch";
}

TEST_F(CompilationModel, CodeGuardedByTheArchitectureRuns) {
  int major = 0;
  ASSERT_EQ(cudaDeviceGetAttribute(&major, cudaDevAttrComputeCapabilityMajor, 0), cudaSuccess);
  needs_volta<<<1, 1>>>(out);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(read(1)[0], major >= 7 ? 700 : -1);
}

TEST_F(CompilationModel, AHeadersSharedMemoryIsTheBlocks) {
  std::vector<int> in(256);
  for (size_t i = 0; i < in.size(); ++i) in[i] = int(i);
  const corpus::device_vector<int> d_in(in);
  reverse_blocks<<<4, 64, 64 * sizeof(int)>>>(d_in.ptr, out);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<int> got = read(256);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(got[size_t(i)], (i / 64) * 64 + 63 - i % 64) << i;

  totals<<<2, 128>>>(out);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<int> sums = read(256);
  for (int v : sums) ASSERT_EQ(v, 128 * 129 / 2);
}

}  // namespace
