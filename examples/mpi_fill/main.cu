// One global buffer of 2^24 uniform floats, filled in slices by however many MPI ranks run: each
// rank jumps a copy of the common state to its slice's first element and fills the slice with
// the stream-exact fill, so the global buffer is the same for any number of ranks. The ranks
// reduce a checksum of (index, value) pairs, which is therefore the same for 1, 2, 3 or 4 ranks,
// and a sum of their slices made on the GPU with dbuff_sum. Rank 0 prints, as its last line,
// "checksum <16 hex digits> sum <value>".
#include <mpi.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vuvuvera3/vuvuvera3.hpp"

using namespace vevorez;
using namespace vevorez::random;
using namespace vevorez::random::xoroshiro;

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, ranks = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  const int64_t n = int64_t(1) << 24;
  const int64_t first = n * rank / ranks, last = n * (rank + 1) / ranks, count = last - first;

  xs64ss_state state(2024u);                          // the same seed on every rank
  xs64ss_jump(&state, static_cast<uint64_t>(first));  // one draw per element before this slice
  std::vector<float> slice(static_cast<size_t>(count));
  int ok = hbuff_randf_stream(slice.data(), static_cast<int>(count), &state) == zodez_success;

  // Order-independent: a sum, modulo 2^64, of a mix of each element's index and bits.
  uint64_t local = 0;
  for (int64_t i = 0; i < count; ++i) {
    uint32_t b;
    std::memcpy(&b, &slice[static_cast<size_t>(i)], sizeof b);
    uint64_t x = (static_cast<uint64_t>(first + i) << 32) | b;
    local += splitmix64_nextint(&x);
  }

  float* d = nullptr;
  double partial = 0;
  if (cudaMalloc(reinterpret_cast<void**>(&d), static_cast<size_t>(count) * sizeof(float)) == cudaSuccess &&
      cudaMemcpy(d, slice.data(), static_cast<size_t>(count) * sizeof(float), cudaMemcpyHostToDevice) == cudaSuccess) {
    partial = dbuff_sum(d, static_cast<int>(count));
  } else {
    ok = 0;
  }
  cudaFree(d);

  uint64_t checksum = 0;
  double sum = 0;
  int all_ok = 0;
  MPI_Reduce(&local, &checksum, 1, MPI_UINT64_T, MPI_SUM, 0, MPI_COMM_WORLD);
  MPI_Reduce(&partial, &sum, 1, MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);
  MPI_Reduce(&ok, &all_ok, 1, MPI_INT, MPI_LAND, 0, MPI_COMM_WORLD);
  // The float partial sums round differently for different slices: four digits are the same
  // for any number of ranks, the checksum every bit.
  if (rank == 0) printf("checksum %016llx sum %.4g\n", static_cast<unsigned long long>(checksum), sum);
  MPI_Finalize();
  return rank == 0 && !all_ok ? 1 : 0;
}
