// A kernel of one's own: every GPU thread draws a random vector and a random axis with the draw
// API, rotates the vector with cumat3f, and records how far the length moved. Rotations keep
// lengths, so the largest change stays at single-precision rounding.
#include <cmath>
#include <cstdio>
#include <vector>

#include "vuvuvera3/vuvuvera3.hpp"

using namespace vevorez;
using random::xoroshiro::xs64ss_state;

__global__ void rotate_kf(const xs64ss_state* states, float* change, int n) {
  const int t = blockIdx.x * blockDim.x + threadIdx.x;
  if (t >= n) return;
  xs64ss_state s = states[t];
  const cuvec3f v(random::randnf(&s), random::randnf(&s), random::randnf(&s));
  const cuvec3f axis(random::randnf(&s), random::randnf(&s), random::randnf(&s));
  const float angle = 2.0f * pif * random::randf(&s);
  const cumat3f r = rotmat_from_axisangle(axis, angle);
  change[t] = std::fabs(cuvec3f_norm(r * v) - cuvec3f_norm(v)) / (cuvec3f_norm(v) + 1e-30f);
}

int main() {
  const int n = 100000, threads = 128, blocks = (n + threads - 1) / threads;
  // One stream per thread, 2^32 draws apart in the generator's sequence: thread t starts from
  // the seed state jumped by t * 2^32 steps, so no two threads' draws overlap or follow each
  // other. (States that differ only by a small number added to one word, as rand_state_increment
  // makes them, give neighbouring threads correlated streams for thousands of draws.)
  std::vector<xs64ss_state> states(n);
  const uint64_t apart = random::xoroshiro::xs64ss_jump_polynomial(uint64_t(1) << 32);
  states[0] = xs64ss_state(7u);
  for (int t = 1; t < n; ++t) {
    states[t] = states[t - 1];
    random::xoroshiro::xs64ss_jump_by(&states[t], apart);
  }
  xs64ss_state* dstates = nullptr;
  float* dchange = nullptr;
  cudaMalloc(reinterpret_cast<void**>(&dstates), n * sizeof(xs64ss_state));
  cudaMalloc(reinterpret_cast<void**>(&dchange), n * sizeof(float));
  cudaMemcpy(dstates, states.data(), n * sizeof(xs64ss_state), cudaMemcpyHostToDevice);
  VV_LAUNCH(rotate_kf, blocks, threads)(dstates, dchange, n);
  cudaDeviceSynchronize();
  if (cuda_errortrap("rotate_kf")) return 1;
  std::vector<float> change(n);
  cudaMemcpy(change.data(), dchange, n * sizeof(float), cudaMemcpyDeviceToHost);
  cudaFree(dstates);
  cudaFree(dchange);
  float worst = 0;
  for (float c : change) worst = c > worst ? c : worst;
  printf("largest relative change of length over %d rotations: %.3g\n", n, worst);
  const bool ok = worst < 1e-5f;
  printf("%s\n", ok ? "ok" : "rotation changed a length");
  return ok ? 0 : 1;
}
