#include "vuvuvera3/vyrcurandom1_dbuff.hpp"

#include <cstdio>

#include "vuvuvera3/vyrcuarray.hpp"

namespace vevorez {
namespace random {

VV_HD int dbuff_rand_nblocks(int N) {
  // 131072 = 128 threads x 1024 elements, plus one block; wide so that N near INT_MAX cannot overflow.
  return static_cast<int>((static_cast<int64_t>(N) + 131072) / 131072);
}

namespace {

// Splits the caller's state into one state per GPU thread, ships the table, runs the launch and
// reports a runtime error. The launch is skipped when the table could not be allocated or copied
// (the kernel would read through a bad pointer); that error is still pending and reported.
template <class Launch>
int device_fill(int N, xs64ss_state* state, Launch launch) {
  if (N < 0) return zodez_failure;
  xs64ss_state* s = state != nullptr ? state : &global_randstate;
  const int B = dbuff_rand_nblocks(N);
  cuarray<xs64ss_state> table;
  table.resize(B * dbuff_rand_nthreads);
  const int S = table.length;
  xs64ss_state* dtable = nullptr;
  const size_t bytes = static_cast<size_t>(S) * sizeof(xs64ss_state);
  const bool allocated = cudaMalloc(reinterpret_cast<void**>(&dtable), bytes) == cudaSuccess;
  for (int t = 0; t < S; ++t) {
    table.data[t] = *s;
    rand_state_increment(t, &table.data[t]);
  }
  rand_state_increment(S, s);
  const bool copied = allocated && cudaMemcpy(dtable, table.data, bytes, cudaMemcpyHostToDevice) == cudaSuccess;
  if (copied) launch(B, dtable);
  cudaDeviceSynchronize();
  const cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) printf("dbuff_randf: cuda error %s\n", cudaGetErrorString(err));
  cudaFree(dtable);
  return zodez_success;
}

// Kernel body shared by the five fills: thread t writes elements t, t + S, ... with its own state.
template <class T, class Draw>
__device__ void fill_strided(T* buffer, int N, const xs64ss_state* states, Draw draw) {
  int t = blockIdx.x * blockDim.x + threadIdx.x;
  xs64ss_state local = states[t];
  if (t >= N) return;
  const int stride = blockDim.x * gridDim.x;
  do {
    buffer[t] = draw(&local);
    t += stride;
  } while (t < N);
}

}  // namespace

__global__ void dbuff_randf_kf(float* buffer, int N, xs64ss_state* states) {
  fill_strided(buffer, N, states, [](xs64ss_state* s) { return randf(s); });
}
__global__ void dbuff_rand_kf(double* buffer, int N, xs64ss_state* states) {
  fill_strided(buffer, N, states, [](xs64ss_state* s) { return rand(s); });
}
__global__ void dbuff_randnf_kf(float* buffer, int N, xs64ss_state* states) {
  fill_strided(buffer, N, states, [](xs64ss_state* s) { return randnf(s); });
}
__global__ void dbuff_randn_kf(double* buffer, int N, xs64ss_state* states) {
  fill_strided(buffer, N, states, [](xs64ss_state* s) { return randn(s); });
}
__global__ void dbuff_randint_kf(int* buffer, int N, int a, int b, xs64ss_state* states) {
  fill_strided(buffer, N, states, [a, b](xs64ss_state* s) { return randint(a, b, s); });
}

int dbuff_randf(float* buffer, int N, xs64ss_state* state) {
  return device_fill(N, state, [&](int B, xs64ss_state* d) {
    VV_LAUNCH(dbuff_randf_kf, B, dbuff_rand_nthreads)(buffer, N, d);
  });
}
int dbuff_rand(double* buffer, int N, xs64ss_state* state) {
  return device_fill(N, state, [&](int B, xs64ss_state* d) {
    VV_LAUNCH(dbuff_rand_kf, B, dbuff_rand_nthreads)(buffer, N, d);
  });
}
int dbuff_randnf(float* buffer, int N, xs64ss_state* state) {
  return device_fill(N, state, [&](int B, xs64ss_state* d) {
    VV_LAUNCH(dbuff_randnf_kf, B, dbuff_rand_nthreads)(buffer, N, d);
  });
}
int dbuff_randn(double* buffer, int N, xs64ss_state* state) {
  return device_fill(N, state, [&](int B, xs64ss_state* d) {
    VV_LAUNCH(dbuff_randn_kf, B, dbuff_rand_nthreads)(buffer, N, d);
  });
}
int dbuff_randint(int* buffer, int N, int a, int b, xs64ss_state* state) {
  return device_fill(N, state, [&](int B, xs64ss_state* d) {
    VV_LAUNCH(dbuff_randint_kf, B, dbuff_rand_nthreads)(buffer, N, a, b, d);
  });
}

}  // namespace random
}  // namespace vevorez
