// Classic kernels of the kind users write, each checked against a plain host computation: a
// shared-memory tree reduction, a histogram with shared and global atomics, a tiled transpose on
// a 2-D grid, a warp-shuffle reduction, a block-wide prefix sum in dynamic shared memory, the
// warp votes and shuffles with widths, every atomic, and a kernel that uses the library inside.
// The same file builds with nvcc, where the kernels run on a GPU.
#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "histogram_kernel.hpp"
#include "test_support.hpp"
#include "tree_sum_kernel.hpp"

namespace {

using vevorez::random::xoroshiro::xs64ss_state;

class Kernels : public vvtest::DeviceTest {};

std::vector<int> random_ints(size_t n, int lo, int hi, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<int> v(n);
  for (auto& x : v) x = d(gen);
  return v;
}

// ---- Shared-memory tree reduction ------------------------------------------------------------

TEST_F(Kernels, SharedMemoryTreeReduction) {
  for (int n : {1, 255, 256, 1000, 1 << 20}) {
    const std::vector<int> v = random_ints(n, -1000, 1000, n);
    const int blocks = 37;
    vvtest::device_buffer<int> in(v.data(), n);
    vvtest::device_buffer<long long> sums(blocks);
    void (*const kernel)(const int*, int, long long*) = tree_sum_kf<int, long long>;  // a name without commas
    VV_LAUNCH(kernel, blocks, kTreeSumThreads)(in.ptr, n, sums.ptr);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<long long> s(blocks);
    sums.to_host(s.data());
    EXPECT_EQ(std::accumulate(s.begin(), s.end(), 0LL), std::accumulate(v.begin(), v.end(), 0LL)) << n;
  }
}

// ---- Histogram: shared atomics per block, then global atomics --------------------------------

constexpr int kBins = kHistogramBins;

TEST_F(Kernels, HistogramWithSharedAndGlobalAtomics) {
  const int n = 300000;
  const std::vector<int> v = random_ints(n, 0, kBins - 1, 3);
  vvtest::device_buffer<int> in(v.data(), n);
  const std::vector<unsigned> zero(kBins, 0);
  vvtest::device_buffer<unsigned> bins(zero.data(), kBins);
  VV_LAUNCH(histogram_kf<unsigned>, 24, 128)(in.ptr, n, bins.ptr);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  std::vector<unsigned> got(kBins), want(kBins, 0);
  bins.to_host(got.data());
  for (int x : v) ++want[x];
  EXPECT_EQ(got, want);
}

// ---- Tiled transpose on a 2-D grid -----------------------------------------------------------

constexpr int kTile = 32, kRows = 8;

__global__ void transpose_kf(const float* in, float* out, int width, int height) {
  __shared__ float tile[kTile][kTile + 1];  // the extra column keeps a GPU's banks apart
  int x = blockIdx.x * kTile + threadIdx.x, y = blockIdx.y * kTile + threadIdx.y;
  for (int j = 0; j < kTile; j += kRows)
    if (x < width && y + j < height) tile[threadIdx.y + j][threadIdx.x] = in[(y + j) * width + x];
  __syncthreads();
  x = blockIdx.y * kTile + threadIdx.x;
  y = blockIdx.x * kTile + threadIdx.y;
  for (int j = 0; j < kTile; j += kRows)
    if (x < height && y + j < width) out[(y + j) * height + x] = tile[threadIdx.x][threadIdx.y + j];
}

TEST_F(Kernels, TiledTransposeOnATwoDimensionalGrid) {
  const int width = 1000, height = 333;
  std::vector<float> m(width * height);
  for (int i = 0; i < width * height; ++i) m[i] = float(i);
  vvtest::device_buffer<float> in(m.data(), m.size()), out(m.size());
  const dim3 grid((width + kTile - 1) / kTile, (height + kTile - 1) / kTile), block(kTile, kRows);
  VV_LAUNCH(transpose_kf, grid, block)(in.ptr, out.ptr, width, height);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  std::vector<float> t(m.size());
  out.to_host(t.data());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) ASSERT_EQ(t[x * height + y], m[y * width + x]) << x << "," << y;
}

// ---- Warp-shuffle reduction ------------------------------------------------------------------

__device__ int warp_sum(int v) {
  for (int offset = warpSize / 2; offset > 0; offset /= 2) v += __shfl_down_sync(0xFFFFFFFFu, v, offset);
  return v;
}

__global__ void shuffle_sum_kf(const int* in, int n, int* total) {
  __shared__ int per_warp[32];
  const int lane = threadIdx.x % warpSize, warp = threadIdx.x / warpSize;
  int v = 0;
  for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) v += in[i];
  v = warp_sum(v);
  if (lane == 0) per_warp[warp] = v;
  __syncthreads();
  if (warp == 0) {
    v = lane < int(blockDim.x / warpSize) ? per_warp[lane] : 0;
    v = warp_sum(v);
    if (lane == 0) atomicAdd(total, v);
  }
}

TEST_F(Kernels, WarpShuffleReduction) {
  const int n = 123457;
  const std::vector<int> v = random_ints(n, -50, 50, 9);
  vvtest::device_buffer<int> in(v.data(), n);
  const int zero = 0;
  vvtest::device_buffer<int> total(&zero, 1);
  VV_LAUNCH(shuffle_sum_kf, 16, 256)(in.ptr, n, total.ptr);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  int got = 0;
  total.to_host(&got);
  EXPECT_EQ(got, std::accumulate(v.begin(), v.end(), 0));
}

// ---- Block-wide inclusive prefix sum in dynamic shared memory ---------------------------------

__global__ void block_scan_kf(const int* in, int* out, int n) {
  VV_DYNAMIC_SHARED(int, buf);  // two buffers of blockDim.x ints
  const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
  int* from = buf;
  int* to = buf + blockDim.x;
  from[t] = i < n ? in[i] : 0;
  __syncthreads();
  for (int offset = 1; offset < int(blockDim.x); offset *= 2) {
    to[t] = t >= offset ? from[t] + from[t - offset] : from[t];
    __syncthreads();
    int* swap = from;
    from = to;
    to = swap;
  }
  if (i < n) out[i] = from[t];
}

TEST_F(Kernels, BlockWidePrefixSumInDynamicSharedMemory) {
  const int n = 5000, threads = 512, blocks = (n + threads - 1) / threads;
  const std::vector<int> v = random_ints(n, -9, 9, 4);
  vvtest::device_buffer<int> in(v.data(), n), out(n);
  VV_LAUNCH(block_scan_kf, blocks, threads, 2 * threads * sizeof(int))(in.ptr, out.ptr, n);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  std::vector<int> got(n);
  out.to_host(got.data());
  for (int b = 0; b < blocks; ++b) {
    int s = 0;
    for (int i = b * threads; i < std::min(n, (b + 1) * threads); ++i) ASSERT_EQ(got[i], s += v[i]) << i;
  }
}

// ---- Votes and shuffles with widths ----------------------------------------------------------

// out[8 per thread]: ballot, any, all of (lane odd), then shfl from lane 3 within 8, up 2 within
// 16, down 5 within 32, xor 1 and xor 16 within 16.
__global__ void warp_ops_kf(int* out) {
  const int lane = threadIdx.x % 32;
  const int odd = lane & 1;
  int* o = out + 8 * threadIdx.x;
  o[0] = int(__ballot_sync(0xFFFFFFFFu, odd));
  o[1] = __any_sync(0xFFFFFFFFu, lane == 31);
  o[2] = __all_sync(0xFFFFFFFFu, odd);
  o[3] = __shfl_sync(0xFFFFFFFFu, lane * 10, 3, 8);
  o[4] = __shfl_up_sync(0xFFFFFFFFu, lane * 10, 2, 16);
  o[5] = __shfl_down_sync(0xFFFFFFFFu, lane * 10, 5);
  o[6] = __shfl_xor_sync(0xFFFFFFFFu, lane * 10, 1, 16);
  o[7] = __shfl_xor_sync(0xFFFFFFFFu, lane * 10, 16, 16);
}

TEST_F(Kernels, WarpVotesAndShufflesFollowTheirWidths) {
  vvtest::device_buffer<int> out(64 * 8);
  VV_LAUNCH(warp_ops_kf, 1, 64)(out.ptr);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  std::vector<int> o(64 * 8);
  out.to_host(o.data());
  for (int t = 0; t < 64; ++t) {
    const int lane = t % 32;
    const int* r = &o[8 * t];
    EXPECT_EQ(unsigned(r[0]), 0xAAAAAAAAu) << t;
    EXPECT_EQ(r[1], 1) << t;
    EXPECT_EQ(r[2], 0) << t;
    EXPECT_EQ(r[3], ((lane & ~7) + 3) * 10) << t;
    EXPECT_EQ(r[4], (lane % 16 >= 2 ? lane - 2 : lane) * 10) << t;
    EXPECT_EQ(r[5], (lane + 5 < 32 ? lane + 5 : lane) * 10) << t;
    EXPECT_EQ(r[6], (lane ^ 1) * 10) << t;
    // xor 16 within groups of 16: the first group's lanes would read the later group, so keep
    // their own value; the second group's read the earlier one.
    EXPECT_EQ(r[7], (lane < 16 ? lane : lane ^ 16) * 10) << t;
  }
}

// ---- Atomics, each returning the old value ---------------------------------------------------

struct atomic_slots {
  int i[8];
  unsigned u[6];
  unsigned long long ull[4];
  float f[2];
  double d;
};

__global__ void atomics_kf(atomic_slots* s, int* olds) {
  const int t = blockIdx.x * blockDim.x + threadIdx.x;  // 0 .. 255
  atomicAdd(&s->i[0], 1);
  atomicSub(&s->i[1], 2);
  atomicMin(&s->i[2], 1000 - t);
  atomicMax(&s->i[3], t * 3);
  atomicAnd(&s->i[4], ~(1 << (t % 31)));
  atomicOr(&s->i[5], 1 << (t % 31));
  atomicXor(&s->i[6], t);
  if (atomicCAS(&s->i[7], 0, t + 1) == 0) olds[0] = t + 1;  // exactly one thread wins
  atomicInc(&s->u[0], 9u);
  atomicDec(&s->u[1], 9u);
  atomicAdd(&s->u[2], 3u);
  atomicMax(&s->u[3], unsigned(t));
  atomicExch(&s->u[4], 77u);
  atomicAdd(&s->ull[0], 1ull << 33);
  atomicMin(&s->ull[1], 500ull + t);
  atomicOr(&s->ull[2], 1ull << (t % 64));
  atomicAdd(&s->f[0], 0.5f);
  atomicExch(&s->f[1], 2.5f);
  atomicAdd(&s->d, 0.25);
}

TEST_F(Kernels, EveryAtomicAgreesWithItsDefinition) {
  atomic_slots init{};
  init.i[2] = 1 << 30;
  init.i[4] = -1;
  init.u[1] = 5;
  init.ull[1] = ~0ull;
  vvtest::device_buffer<atomic_slots> s(&init, 1);
  const int minus_one = -1;
  vvtest::device_buffer<int> olds(&minus_one, 1);
  VV_LAUNCH(atomics_kf, 4, 64)(s.ptr, olds.ptr);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  atomic_slots r;
  s.to_host(&r);
  int winner = 0;
  olds.to_host(&winner);
  int x = 0;
  for (int t = 0; t < 256; ++t) x ^= t;
  EXPECT_EQ(r.i[0], 256);
  EXPECT_EQ(r.i[1], -512);
  EXPECT_EQ(r.i[2], 1000 - 255);
  EXPECT_EQ(r.i[3], 255 * 3);
  EXPECT_EQ(r.i[4], int(0x80000000u));  // every one of bits 0..30 cleared
  EXPECT_EQ(r.i[5], 0x7FFFFFFF);
  EXPECT_EQ(r.i[6], x);
  EXPECT_EQ(r.i[7], winner);
  EXPECT_EQ(r.u[0], 256u % 10);                  // counts 0..9 and wraps
  EXPECT_EQ(r.u[1], (5 + 10 * 26 - 256) % 10u);  // 5, 4, ..., 0, then 9 again
  EXPECT_EQ(r.u[2], 768u);
  EXPECT_EQ(r.u[3], 255u);
  EXPECT_EQ(r.u[4], 77u);
  EXPECT_EQ(r.ull[0], 256ull << 33);
  EXPECT_EQ(r.ull[1], 500ull);
  EXPECT_EQ(r.ull[2], ~0ull);
  EXPECT_EQ(r.f[0], 128.0f);
  EXPECT_EQ(r.f[1], 2.5f);
  EXPECT_EQ(r.d, 64.0);
}

// ---- The library inside a kernel: draws and vectors --------------------------------------------

__global__ void library_inside_kf(int* dice, float* lengths, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  xs64ss_state s(1000u + uint32_t(i));
  dice[i] = vevorez::random::randint(1, 7, &s);
  const vevorez::cuvec3f v(static_cast<float>(dice[i]), 2.0f, 2.0f);
  lengths[i] = vevorez::cuvec3f_dot(v, v);
}

TEST_F(Kernels, KernelUsingTheLibrarysDrawsAndVectors) {
  const int n = 3000;
  vvtest::device_buffer<int> dice(n);
  vvtest::device_buffer<float> lengths(n);
  VV_LAUNCH(library_inside_kf, (n + 127) / 128, 128)(dice.ptr, lengths.ptr, n);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  std::vector<int> d(n);
  std::vector<float> l(n);
  dice.to_host(d.data());
  lengths.to_host(l.data());
  for (int i = 0; i < n; ++i) {
    xs64ss_state s(1000u + uint32_t(i));
    ASSERT_EQ(d[i], vevorez::random::randint(1, 7, &s)) << i;  // integer draws: the same bits
    ASSERT_EQ(l[i], float(d[i] * d[i] + 8)) << i;              // small integers: exact in float
  }
}

// ---- The runtime calls such kernels' host code needs -------------------------------------------

TEST_F(Kernels, StreamsEventsMemsetPinnedMemoryAndProperties) {
  cudaDeviceProp prop;
  ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
  EXPECT_EQ(prop.warpSize, 32);
  EXPECT_GE(prop.maxThreadsPerBlock, 1024);
  EXPECT_GE(prop.multiProcessorCount, 1);
  EXPECT_GE(prop.sharedMemPerBlock, size_t(48 * 1024));
  cudaStream_t stream;
  cudaEvent_t start, stop;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&stop), cudaSuccess);
  const int n = 4096;
  int* pinned = nullptr;
  ASSERT_EQ(cudaMallocHost(&pinned, n * sizeof(int)), cudaSuccess);
  for (int i = 0; i < n; ++i) pinned[i] = i;
  vvtest::device_buffer<int> d(n);
  const int zero = 0;
  vvtest::device_buffer<int> total(&zero, 1);
  ASSERT_EQ(cudaEventRecord(start, stream), cudaSuccess);
  ASSERT_EQ(cudaMemsetAsync(d.ptr, 0, n * sizeof(int), stream), cudaSuccess);
  ASSERT_EQ(cudaMemcpyAsync(d.ptr, pinned, n / 2 * sizeof(int), cudaMemcpyHostToDevice, stream), cudaSuccess);
  VV_LAUNCH(shuffle_sum_kf, 4, 128, 0, stream)(d.ptr, n, total.ptr);
  ASSERT_EQ(cudaMemcpyAsync(pinned, total.ptr, sizeof(int), cudaMemcpyDefault, stream), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(stop, stream), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  ASSERT_EQ(cudaEventSynchronize(stop), cudaSuccess);
  EXPECT_EQ(pinned[0], (n / 2) * (n / 2 - 1) / 2);  // the upper half was cleared
  float ms = -1;
  ASSERT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaSuccess);
  EXPECT_GE(ms, 0.0f);
  ASSERT_EQ(cudaMemset(d.ptr, 0xFF, sizeof(int)), cudaSuccess);
  std::vector<int> all(n);
  d.to_host(all.data());
  EXPECT_EQ(all[0], -1);
  EXPECT_EQ(all[1], 1);
  EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
  EXPECT_EQ(cudaEventDestroy(start), cudaSuccess);
  EXPECT_EQ(cudaEventDestroy(stop), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

#if VV_BACKEND_HOSTGPU
__global__ void null_state_kf(float* out) { out[0] = vevorez::random::randf(nullptr); }

// A kernel has no global_randstate: on the host backend, as on a GPU, a null state faults.
TEST_F(Kernels, ANullStateInAKernelIsAnIllegalAddress) {
  if (!hostgpu::testing::guarded()) GTEST_SKIP() << "HOSTGPU_CHECK=1 is not set";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "UndefinedBehaviorSanitizer, built in with AddressSanitizer, stops at the null state itself";
#endif
  const vevorez::random::xoroshiro::xs64ss_state before = vevorez::random::global_randstate;
  vvtest::device_buffer<float> out(1);
  ::testing::internal::CaptureStderr();
  VV_LAUNCH(null_state_kf, 1, 1)(out.ptr);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("a null pointer"), std::string::npos);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
  hostgpu::testing::reset();
  EXPECT_EQ(vevorez::random::global_randstate.s0, before.s0);  // untouched
}
#endif

}  // namespace
