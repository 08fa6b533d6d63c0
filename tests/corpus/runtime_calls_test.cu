// Programs of the runtime's everyday calls beyond memory and launches, as CUDA code writes them:
// version and device queries, shared-memory and cache configuration, callbacks and host functions
// in stream order, events one stream waits for, occupancy, launches through cudaLaunchKernel and
// cooperative launches, rounding intrinsics, device asserts, the grid group and a block as a
// thread group. Each is checked against a plain host computation or the runtime's promise.
#include <cooperative_groups.h>
#include <gtest/gtest.h>

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "corpus_support.hpp"

namespace cg = cooperative_groups;

namespace {

using corpus::device_vector;
class RuntimeCalls : public corpus::GpuTest {};

TEST_F(RuntimeCalls, VersionsDeviceFlagsAndConfigurations) {
  int runtime = 0, driver = 0;
  ASSERT_EQ(cudaRuntimeGetVersion(&runtime), cudaSuccess);
  ASSERT_EQ(cudaDriverGetVersion(&driver), cudaSuccess);
  EXPECT_GE(runtime, 11000);
  EXPECT_GE(driver, runtime);
  int overlap = -1;
  ASSERT_EQ(cudaDeviceGetAttribute(&overlap, cudaDevAttrGpuOverlap, 0), cudaSuccess);
  EXPECT_TRUE(overlap == 0 || overlap == 1);
  cudaSharedMemConfig config;
  ASSERT_EQ(cudaDeviceGetSharedMemConfig(&config), cudaSuccess);
  EXPECT_EQ(cudaDeviceSetSharedMemConfig(cudaSharedMemBankSizeFourByte), cudaSuccess);
  EXPECT_EQ(cudaDeviceSetCacheConfig(cudaFuncCachePreferShared), cudaSuccess);
  EXPECT_EQ(cudaDeviceSetCacheConfig(cudaFuncCachePreferNone), cudaSuccess);
}

__global__ void scale(float* v, int n, float by) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) v[i] *= by;
}

struct stream_log {
  int host_function_saw = 0;
  int callback_saw = 0;
  cudaError_t status = cudaErrorUnknown;
  const float* mirror = nullptr;
};
void CUDART_CB after_first(void* data) {
  stream_log* log = static_cast<stream_log*>(data);
  log->host_function_saw = int(log->mirror[0]);
}
void CUDART_CB after_second(cudaStream_t, cudaError_t status, void* data) {
  stream_log* log = static_cast<stream_log*>(data);
  log->status = status;
  log->callback_saw = int(log->mirror[0]);
}

// Host functions run in stream order: after the copies before them, before the work after them.
TEST_F(RuntimeCalls, HostFunctionsAndCallbacksRunInStreamOrder) {
  const int n = 1000;
  float* pinned = nullptr;
  ASSERT_EQ(cudaMallocHost(&pinned, n * sizeof(float)), cudaSuccess);
  for (int i = 0; i < n; ++i) pinned[i] = 1.0f;
  float* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, n * sizeof(float)), cudaSuccess);
  cudaStream_t s;
  ASSERT_EQ(cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking), cudaSuccess);
  stream_log log;
  log.mirror = pinned;
  cudaMemcpyAsync(d, pinned, n * sizeof(float), cudaMemcpyHostToDevice, s);
  scale<<<(n + 255) / 256, 256, 0, s>>>(d, n, 3.0f);
  cudaMemcpyAsync(pinned, d, n * sizeof(float), cudaMemcpyDeviceToHost, s);
  ASSERT_EQ(cudaLaunchHostFunc(s, after_first, &log), cudaSuccess);
  scale<<<(n + 255) / 256, 256, 0, s>>>(d, n, 2.0f);
  cudaMemcpyAsync(pinned, d, n * sizeof(float), cudaMemcpyDeviceToHost, s);
  ASSERT_EQ(cudaStreamAddCallback(s, after_second, &log, 0), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
  EXPECT_EQ(log.host_function_saw, 3);
  EXPECT_EQ(log.callback_saw, 6);
  EXPECT_EQ(log.status, cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
  cudaFree(d);
  cudaFreeHost(pinned);
}

// A consumer stream waits for the producer's event before it reads what the producer wrote.
TEST_F(RuntimeCalls, OneStreamWaitsForAnotherStreamsEvent) {
  const int n = 4096;
  device_vector<float> v{std::vector<float>(n, 1.0f)};
  cudaStream_t producer, consumer;
  ASSERT_EQ(cudaStreamCreate(&producer), cudaSuccess);
  ASSERT_EQ(cudaStreamCreate(&consumer), cudaSuccess);
  cudaEvent_t written;
  ASSERT_EQ(cudaEventCreate(&written, cudaEventDisableTiming), cudaSuccess);
  scale<<<n / 256, 256, 0, producer>>>(v.ptr, n, 5.0f);
  ASSERT_EQ(cudaEventRecord(written, producer), cudaSuccess);
  ASSERT_EQ(cudaStreamWaitEvent(consumer, written, 0), cudaSuccess);
  scale<<<n / 256, 256, 0, consumer>>>(v.ptr, n, 0.5f);
  ASSERT_EQ(cudaStreamSynchronize(consumer), cudaSuccess);
  for (float x : v.to_host()) ASSERT_EQ(x, 2.5f);
  cudaEventDestroy(written);
  cudaStreamDestroy(producer);
  cudaStreamDestroy(consumer);
}

__global__ void axpy(float a, const float* x, float* y, int n) {
  for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) y[i] += a * x[i];
}

// Occupancy sizes the grid; the launch goes through cudaLaunchKernel with its argument array.
TEST_F(RuntimeCalls, OccupancySizedLaunchThroughCudaLaunchKernel) {
  const int n = 100000, threads = 256;
  int per_sm = 0, sms = 0;
  ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&per_sm, axpy, threads, 0), cudaSuccess);
  ASSERT_EQ(cudaDeviceGetAttribute(&sms, cudaDevAttrMultiProcessorCount, 0), cudaSuccess);
  ASSERT_GE(per_sm, 1);
  std::vector<float> x(n), y(n);
  for (int i = 0; i < n; ++i) {
    x[i] = float(i % 13);
    y[i] = float(i % 7);
  }
  device_vector<float> dx(x), dy(y);
  float a = 2.0f;
  int count = n;
  void* args[] = {&a, &dx.ptr, &dy.ptr, &count};
  ASSERT_EQ(cudaLaunchKernel(axpy, dim3(per_sm * sms), dim3(threads), args, 0, nullptr), cudaSuccess);
  const std::vector<float> got = dy.to_host();
  for (int i = 0; i < n; ++i) ASSERT_EQ(got[i], y[i] + 2.0f * x[i]) << i;
}

// Each thread writes its rank in the grid and in its block, the block seen as a thread_group.
__global__ void ranks(unsigned long long* grid_rank, unsigned* block_rank) {
  cg::grid_group grid = cg::this_grid();
  cg::thread_group block = cg::this_thread_block();
  block.sync();
  grid_rank[grid.thread_rank()] = grid.size();
  block_rank[grid.thread_rank()] = unsigned(block.thread_rank());
}

// A cooperative launch of as many blocks as are resident at once.
TEST_F(RuntimeCalls, GridGroupRanksInACooperativeLaunch) {
  int per_sm = 0, sms = 0, cooperative = 0;
  ASSERT_EQ(cudaDeviceGetAttribute(&cooperative, cudaDevAttrCooperativeLaunch, 0), cudaSuccess);
  if (!cooperative) GTEST_SKIP() << "this device has no cooperative launches";
  ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&per_sm, ranks, 128, 0), cudaSuccess);
  ASSERT_EQ(cudaDeviceGetAttribute(&sms, cudaDevAttrMultiProcessorCount, 0), cudaSuccess);
  const int blocks = per_sm * sms, threads = blocks * 128;
  device_vector<unsigned long long> grid_rank{std::vector<unsigned long long>(threads)};
  device_vector<unsigned> block_rank{std::vector<unsigned>(threads)};
  void* args[] = {&grid_rank.ptr, &block_rank.ptr};
  ASSERT_EQ(cudaLaunchCooperativeKernel(ranks, dim3(blocks), dim3(128), args, 0, nullptr), cudaSuccess);
  const std::vector<unsigned long long> sizes = grid_rank.to_host();
  const std::vector<unsigned> in_block = block_rank.to_host();
  for (int t = 0; t < threads; ++t) {
    ASSERT_EQ(sizes[t], static_cast<unsigned long long>(threads)) << t;
    ASSERT_EQ(in_block[t], unsigned(t % 128)) << t;
  }
}

// Interval arithmetic with the directed roundings: every interval holds the exact sum.
__global__ void interval_sum(const float* v, int n, float* low, float* high) {
  float lo = 0.0f, hi = 0.0f;
  for (int i = 0; i < n; ++i) {
    lo = __fadd_rd(lo, v[i]);
    hi = __fadd_ru(hi, v[i]);
  }
  low[0] = lo;
  high[0] = hi;
  low[1] = __fmul_rd(1.0f / 3.0f, 3.0f);
  high[1] = __fmul_ru(1.0f / 3.0f, 3.0f);
  low[2] = __int2float_rd(16777217);
  high[2] = __int2float_ru(16777217);
  low[3] = __fmaf_rn(1.0f + 0x1p-23f, 1.0f + 0x1p-23f, -1.0f - 0x1p-22f);
  high[3] = float(__float2int_rn(2.5f) + __float2int_ru(2.1f) * 10);
}

TEST_F(RuntimeCalls, DirectedRoundingsBoundTheExactResult) {
  std::vector<float> v(1000);
  double exact = 0;
  for (int i = 0; i < 1000; ++i) {
    v[i] = 1.0f / float(i + 1);
    exact += double(v[i]);
  }
  device_vector<float> dv(v), dlow{std::vector<float>(4)}, dhigh{std::vector<float>(4)};
  interval_sum<<<1, 1>>>(dv.ptr, 1000, dlow.ptr, dhigh.ptr);
  const std::vector<float> low = dlow.to_host(), high = dhigh.to_host();
  EXPECT_LE(double(low[0]), exact);
  EXPECT_GE(double(high[0]), exact);
  EXPECT_LT(low[0], high[0]);
  EXPECT_LT(low[1], high[1]);  // 1/3 rounded to float, times 3, lies between two floats
  EXPECT_EQ(low[2], 16777216.0f);
  EXPECT_EQ(high[2], 16777218.0f);
  EXPECT_EQ(low[3], 0x1p-46f);  // one rounding of the multiply-add
  EXPECT_EQ(high[3], 32.0f);    // 2.5 to even is 2, 2.1 up is 3
}

// A kernel checks its input with assert: a valid input passes (a failing one would end the grid
// with cudaErrorAssert, which no later call of this process could recover from).
__global__ void checked_sqrt(const float* in, float* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  assert(in[i] >= 0.0f);
  out[i] = sqrtf(in[i]);
}

TEST_F(RuntimeCalls, DeviceAssertsPassOnValidInput) {
  const int n = 300;
  std::vector<float> in(n);
  for (int i = 0; i < n; ++i) in[i] = float(i * i);
  device_vector<float> din(in), dout{std::vector<float>(n)};
  checked_sqrt<<<(n + 127) / 128, 128>>>(din.ptr, dout.ptr, n);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<float> out = dout.to_host();
  for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], float(i)) << i;
}

}  // namespace
