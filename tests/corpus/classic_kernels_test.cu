// Kernels written as CUDA programs are usually written: <<<>>> launches, template kernels with
// several arguments and defaulted parameters, extern __shared__ arrays, static shared tiles, warp
// shuffles, cooperative groups (tiles, wide tiles, coalesced groups), shared-memory atomics,
// vector types and the device-side vocabulary. The file includes no runtime header, as nvcc needs
// none; on the host backend vuvuvera3_cuda_sources prepares it. Each program is checked against a
// plain host computation.
#include <cooperative_groups.h>
#include <cooperative_groups/reduce.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <vector>

#include "corpus_support.hpp"

namespace {

using corpus::device_vector;
class ClassicKernels : public corpus::GpuTest {};

__global__ void vector_add(const float* a, const float* b, float* c, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) c[i] = a[i] + b[i];
}

TEST_F(ClassicKernels, VectorAdd) {
  const int n = 10000;
  std::vector<float> a(n), b(n);
  for (int i = 0; i < n; ++i) {
    a[i] = float(i);
    b[i] = 0.5f * float(i);
  }
  device_vector<float> da(a), db(b), dc{std::vector<float>(n)};
  vector_add<<<(n + 255) / 256, 256>>>(da.ptr, db.ptr, dc.ptr, n);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  const std::vector<float> c = dc.to_host();
  for (int i = 0; i < n; ++i) ASSERT_EQ(c[i], a[i] + b[i]) << i;
}

// A block reduction in dynamic shared memory, then a warp's shuffles; two template arguments and
// a defaulted parameter.
template <int kBlock, class T>
__global__ void block_sum(const T* in, T* out, int n, T scale = T(1)) {
  extern __shared__ unsigned char shared_bytes[];
  T* const partial = reinterpret_cast<T*>(shared_bytes);
  const int t = threadIdx.x;
  T sum = T(0);
  for (int i = blockIdx.x * kBlock + t; i < n; i += kBlock * gridDim.x) sum += in[i];
  partial[t] = sum;
  __syncthreads();
  for (int s = kBlock / 2; s >= 32; s /= 2) {
    if (t < s) partial[t] += partial[t + s];
    __syncthreads();
  }
  if (t < 32) {
    T v = partial[t];
    for (int offset = 16; offset > 0; offset /= 2) v += __shfl_down_sync(0xFFFFFFFFu, v, offset);
    if (t == 0) out[blockIdx.x] = v * scale;
  }
}

TEST_F(ClassicKernels, TemplateReductionWithDynamicSharedMemoryAndDefaults) {
  const int n = 1 << 16, blocks = 8;
  std::vector<int> in(n);
  for (int i = 0; i < n; ++i) in[i] = i % 97;
  device_vector<int> din(in), dout{std::vector<int>(blocks)};
  block_sum<256, int><<<blocks, 256, 256 * sizeof(int)>>>(din.ptr, dout.ptr, n);
  const std::vector<int> partial = dout.to_host();
  EXPECT_EQ(std::accumulate(partial.begin(), partial.end(), 0), std::accumulate(in.begin(), in.end(), 0));
  block_sum<256, int><<<blocks, 256, 256 * sizeof(int)>>>(din.ptr, dout.ptr, n, 2);
  const std::vector<int> doubled = dout.to_host();
  EXPECT_EQ(doubled[3], 2 * partial[3]);
}

// A tiled transpose through a static shared tile with a padded row, on 2-D blocks.
constexpr int kTile = 16;
__global__ void transpose(const float* in, float* out, int width, int height) {
  __shared__ float tile[kTile][kTile + 1];
  int x = blockIdx.x * kTile + threadIdx.x, y = blockIdx.y * kTile + threadIdx.y;
  if (x < width && y < height) tile[threadIdx.y][threadIdx.x] = in[y * width + x];
  __syncthreads();
  x = blockIdx.y * kTile + threadIdx.x;
  y = blockIdx.x * kTile + threadIdx.y;
  if (x < height && y < width) out[y * height + x] = tile[threadIdx.x][threadIdx.y];
}

TEST_F(ClassicKernels, SharedTileTranspose) {
  const int w = 50, h = 37;
  std::vector<float> in(w * h);
  for (int i = 0; i < w * h; ++i) in[i] = float(i);
  device_vector<float> din(in), dout{std::vector<float>(w * h)};
  const dim3 block(kTile, kTile), grid((w + kTile - 1) / kTile, (h + kTile - 1) / kTile);
  transpose<<<grid, block>>>(din.ptr, dout.ptr, w, h);
  const std::vector<float> out = dout.to_host();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(out[x * h + y], in[y * w + x]) << x << ", " << y;
}

// A histogram in shared memory with atomics, bins clamped with CUDA's integer min and max.
constexpr int kBins = 64;
__global__ void histogram(const int* values, int n, unsigned* bins) {
  __shared__ unsigned local[kBins];
  for (int b = threadIdx.x; b < kBins; b += blockDim.x) local[b] = 0;
  __syncthreads();
  for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x)
    atomicAdd(&local[max(0, min(values[i], kBins - 1))], 1u);
  __syncthreads();
  for (int b = threadIdx.x; b < kBins; b += blockDim.x) atomicAdd(&bins[b], umin(local[b], 0xFFFFFFFFu));
}

TEST_F(ClassicKernels, SharedMemoryHistogramWithIntegerMinAndMax) {
  const int n = 20000;
  std::vector<int> values(n);
  std::vector<unsigned> expected(kBins, 0);
  for (int i = 0; i < n; ++i) {
    values[i] = (i * 7919) % 90 - 10;  // below and above the bins too
    ++expected[std::max(0, std::min(values[i], kBins - 1))];
  }
  device_vector<int> dv(values);
  device_vector<unsigned> dbins{std::vector<unsigned>(kBins, 0)};
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  histogram<<<12, 128, 0, stream>>>(dv.ptr, n, dbins.ptr);
  ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  EXPECT_EQ(dbins.to_host(), expected);
}

// Vector types and the intrinsics the classic programs use.
__global__ void vector_types(const float4* in, float4* out, int2* product, int n) {
  const int i = __mul24(blockIdx.x, blockDim.x) + threadIdx.x;
  if (i >= n) return;
  const float4 v = __ldg(&in[i]);
  const float inv = rsqrtf(v.x * v.x + v.y * v.y + v.z * v.z + v.w * v.w);
  out[i] = make_float4(v.x * inv, __saturatef(v.y), __fdividef(v.z, 2.0f), __expf(0.0f));
  product[i] = make_int2(__umul24(i, 3), static_cast<int>(umax(i, 7)));
}

TEST_F(ClassicKernels, VectorTypesAndIntrinsics) {
  static_assert(sizeof(float4) == 16 && alignof(float4) == 16, "float4 as nvcc lays it out");
  static_assert(sizeof(int2) == 8 && alignof(int2) == 8, "int2 as nvcc lays it out");
  static_assert(sizeof(uchar3) == 3 && sizeof(double2) == 16, "vector sizes as nvcc's");
  const int n = 100;
  std::vector<float4> in(n);
  for (int i = 0; i < n; ++i) in[i] = make_float4(float(i + 1), 2.0f * float(i) - 50.0f, float(i), 0.0f);
  device_vector<float4> din(in), dout{std::vector<float4>(n)};
  device_vector<int2> dprod{std::vector<int2>(n)};
  vector_types<<<(n + 31) / 32, 32>>>(din.ptr, dout.ptr, dprod.ptr, n);
  const std::vector<float4> out = dout.to_host();
  const std::vector<int2> prod = dprod.to_host();
  for (int i = 0; i < n; ++i) {
    const float4 v = in[i];
    const float norm = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z + v.w * v.w);
    EXPECT_NEAR(out[i].x, v.x / norm, 1e-6f) << i;
    EXPECT_EQ(out[i].y, std::fmin(std::fmax(v.y, 0.0f), 1.0f)) << i;
    EXPECT_NEAR(out[i].z, v.z / 2.0f, 1e-6f) << i;
    EXPECT_EQ(out[i].w, 1.0f) << i;
    EXPECT_EQ(prod[i].x, 3 * i) << i;
    EXPECT_EQ(prod[i].y, std::max(i, 7)) << i;
  }
}

// Dynamic shared memory declared at namespace scope, the spelling several kernels share.
extern __shared__ float staged[];

__global__ void reverse_block(const float* in, float* out) {
  const int t = threadIdx.x, base = blockIdx.x * blockDim.x;
  staged[t] = in[base + t];
  __syncthreads();
  out[base + t] = staged[blockDim.x - 1 - t];
}

TEST_F(ClassicKernels, NamespaceScopeDynamicSharedMemory) {
  const int block = 64, blocks = 5;
  std::vector<float> in(block * blocks);
  for (size_t i = 0; i < in.size(); ++i) in[i] = float(i);
  device_vector<float> din(in), dout{std::vector<float>(in.size())};
  reverse_block<<<blocks, block, block * sizeof(float)>>>(din.ptr, dout.ptr);
  const std::vector<float> out = dout.to_host();
  for (int b = 0; b < blocks; ++b)
    for (int t = 0; t < block; ++t) ASSERT_EQ(out[b * block + t], in[b * block + block - 1 - t]);
}

// A kernel template whose arguments are deduced from the launch's arguments.
template <class T>
__global__ void scale(T* data, int n, T factor) {
  for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) data[i] *= factor;
}

TEST_F(ClassicKernels, DeducedTemplateArguments) {
  std::vector<double> values(1000, 1.5);
  device_vector<double> d(values);
  scale<<<4, 64>>>(d.ptr, 1000, 4.0);  // a comment with <<<1, 1>>> in it is left alone
  const char* text = "nor is kernel<<<1, 1>>>() in a string";
  EXPECT_NE(text[0], '\0');
  EXPECT_EQ(d.to_host()[999], 6.0);
}

// A five-point convolution whose weights are in constant memory, and the device queries and
// pitched copies such programs start with.
__constant__ float weights[5];

__global__ void convolve(const float* in, float* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  float s = 0.0f;
#pragma unroll
  for (int k = -2; k <= 2; ++k) s += weights[k + 2] * in[min(max(i + k, 0), n - 1)];
  out[i] = s;
}

TEST_F(ClassicKernels, ConstantMemoryConvolutionAndDeviceQueries) {
  int warp = 0, device = -1;
  ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
  ASSERT_EQ(cudaDeviceGetAttribute(&warp, cudaDevAttrWarpSize, device), cudaSuccess);
  EXPECT_EQ(warp, 32);
  const float w[5] = {0.1f, 0.2f, 0.4f, 0.2f, 0.1f};
  ASSERT_EQ(cudaMemcpyToSymbol(weights, w, sizeof w), cudaSuccess);
  const int n = 300;
  std::vector<float> in(n);
  for (int i = 0; i < n; ++i) in[i] = float(i % 17);
  device_vector<float> din(in), dout{std::vector<float>(n)};
  convolve<<<(n + 127) / 128, 128>>>(din.ptr, dout.ptr, n);
  const std::vector<float> out = dout.to_host();
  for (int i = 0; i < n; ++i) {
    float s = 0.0f;
    for (int k = -2; k <= 2; ++k) s += w[k + 2] * in[std::min(std::max(i + k, 0), n - 1)];
    ASSERT_NEAR(out[i], s, 1e-5f) << i;
  }
  // A pitched 2-D copy round trip.
  float* pitched = nullptr;
  size_t pitch = 0;
  ASSERT_EQ(cudaMallocPitch(reinterpret_cast<void**>(&pitched), &pitch, 7 * sizeof(float), 5), cudaSuccess);
  EXPECT_GE(pitch, 7 * sizeof(float));
  std::vector<float> grid(35), back(35, 0.0f);
  std::iota(grid.begin(), grid.end(), 0.0f);
  ASSERT_EQ(cudaMemcpy2D(pitched, pitch, grid.data(), 7 * sizeof(float), 7 * sizeof(float), 5, cudaMemcpyHostToDevice),
            cudaSuccess);
  ASSERT_EQ(cudaMemcpy2D(back.data(), 7 * sizeof(float), pitched, pitch, 7 * sizeof(float), 5, cudaMemcpyDeviceToHost),
            cudaSuccess);
  EXPECT_EQ(back, grid);
  EXPECT_EQ(cudaFree(pitched), cudaSuccess);
}

namespace cg = cooperative_groups;

// Cooperative groups: a block, its static tiles of 16 reducing with cg::reduce, a dynamic tile,
// shuffles of a 16-byte value and the tile's votes.
struct sample {
  double value;
  int index;
  int weight;
};

__global__ void groups(const int* in, int* sums, int* ranks, sample* firsts, unsigned* votes) {
  cg::thread_block block = cg::this_thread_block();
  cg::thread_block_tile<16> tile = cg::tiled_partition<16>(block);
  const unsigned i = block.thread_rank();
  const int v = in[blockIdx.x * blockDim.x + i];
  const int total = cg::reduce(tile, v, cg::plus<int>());
  const int largest = cg::reduce(tile, v, cg::greater<int>());
  if (tile.thread_rank() == 0) {
    sums[blockIdx.x * tile.meta_group_size() + tile.meta_group_rank()] = total;
    atomicMax(&sums[gridDim.x * tile.meta_group_size()], largest);
  }
  cg::thread_group eight = cg::tiled_partition(block, 8);
  ranks[blockIdx.x * blockDim.x + i] = static_cast<int>(eight.thread_rank() * 100 + tile.thread_rank());
  const sample mine{0.5 * v, static_cast<int>(i), v % 3};
  const sample first = tile.shfl(mine, 0);
  if (tile.thread_rank() == 15) firsts[blockIdx.x * tile.meta_group_size() + tile.meta_group_rank()] = first;
  const unsigned ballot = tile.ballot(v % 2 == 0);
  if (tile.thread_rank() == 1) votes[blockIdx.x * tile.meta_group_size() + tile.meta_group_rank()] = ballot;
  block.sync();
}

TEST_F(ClassicKernels, CooperativeGroupsTilesReduceShuffleAndVote) {
  const int blocks = 3, threads = 64, tiles = threads / 16;
  std::vector<int> in(blocks * threads);
  for (size_t i = 0; i < in.size(); ++i) in[i] = int((i * 37) % 101);
  device_vector<int> din(in), dsums{std::vector<int>(blocks * tiles + 1, 0)}, dranks{std::vector<int>(in.size())};
  device_vector<sample> dfirsts{std::vector<sample>(blocks * tiles)};
  device_vector<unsigned> dvotes{std::vector<unsigned>(blocks * tiles)};
  groups<<<blocks, threads>>>(din.ptr, dsums.ptr, dranks.ptr, dfirsts.ptr, dvotes.ptr);
  const std::vector<int> sums = dsums.to_host(), ranks = dranks.to_host();
  const std::vector<sample> firsts = dfirsts.to_host();
  const std::vector<unsigned> votes = dvotes.to_host();
  for (int t = 0; t < blocks * tiles; ++t) {
    int sum = 0;
    unsigned ballot = 0;
    for (int k = 0; k < 16; ++k) {
      sum += in[t * 16 + k];
      if (in[t * 16 + k] % 2 == 0) ballot |= 1u << k;
    }
    EXPECT_EQ(sums[t], sum) << t;
    EXPECT_EQ(votes[t], ballot) << t;
    EXPECT_EQ(firsts[t].value, 0.5 * in[t * 16]) << t;
    EXPECT_EQ(firsts[t].index, (t % tiles) * 16) << t;
    EXPECT_EQ(firsts[t].weight, in[t * 16] % 3) << t;
  }
  EXPECT_EQ(sums[blocks * tiles], *std::max_element(in.begin(), in.end()));
  for (size_t i = 0; i < ranks.size(); ++i) EXPECT_EQ(ranks[i], int(i % 8 * 100 + i % 16)) << i;
}

// Coalesced groups: the threads whose value passes a filter append it to a list with one
// atomicAdd per group of coalesced lanes (each takes its place by its rank), count their group's
// even values with a reduction over the group, whatever its size, and their values of each
// residue modulo 3 by the group's partition by that label.
__global__ void compact_passing(const int* in, int n, int threshold, int* out, int* count, int* evens, int* residues) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n && in[i] > threshold) {
    cg::coalesced_group active = cg::coalesced_threads();
    int base = 0;
    if (active.thread_rank() == 0) base = atomicAdd(count, static_cast<int>(active.size()));
    base = active.shfl(base, 0);
    out[base + static_cast<int>(active.thread_rank())] = in[i];
    const cg::coalesced_group even = cg::binary_partition(active, in[i] % 2 == 0);
    const int group_evens = cg::reduce(even, in[i] % 2 == 0 ? 1 : 0, cg::plus<int>());
    if (even.thread_rank() == 0) atomicAdd(evens, group_evens);
    const cg::coalesced_group same_residue = cg::labeled_partition(active, in[i] % 3);
    if (same_residue.thread_rank() == 0) atomicAdd(&residues[in[i] % 3], static_cast<int>(same_residue.size()));
  }
}

TEST_F(ClassicKernels, CoalescedGroupsAggregateAtomics) {
  const int n = 5000, threshold = 60;
  std::vector<int> in(n);
  for (int i = 0; i < n; ++i) in[i] = (i * 7919) % 101;
  device_vector<int> din(in), dout{std::vector<int>(n, -1)}, dcount{std::vector<int>(1, 0)},
      devens{std::vector<int>(1, 0)}, dresidues{std::vector<int>(3, 0)};
  compact_passing<<<(n + 127) / 128, 128>>>(din.ptr, n, threshold, dout.ptr, dcount.ptr, devens.ptr, dresidues.ptr);
  std::vector<int> want;
  for (int v : in)
    if (v > threshold) want.push_back(v);
  const int count = dcount.to_host()[0];
  ASSERT_EQ(count, int(want.size()));
  std::vector<int> got = dout.to_host();
  got.resize(size_t(count));
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(devens.to_host()[0], int(std::count_if(want.begin(), want.end(), [](int v) { return v % 2 == 0; })));
  const std::vector<int> residues = dresidues.to_host();
  for (int r = 0; r < 3; ++r)
    EXPECT_EQ(residues[r], int(std::count_if(want.begin(), want.end(), [r](int v) { return v % 3 == r; }))) << r;
}

// Tiles wider than a warp: each tile of 128 threads of a 256-thread block sums its values with
// cg::reduce, passes a value from its rank 5 to all its members, votes, and exchanges values
// through shared memory with the tile's sync between the writes and the reads (the memory a GPU
// before compute capability 8.0 needs for them is given to this_thread_block).
__global__ void wide_tiles(const int* in, int* sums, int* shifted, int* votes) {
  __shared__ cg::block_tile_memory<256> tile_memory;
  __shared__ int staged[256];
  cg::thread_block block = cg::this_thread_block(tile_memory);
  cg::thread_block_tile<128> tile = cg::tiled_partition<128>(block);
  const unsigned i = block.thread_rank();
  const int v = in[blockIdx.x * blockDim.x + i];
  const int total = cg::reduce(tile, v, cg::plus<int>());
  const int fifth = tile.shfl(v, 5);
  const int any_large = tile.any(v > 95), all_small = tile.all(v < 101);
  staged[i] = v + fifth;
  tile.sync();
  const unsigned next = tile.meta_group_rank() * 128 + (tile.thread_rank() + 1) % 128;
  shifted[blockIdx.x * blockDim.x + i] = staged[next];
  if (tile.thread_rank() == 0) {
    sums[blockIdx.x * 2 + tile.meta_group_rank()] = total;
    votes[blockIdx.x * 2 + tile.meta_group_rank()] = any_large * 2 + all_small;
  }
}

TEST_F(ClassicKernels, TilesWiderThanAWarp) {
  const int blocks = 3, threads = 256;
  std::vector<int> in(blocks * threads);
  for (size_t i = 0; i < in.size(); ++i) in[i] = int((i * 53) % 97);
  device_vector<int> din(in), dsums{std::vector<int>(blocks * 2)}, dshifted{std::vector<int>(in.size())},
      dvotes{std::vector<int>(blocks * 2)};
  wide_tiles<<<blocks, threads>>>(din.ptr, dsums.ptr, dshifted.ptr, dvotes.ptr);
  const std::vector<int> sums = dsums.to_host(), shifted = dshifted.to_host(), votes = dvotes.to_host();
  for (int t = 0; t < blocks * 2; ++t) {
    int sum = 0, large = 0;
    for (int k = 0; k < 128; ++k) {
      sum += in[t * 128 + k];
      large |= in[t * 128 + k] > 95 ? 1 : 0;
    }
    EXPECT_EQ(sums[t], sum) << t;
    EXPECT_EQ(votes[t], large * 2 + 1) << t;
    for (int k = 0; k < 128; ++k)
      EXPECT_EQ(shifted[t * 128 + k], in[t * 128 + (k + 1) % 128] + in[t * 128 + 5]) << t << " " << k;
  }
}

}  // namespace
