// What one __syncthreads() costs a thread, in instructions: run under
// `valgrind --tool=callgrind`, whose totals do not move with the machine's load, once with R1 and
// once with R2 rounds; the difference of the totals over (R2 - R1) x 1,024 is the cost of one
// barrier to one thread, the kernel's own loop included (docs/performance.md). The program keeps
// to one CPU, so that one CPU thread runs every block, and launches the kernel once before the
// measured grid of 4 blocks of 256 threads (16 x 16 with the argument 2d), so that the fibers the
// measured grid uses are made before it. With the argument shfl each round is a __shfl_xor_sync
// of the whole warp instead of the barrier.
//   barrier_instructions ROUNDS [2d|shfl]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "barriers_kernel.hpp"
#include "bench_support.hpp"
#include "vuvuvera3/vuvuvera3.hpp"

namespace {

__global__ void shuffles_kf(int rounds, int* sink) {
  int x = int(threadIdx.x);
  for (int r = 0; r < rounds; ++r) x += __shfl_xor_sync(0xFFFFFFFFu, x, 1);
  if (x == -1) *sink = x;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ROUNDS [2d|shfl]\n", argv[0]);
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  const bool square = argc > 2 && std::strcmp(argv[2], "2d") == 0;
  const bool shuffles = argc > 2 && std::strcmp(argv[2], "shfl") == 0;
  vvbench::keep_to_one_cpu();
  const dim3 block = square ? dim3(16, 16) : dim3(256);
  int* sink = nullptr;
  cudaMalloc(reinterpret_cast<void**>(&sink), sizeof(int));
  void (*const kernel)(int, int*) = shuffles ? shuffles_kf : barriers_kf;
  VV_LAUNCH(kernel, 4, block)(1, sink);
  cudaDeviceSynchronize();
  VV_LAUNCH(kernel, 4, block)(rounds, sink);
  const cudaError_t e = cudaDeviceSynchronize();
  cudaFree(sink);
  if (e != cudaSuccess) {
    std::fprintf(stderr, "%s\n", cudaGetErrorString(e));
    return 1;
  }
  return 0;
}
