// Kernels in, regions and results out. Above each kernel, what hostcu compiles it into
// ("// regions: ..." is checked against hostcu --explain by explain.cmake); main() runs each
// compiled kernel in its compiled form and as fibers, in the natural order and under shuffle
// seeds, and requires the same bits every time (all are race-free, each result written once or
// reduced in an order the kernel fixes; with multiply-adds contracted, each form its own bits).
#include <cassert>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <hostgpu/testing.hpp>

constexpr int kTile = 16;

// A 1-D stencil of radius 2 through a shared window with its halo: the thread's index, made of
// threadIdx and blockIdx alone, is computed again after the barrier rather than kept.
// regions: stencil1d: threads | sync | threads
__global__ void stencil1d(const float* in, float* out, int n) {
  __shared__ float window[64 + 4];
  const int t = threadIdx.x;
  const int i = blockIdx.x * 64 + t;
  window[t + 2] = i < n ? in[i] : 0.0f;
  if (t < 2) {
    window[t] = i >= 2 ? in[i - 2] : 0.0f;
    window[t + 66] = i + 64 < n ? in[i + 64] : 0.0f;
  }
  __syncthreads();
  if (i < n)
    out[i] =
        0.1f * window[t] + 0.2f * window[t + 1] + 0.4f * window[t + 2] + 0.2f * window[t + 3] + 0.1f * window[t + 4];
}

// Tiled matrix multiply: barriers in a loop every thread runs alike; the inner product's loop, of
// a few trips known at compile time, left in the thread loop, which the compiler unrolls it in.
// regions: matmul: threads | for { threads | sync | threads | sync } | threads (per thread: acc)
__global__ void matmul(const float* a, const float* b, float* c, int n) {
  __shared__ float as[kTile][kTile], bs[kTile][kTile];
  const int tx = threadIdx.x, ty = threadIdx.y;
  const int row = blockIdx.y * kTile + ty, col = blockIdx.x * kTile + tx;
  float acc = 0.0f;
  for (int k0 = 0; k0 < n; k0 += kTile) {
    as[ty][tx] = a[row * n + k0 + tx];
    bs[ty][tx] = b[(k0 + ty) * n + col];
    __syncthreads();
#pragma unroll 4
    for (int k = 0; k < kTile; ++k) acc += as[ty][k] * bs[k][tx];
    __syncthreads();
  }
  c[row * n + col] = acc;
}

// A tree reduction to the maximum: a grid-stride loop (its trips a loop of the block's, eight
// trips of every thread a thread loop, the last ones masked), then a halving loop whose bound
// every thread computes alike.
// regions: tree_max: threads | strided | threads | sync | for { threads | sync } | threads (per thread: m)
template <class T>
__global__ void tree_max(const T* in, int n, T* block_max) {
  __shared__ T part[128];
  const unsigned t = threadIdx.x;
  T m = in[0];
  for (int i = int(blockIdx.x * blockDim.x + t); i < n; i += int(blockDim.x * gridDim.x)) m = in[i] > m ? in[i] : m;
  part[t] = m;
  __syncthreads();
  for (unsigned half = blockDim.x >> 1; half != 0; half >>= 1) {
    if (t < half && part[t + half] > part[t]) part[t] = part[t + half];
    __syncthreads();
  }
  if (t == 0) block_max[blockIdx.x] = part[0];
}

// A histogram through shared atomics.
// regions: histogram: strided | sync | strided | sync | strided
__global__ void histogram(const int* in, int n, unsigned* bins) {
  __shared__ unsigned local[64];
  for (int b = threadIdx.x; b < 64; b += blockDim.x) local[b] = 0;
  __syncthreads();
  for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) atomicAdd(&local[in[i]], 1u);
  __syncthreads();
  for (int b = threadIdx.x; b < 64; b += blockDim.x) atomicAdd(&bins[b], local[b]);
}

// SAXPY with the usual early return: one thread loop, the return ends a thread's trip.
// regions: saxpy: threads
__global__ void saxpy(int n, float a, const float* x, float* y) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  y[i] = a * x[i] + y[i];
}

// A three-dimensional block reversed through shared memory: the linear index of x, y and z.
// regions: reverse3d: threads | sync | threads
__global__ void reverse3d(const int* in, int* out) {
  __shared__ int s[4 * 4 * 4];
  const unsigned t = (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x;
  const unsigned nt = blockDim.x * blockDim.y * blockDim.z;
  s[t] = in[blockIdx.x * nt + t] * 3 + int(threadIdx.z);
  __syncthreads();
  out[blockIdx.x * nt + t] = s[nt - 1 - t];
}

// A while loop with a barrier, its bound halved by a statement the block runs once.
// regions: halving: threads | sync | while { threads | sync | block } | threads
__global__ void halving(const float* in, float* out) {
  __shared__ float part[128];
  const int t = threadIdx.x;
  part[t] = in[blockIdx.x * blockDim.x + t];
  __syncthreads();
  int stride = blockDim.x / 2;
  while (stride > 0) {
    if (t < stride) part[t] = part[t] + part[t + stride];
    __syncthreads();
    stride >>= 1;
  }
  if (t == 0) out[blockIdx.x] = part[0];
}

// Barriers in a branch every thread of a block takes alike, and in a do-while loop.
// regions: branches: threads | if { sync | threads | sync } else { do { threads | sync | block } } | threads (per
// thread: v)
__global__ void branches(const int* in, int* out, int rounds) {
  __shared__ int s[64];
  const int t = threadIdx.x;
  int v = in[blockIdx.x * 64 + t];
  s[t] = v;
  if (blockIdx.x % 2 == 0) {
    __syncthreads();
    v = s[63 - t];
    __syncthreads();
  } else {
    int r = 0;
    do {
      v += s[(t + r) % 64];
      __syncthreads();
      ++r;
    } while (r < rounds);
  }
  out[blockIdx.x * 64 + t] = v;
}

// A thread's own array, live across a barrier, filled by a loop whose trips every thread shares
// (a parameter's count): the loop runs outside the thread loop, each trip a thread loop.
// regions: local_array: threads | for { threads } | threads | sync | threads (per thread: v)
__global__ void local_array(const float* in, float* out, int width) {
  extern __shared__ float dyn[];
  float v[4];
  const int t = threadIdx.x;
  for (int k = 0; k < 4; ++k) v[k] = 0.0f;
  for (int k = 0; k < width; ++k) v[k] = in[(blockIdx.x * blockDim.x + t) * 4 + k];
  dyn[t] = v[0] + v[1] + v[2] + v[3];
  __syncthreads();
  out[blockIdx.x * blockDim.x + t] = dyn[blockDim.x - 1 - t] * v[t % 4];
}

__device__ unsigned lane_of_thread() { return threadIdx.x % 32; }

// A parameter each thread moves, and a device function that reads threadIdx itself.
// regions: moved_pointer: threads | sync | threads (per thread: in)
__global__ void moved_pointer(const int* in, int* out) {
  __shared__ int s[64];
  in += blockIdx.x * blockDim.x;
  const int t = threadIdx.x;
  s[t] = in[t] + int(lane_of_thread()) * 1000;
  __syncthreads();
  out[blockIdx.x * blockDim.x + t] = s[(t + 1) % 64] - in[t];
}

// Loops of each thread's own trips (one with an unsigned index, which may wrap) run in lockstep,
// and atomics on shared memory, a scalar's too.
// regions: uneven_trips: threads | lockstep | threads | lockstep | threads | sync | threads | sync | threads (per
// thread: acc, k, hits, i, (lockstep trips))
__global__ void uneven_trips(const float* in, float* out) {
  __shared__ float s[64];
  __shared__ int top;
  const int t = threadIdx.x;
  if (t == 0) top = -1;
  float acc = 0;
  for (int k = 0; k < t % 7; ++k) acc += in[blockIdx.x * 64 + (t + k) % 64];
  unsigned hits = 0;
  for (unsigned i = threadIdx.x; i < 200u; i += blockDim.x) hits += i % 3;
  s[t] = acc + float(hits);
  __syncthreads();
  atomicMax(&top, int(s[(t + 5) % 64] * 100));
  __syncthreads();
  out[blockIdx.x * 64 + t] = s[63 - t] + float(top);
}

// Warp operations at the block's level: each splits its statement into an exchange of the lanes'
// operands and the statement with each lane's result. Shuffles of every kind, with a width, and
// votes, in a block whose last warp is partial (48 threads).
// regions: warp_ops: threads | for { warp | threads } | warp | threads | warp | threads | warp | threads | warp |
// threads | warp | threads | warp | threads | warp | threads | sync | threads (per thread: v, up, across, from,
// positive, any, all, top)
__global__ void warp_ops(const float* in, float* out, unsigned* votes) {
  const int t = threadIdx.x;
  float v = in[blockIdx.x * blockDim.x + t];
  for (int d = 16; d > 0; d /= 2) v += __shfl_down_sync(0xFFFFFFFFu, v, d);
  float up = __shfl_up_sync(0xFFFFFFFFu, v, 3);
  const float across = __shfl_xor_sync(0xFFFFFFFFu, up, 5, 16);
  const float from = __shfl_sync(0xFFFFFFFFu, across, (t * 7) % 32);
  const unsigned positive = __ballot_sync(0xFFFFFFFFu, from > 0.0f);
  const int any = __any_sync(0xFFFFFFFFu, t % 32 == 3);
  const int all = __all_sync(0xFFFFFFFFu, from < 100.0f);
  const int top = max(t * 3 % 7, __shfl_xor_sync(0xFFFFFFFFu, t * 3 % 7, 1));
  __syncwarp();
  out[blockIdx.x * blockDim.x + t] = v + up + across + from;
  votes[blockIdx.x * blockDim.x + t] = positive ^ unsigned(any << 1) ^ unsigned(all << 2) ^ unsigned(top << 3);
}

// The usual block reduction: warps' shuffles, a shared array, then the first warp alone (a
// condition of each thread's around warp operations only).
// regions: block_reduce: threads | for { warp | threads } | threads | sync | masked if { threads | for { warp | threads
// } | threads } else { threads } (per thread: v, w)
__global__ void block_reduce(const float* in, float* out) {
  __shared__ float warps[32];
  const int t = threadIdx.x;
  float v = in[blockIdx.x * blockDim.x + t];
  for (int d = 16; d > 0; d /= 2) v += __shfl_down_sync(0xFFFFFFFFu, v, d);
  if (t % 32 == 0) warps[t / 32] = v;
  __syncthreads();
  if (t < 32) {
    float w = t < int(blockDim.x / 32) ? warps[t] : 0.0f;
    for (int d = 16; d > 0; d /= 2) w += __shfl_xor_sync(0xFFFFFFFFu, w, d);
    if (t == 0) out[blockIdx.x] = w;
  } else if (t == 32) {
    out[gridDim.x + blockIdx.x] = v;
  }
}

// Half a warp shuffles with a mask of all 32 lanes: the other half never arrives. Fibers wait for
// it for ever (the block is stuck); the compiled form sees it missing. Both end the grid.
// regions: half_warp: threads | masked if { warp | threads } | threads (per thread: v)
__global__ void half_warp(float* p) {
  float v = p[threadIdx.x];
  if (threadIdx.x < 16) v = __shfl_down_sync(0xFFFFFFFFu, v, 1);
  p[threadIdx.x] = v;
}

// A kernel with no work, as programs launch to start the runtime, and one of a barrier alone.
// regions: empty_kernel: nothing
__global__ void empty_kernel() {}
// regions: only_barrier: sync
__global__ void only_barrier() { __syncthreads(); }

// --- kernels that keep running as fibers, and why ---------------------------------------------

// regions: divergent: runs its threads as fibers: a barrier under a condition that depends on the thread
__global__ void divergent(float* p) {
  if (threadIdx.x < 16) __syncthreads();
  p[threadIdx.x] = 1;
}

// regions: per_thread_trips: runs its threads as fibers: a barrier in a loop whose trips depend on the thread
__global__ void per_thread_trips(float* p) {
  for (unsigned i = 0; i < threadIdx.x; ++i) __syncthreads();
  p[threadIdx.x] = 1;
}

// regions: early_return: runs its threads as fibers: it returns before a barrier
__global__ void early_return(float* p, int n) {
  __shared__ float s[32];
  if (int(threadIdx.x) >= n) return;
  s[threadIdx.x] = p[threadIdx.x];
  __syncthreads();
  p[threadIdx.x] = s[31 - threadIdx.x];
}

// regions: leaves_loop: runs its threads as fibers: a loop with a barrier is left early (break, continue or return)
__global__ void leaves_loop(float* p, int n) {
  for (int k = 0; k < n; ++k) {
    __syncthreads();
    if (p[k] < 0) break;
  }
}

// regions: spin_lock: runs its threads as fibers: it calls atomicCAS, with which a thread may wait for another
__global__ void spin_lock(int* lock, int* count) {
  while (atomicCAS(lock, 0, 1) != 0) {
  }
  ++*count;
  atomicExch(lock, 0);
}

// regions: flag_wait: runs its threads as fibers: it reads or writes volatile memory, through which a thread may wait
// for another
__global__ void flag_wait(volatile int* flag, int* out) {
  if (threadIdx.x == 0) *flag = 1;
  while (*flag == 0) {
  }
  out[threadIdx.x] = 1;
}

__device__ void block_step(float* s) {
  s[threadIdx.x] += 1;
  __syncthreads();
}

// regions: barrier_in_call: runs its threads as fibers: it calls block_step, which waits for other threads (a barrier
// or a warp operation)
__global__ void barrier_in_call(float* p) {
  __shared__ float s[32];
  s[threadIdx.x] = p[threadIdx.x];
  block_step(s);
  p[threadIdx.x] = s[31 - threadIdx.x];
}

// regions: barrier_in_lambda: runs its threads as fibers: it calls a lambda, which waits for other threads (a
// barrier or a warp operation)
__global__ void barrier_in_lambda(float* p) {
  auto step = [&] { __syncthreads(); };
  p[threadIdx.x] = 1;
  step();
}

// regions: counted: runs its threads as fibers: it calls __syncthreads_count, a barrier with a value
__global__ void counted(const int* in, int* out) { out[threadIdx.x] = __syncthreads_count(in[threadIdx.x] > 0); }

// --- the runs ----------------------------------------------------------------------------------

namespace {

int failures = 0;

void check(cudaError_t e, const char* what) {
  if (e != cudaSuccess) {
    std::printf("FAIL %s: %s\n", what, cudaGetErrorString(e));
    ++failures;
  }
}

template <class T>
T* device_copy(const std::vector<T>& host) {
  T* d = nullptr;
  check(cudaMalloc(&d, host.size() * sizeof(T)), "cudaMalloc");
  check(cudaMemcpy(d, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice), "cudaMemcpy");
  return d;
}

template <class T>
std::vector<unsigned char> bytes_of(const T* d, size_t n) {
  std::vector<unsigned char> out(n * sizeof(T));
  check(cudaMemcpy(out.data(), d, out.size(), cudaMemcpyDeviceToHost), "cudaMemcpy back");
  return out;
}

std::vector<float> floats(size_t n, unsigned seed) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    v[i] = float(seed >> 8) / float(1 << 24) - 0.5f;
  }
  return v;
}

struct kernel_case {
  const char* name;
  std::function<std::vector<unsigned char>()> run;  // launches the kernel, returns its output's bytes
};

std::vector<kernel_case> cases() {
  std::vector<kernel_case> c;
  c.push_back({"stencil1d", [] {
                 const int n = 1000;  // the last block partial
                 float* in = device_copy(floats(n, 1));
                 float* out = device_copy(std::vector<float>(n));
                 stencil1d<<<(n + 63) / 64, 64>>>(in, out, n);
                 auto r = bytes_of(out, n);
                 cudaFree(in), cudaFree(out);
                 return r;
               }});
  c.push_back({"matmul", [] {
                 const int n = 48;
                 float* a = device_copy(floats(n * n, 2));
                 float* b = device_copy(floats(n * n, 3));
                 float* out = device_copy(std::vector<float>(n * n));
                 matmul<<<dim3(n / kTile, n / kTile), dim3(kTile, kTile)>>>(a, b, out, n);
                 auto r = bytes_of(out, n * n);
                 cudaFree(a), cudaFree(b), cudaFree(out);
                 return r;
               }});
  c.push_back({"tree_max", [] {
                 const int n = 100003, blocks = 7;  // trips differ between threads
                 const std::vector<float> values = floats(n, 4);
                 double* in = device_copy(std::vector<double>(values.begin(), values.end()));
                 double* top = device_copy(std::vector<double>(blocks));
                 tree_max<double><<<blocks, 128>>>(in, n, top);
                 auto r = bytes_of(top, blocks);
                 cudaFree(in), cudaFree(top);
                 return r;
               }});
  c.push_back({"histogram", [] {
                 const int n = 50000;
                 std::vector<int> values(n);
                 for (int i = 0; i < n; ++i) values[i] = (i * 7919) % 64;
                 int* in = device_copy(values);
                 unsigned* bins = device_copy(std::vector<unsigned>(64));
                 histogram<<<5, 96>>>(in, n, bins);
                 auto r = bytes_of(bins, 64);
                 cudaFree(in), cudaFree(bins);
                 return r;
               }});
  c.push_back({"saxpy", [] {
                 const int n = 1000;
                 float* x = device_copy(floats(n, 5));
                 float* y = device_copy(floats(n, 6));
                 saxpy<<<(n + 127) / 128, 128>>>(n, 2.5f, x, y);
                 auto r = bytes_of(y, n);
                 cudaFree(x), cudaFree(y);
                 return r;
               }});
  c.push_back({"reverse3d", [] {
                 std::vector<int> values(3 * 64);
                 for (size_t i = 0; i < values.size(); ++i) values[i] = int(i * 31 % 97);
                 int* in = device_copy(values);
                 int* out = device_copy(std::vector<int>(values.size()));
                 reverse3d<<<3, dim3(4, 4, 4)>>>(in, out);
                 auto r = bytes_of(out, values.size());
                 cudaFree(in), cudaFree(out);
                 return r;
               }});
  c.push_back({"halving", [] {
                 float* in = device_copy(floats(6 * 128, 7));
                 float* out = device_copy(std::vector<float>(6));
                 halving<<<6, 128>>>(in, out);
                 auto r = bytes_of(out, 6);
                 cudaFree(in), cudaFree(out);
                 return r;
               }});
  c.push_back({"branches", [] {
                 std::vector<int> values(4 * 64);
                 for (size_t i = 0; i < values.size(); ++i) values[i] = int(i * 13 % 41);
                 int* in = device_copy(values);
                 int* out = device_copy(std::vector<int>(values.size()));
                 branches<<<4, 64>>>(in, out, 3);
                 auto r = bytes_of(out, values.size());
                 cudaFree(in), cudaFree(out);
                 return r;
               }});
  c.push_back({"local_array", [] {
                 float* in = device_copy(floats(2 * 64 * 4, 8));
                 float* out = device_copy(std::vector<float>(2 * 64));
                 local_array<<<2, 64, 64 * sizeof(float)>>>(in, out, 4);
                 auto r = bytes_of(out, 2 * 64);
                 cudaFree(in), cudaFree(out);
                 return r;
               }});
  c.push_back({"moved_pointer", [] {
                 std::vector<int> values(3 * 64);
                 for (size_t i = 0; i < values.size(); ++i) values[i] = int(i * 17 % 53);
                 int* in = device_copy(values);
                 int* out = device_copy(std::vector<int>(values.size()));
                 moved_pointer<<<3, 64>>>(in, out);
                 auto r = bytes_of(out, values.size());
                 cudaFree(in), cudaFree(out);
                 return r;
               }});
  c.push_back({"warp_ops", [] {
                 float* in = device_copy(floats(2 * 48, 10));
                 float* out = device_copy(std::vector<float>(2 * 48));
                 unsigned* votes = device_copy(std::vector<unsigned>(2 * 48));
                 warp_ops<<<2, 48>>>(in, out, votes);
                 auto r = bytes_of(out, 2 * 48);
                 auto v = bytes_of(votes, 2 * 48);
                 r.insert(r.end(), v.begin(), v.end());
                 cudaFree(in), cudaFree(out), cudaFree(votes);
                 return r;
               }});
  c.push_back({"block_reduce", [] {
                 float* in = device_copy(floats(3 * 256, 11));
                 float* out = device_copy(std::vector<float>(6));
                 block_reduce<<<3, 256>>>(in, out);
                 auto r = bytes_of(out, 6);
                 cudaFree(in), cudaFree(out);
                 return r;
               }});
  c.push_back({"empty_kernel and only_barrier", [] {
                 empty_kernel<<<3, 64>>>();
                 only_barrier<<<dim3(2, 2), dim3(8, 4, 2)>>>();
                 return std::vector<unsigned char>{static_cast<unsigned char>(cudaDeviceSynchronize())};
               }});
  c.push_back({"uneven_trips", [] {
                 float* in = device_copy(floats(3 * 64, 9));
                 float* out = device_copy(std::vector<float>(3 * 64));
                 uneven_trips<<<3, 64>>>(in, out);
                 auto r = bytes_of(out, 3 * 64);
                 cudaFree(in), cudaFree(out);
                 return r;
               }});
  return c;
}

}  // namespace

int main() {
  if (hostgpu::testing::guarded()) {
    std::printf("skipped: guarded mode runs every kernel as fibers\n");
    return 0;
  }
  const uint64_t seeds[] = {0, 7, 12345};
  for (const kernel_case& k : cases()) {
    // The references: the kernel's threads as fibers, and its compiled form, in the natural order.
    std::vector<unsigned char> expected[2];
    for (const bool compiled : {false, true}) {
      hostgpu::testing::set_compiled_kernels(compiled);
      hostgpu::testing::set_shuffle_seed(0);
      const uint64_t before = hostgpu::testing::compiled_blocks();
      expected[compiled] = k.run();
      if ((hostgpu::testing::compiled_blocks() != before) != compiled) {
        std::printf("FAIL %s: %s\n", k.name,
                    compiled ? "its compiled form did not run" : "a compiled block ran with compiled kernels off");
        ++failures;
      }
    }
#ifndef HOSTGPU_CONTRACT_KERNELS
    // With multiply-adds contracted the forms may differ: a checked access between a multiply and
    // its add keeps GCC from fusing them on the fibers' path (nvcc would), not in the compiled form.
    if (expected[0] != expected[1]) {
      std::printf("FAIL %s: its compiled form's result differs from its fibers'\n", k.name);
      ++failures;
    }
#endif
    for (const bool compiled : {true, false})
      for (const uint64_t seed : seeds) {
        hostgpu::testing::set_compiled_kernels(compiled);
        hostgpu::testing::set_shuffle_seed(seed);
        if (k.run() != expected[compiled]) {
          std::printf("FAIL %s: %s, seed %llu, differs from the natural order's result\n", k.name,
                      compiled ? "compiled" : "as fibers", static_cast<unsigned long long>(seed));
          ++failures;
        }
      }
  }
  check(cudaGetLastError(), "the runs");
  // A warp operation some lanes of its mask never reach ends the grid, compiled or not.
  for (const bool compiled : {true, false}) {
    hostgpu::testing::set_compiled_kernels(compiled);
    hostgpu::testing::set_shuffle_seed(0);
    float* p = device_copy(floats(32, 12));
    half_warp<<<1, 32>>>(p);
    const cudaError_t e = cudaDeviceSynchronize();
    if (e != cudaErrorLaunchFailure) {
      std::printf("FAIL half_warp, %s: %s, not cudaErrorLaunchFailure\n", compiled ? "compiled" : "as fibers",
                  cudaGetErrorString(e));
      ++failures;
    }
    hostgpu::testing::reset();
  }
  if (failures != 0) return 1;
  std::printf("compiled kernels: ok\n");
  return 0;
}
