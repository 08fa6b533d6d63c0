// Programs of the stream-ordered extras, as CUDA code writes them: allocations made and freed in
// stream order from the default memory pool, a kernel given more dynamic shared memory than the
// default 48 KiB, the stack limit, a kernel that waits a number of clocks (clock64() and clock()),
// and atomics scoped to the block and to the system. Each is checked against a plain host
// computation or the runtime's promise.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "corpus_support.hpp"

namespace {

using corpus::device_vector;
class StreamOrdered : public corpus::GpuTest {};

__global__ void iota(int* v, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) v[i] = i;
}
__global__ void add_into(const int* from, int* to, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) to[i] += from[i];
}

TEST_F(StreamOrdered, ScratchBuffersAllocatedAndFreedInStreamOrder) {
  const int n = 5000;
  cudaStream_t s;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  cudaMemPool_t pool;
  ASSERT_EQ(cudaDeviceGetDefaultMemPool(&pool, 0), cudaSuccess);
  uint64_t keep = 1 << 20;
  ASSERT_EQ(cudaMemPoolSetAttribute(pool, cudaMemPoolAttrReleaseThreshold, &keep), cudaSuccess);
  device_vector<int> total{std::vector<int>(n, 0)};
  for (int round = 0; round < 4; ++round) {
    int* scratch = nullptr;
    ASSERT_EQ(cudaMallocAsync(&scratch, n * sizeof(int), s), cudaSuccess);
    iota<<<(n + 255) / 256, 256, 0, s>>>(scratch, n);
    add_into<<<(n + 255) / 256, 256, 0, s>>>(scratch, total.ptr, n);
    ASSERT_EQ(cudaFreeAsync(scratch, s), cudaSuccess);
  }
  ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
  const std::vector<int> got = total.to_host();
  for (int i = 0; i < n; ++i) ASSERT_EQ(got[i], 4 * i) << i;
  uint64_t high = 0;
  ASSERT_EQ(cudaMemPoolGetAttribute(pool, cudaMemPoolAttrUsedMemHigh, &high), cudaSuccess);
  EXPECT_GE(high, uint64_t(n) * sizeof(int));
  cudaStreamDestroy(s);
}

// A block reverses 15 Ki ints (60 KiB) in its dynamic shared memory, which needs the opt-in.
__global__ void reverse_in_shared(const int* in, int* out, int n) {
  extern __shared__ int staged[];
  for (int i = threadIdx.x; i < n; i += blockDim.x) staged[i] = in[i];
  __syncthreads();
  for (int i = threadIdx.x; i < n; i += blockDim.x) out[i] = staged[n - 1 - i];
}

TEST_F(StreamOrdered, DynamicSharedMemoryBeyondTheDefaultAfterOptingIn) {
  int optin = 0;
  ASSERT_EQ(cudaDeviceGetAttribute(&optin, cudaDevAttrMaxSharedMemoryPerBlockOptin, 0), cudaSuccess);
  const int n = 15 * 1024;
  size_t bytes = n * sizeof(int);
  if (optin < int(bytes)) GTEST_SKIP() << "this device offers " << optin << " bytes";
  ASSERT_EQ(cudaFuncSetAttribute(reverse_in_shared, cudaFuncAttributeMaxDynamicSharedMemorySize, int(bytes)),
            cudaSuccess);
  std::vector<int> in(n);
  for (int i = 0; i < n; ++i) in[i] = 3 * i;
  device_vector<int> din(in), dout{std::vector<int>(n)};
  int count = n;
  void* args[] = {&din.ptr, &dout.ptr, &count};
  ASSERT_EQ(cudaLaunchKernel(reverse_in_shared, dim3(1), dim3(256), args, bytes, nullptr), cudaSuccess);
  const std::vector<int> out = dout.to_host();
  for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], in[n - 1 - i]) << i;
  // The same launch as programs write it.
  reverse_in_shared<<<1, 256, bytes>>>(dout.ptr, din.ptr, n);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(din.to_host(), in);
}

TEST_F(StreamOrdered, TheStackLimitIsSetAndReadBack) {
  size_t before = 0, now = 0;
  ASSERT_EQ(cudaDeviceGetLimit(&before, cudaLimitStackSize), cudaSuccess);
  ASSERT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, 16 * 1024), cudaSuccess);
  ASSERT_EQ(cudaDeviceGetLimit(&now, cudaLimitStackSize), cudaSuccess);
  EXPECT_GE(now, 16u * 1024);
  ASSERT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, before), cudaSuccess);
}

// One thread waits a number of the device's clocks, sleeping between looks at the clock: clock64(),
// or clock(), whose 32 bits hold the 50 ms waited here.
__global__ void wait_clocks(long long clocks, long long* waited, bool wide) {
  const long long start = wide ? clock64() : (long long)clock();
  long long now = start;
  while (now - start < clocks) {
    __nanosleep(10000);
    now = wide ? clock64() : (long long)clock();
  }
  *waited = now - start;
}

TEST_F(StreamOrdered, AKernelThatWaitsNClocksWaitsNOverTheClockRate) {
  int khz = 0;
  ASSERT_EQ(cudaDeviceGetAttribute(&khz, cudaDevAttrClockRate, 0), cudaSuccess);
  const long long clocks = 50LL * khz;  // 50 ms
  device_vector<long long> waited{std::vector<long long>(1)};
  for (bool wide : {true, false}) {
    const auto t0 = std::chrono::steady_clock::now();
    wait_clocks<<<1, 1>>>(clocks, waited.ptr, wide);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(waited.to_host()[0], clocks) << wide;
    EXPECT_GT(ms, 25.0) << wide;  // a clock's rate may vary with the GPU's boost, not by a factor of ten
    EXPECT_LT(ms, 500.0) << wide;
  }
}

// Per-block counts with block-scoped atomics in shared memory, summed with system-scoped ones.
__global__ void count_odd(const int* v, int n, int* per_block, unsigned long long* total) {
  __shared__ int odd;
  if (threadIdx.x == 0) odd = 0;
  __syncthreads();
  for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x)
    if (v[i] & 1) atomicAdd_block(&odd, 1);
  __syncthreads();
  if (threadIdx.x == 0) {
    per_block[blockIdx.x] = odd;
    atomicAdd_system(total, (unsigned long long)odd);
    atomicMax_system(&per_block[gridDim.x], odd);
  }
}

TEST_F(StreamOrdered, BlockAndSystemScopedAtomics) {
  const int n = 1 << 16, blocks = 16;
  std::vector<int> v(n);
  for (int i = 0; i < n; ++i) v[i] = (i * 7919) % 1000;
  int expected = 0;
  for (int x : v) expected += x & 1;
  device_vector<int> dv(v), per_block{std::vector<int>(blocks + 1)};
  device_vector<unsigned long long> total{std::vector<unsigned long long>(1)};
  count_odd<<<blocks, 256>>>(dv.ptr, n, per_block.ptr, total.ptr);
  const std::vector<int> counts = per_block.to_host();
  EXPECT_EQ(total.to_host()[0], (unsigned long long)expected);
  int sum = 0, largest = 0;
  for (int b = 0; b < blocks; ++b) {
    sum += counts[b];
    largest = counts[b] > largest ? counts[b] : largest;
  }
  EXPECT_EQ(sum, expected);
  EXPECT_EQ(counts[blocks], largest);
}

}  // namespace
