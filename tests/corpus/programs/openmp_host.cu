// A program whose host code uses OpenMP beside its kernels, as programs that split work between
// the CPU and the GPU do: omp.h is one of the host compiler's own headers.
#include <omp.h>
#include <stdio.h>

__global__ void indices(int* out, int n) {
  int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) out[i] = i;
}

int main() {
  int devices = 0;
  if (cudaGetDeviceCount(&devices) != cudaSuccess || devices == 0) {
    printf("[  SKIPPED ] no GPU here: the program runs where there is one\n");
    return 77;
  }
  const int n = 4096;
  int* d = NULL;
  int* h = (int*)malloc(n * sizeof(int));
  cudaMalloc((void**)&d, n * sizeof(int));
  indices<<<n / 256, 256>>>(d, n);
  cudaMemcpy(h, d, n * sizeof(int), cudaMemcpyDeviceToHost);
  long sum = 0;
#pragma omp parallel for reduction(+ : sum)
  for (int i = 0; i < n; ++i) sum += h[i];
  const long want = (long)n * (n - 1) / 2;
  printf("%s: sum %ld (want %ld), up to %d host threads\n", sum == want ? "PASSED" : "FAILED", sum, want,
         omp_get_max_threads());
  cudaFree(d);
  free(h);
  return sum == want && cudaGetLastError() == cudaSuccess ? EXIT_SUCCESS : EXIT_FAILURE;
}
