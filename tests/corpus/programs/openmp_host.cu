// A program whose host code uses OpenMP's run-time library beside its kernels, as programs that
// time or split their work do: omp.h is one of the host compiler's own headers. (No parallel
// region: ThreadSanitizer cannot see libgomp's synchronisation and would report its threads.)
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
  const double start = omp_get_wtime();
  cudaMemcpy(h, d, n * sizeof(int), cudaMemcpyDeviceToHost);
  long sum = 0;
  for (int i = 0; i < n; ++i) sum += h[i];
  const double seconds = omp_get_wtime() - start;
  const long want = (long)n * (n - 1) / 2;
  printf("%s: sum %ld (want %ld), %d processors, %.0f us\n", sum == want ? "PASSED" : "FAILED", sum, want,
         omp_get_num_procs(), seconds * 1e6);
  cudaFree(d);
  free(h);
  return sum == want && cudaGetLastError() == cudaSuccess ? EXIT_SUCCESS : EXIT_FAILURE;
}
