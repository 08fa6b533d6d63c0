// A whole program as textbooks write them, relying on what nvcc brings in itself: the runtime,
// malloc, rand, atoi, abs, memset, strlen, time, the math functions, EXIT_SUCCESS, INT_MAX. Only
// printf and assert, which nvcc does not declare, are included. It checks its own answers and
// exits with EXIT_FAILURE on a wrong one (77, which the test counts as skipped, without a GPU).
#include <assert.h>
#include <stdio.h>

#define N 1000
#define THREADS 128

__global__ void transform(const float* in, float* out, int n) {
  int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) out[i] = sqrtf(in[i]) * 2.0f + fabsf(-1.0f) + floorf(0.5f) + (float)abs(-3);
}

__device__ int exponent_of(double x) {
  int e = 0;
  frexp(x, &e);
  return e;
}

__global__ void exponents(int* out, int n) {
  int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) out[i] = exponent_of((double)(i + 1));
}

int main(int argc, char** argv) {
  int devices = 0;
  if (cudaGetDeviceCount(&devices) != cudaSuccess || devices == 0) {
    printf("[  SKIPPED ] no GPU here: the program runs where there is one\n");
    return 77;
  }
  int n = argc > 1 ? atoi(argv[1]) : N;
  size_t bytes = n * sizeof(float);
  float* h_in = (float*)malloc(bytes);
  float* h_out = (float*)malloc(bytes);
  int* h_exp = (int*)malloc(n * sizeof(int));
  memset(h_out, 0, bytes);
  srand((unsigned)time(NULL) % 7u);
  for (int i = 0; i < n; ++i) h_in[i] = (float)(rand() % 1000);

  float *d_in, *d_out;
  int* d_exp;
  cudaMalloc((void**)&d_in, bytes);
  cudaMalloc((void**)&d_out, bytes);
  cudaMalloc((void**)&d_exp, n * sizeof(int));
  cudaMemcpy(d_in, h_in, bytes, cudaMemcpyHostToDevice);
  int blocks = (n + THREADS - 1) / THREADS;
  transform<<<blocks, THREADS>>>(d_in, d_out, n);
  exponents<<<blocks, THREADS>>>(d_exp, n);
  cudaMemcpy(h_out, d_out, bytes, cudaMemcpyDeviceToHost);
  cudaMemcpy(h_exp, d_exp, n * sizeof(int), cudaMemcpyDeviceToHost);
  cudaError_t status = cudaGetLastError();

  int errors = status == cudaSuccess ? 0 : 1;
  for (int i = 0; i < n; ++i) {
    float want = sqrtf(h_in[i]) * 2.0f + 4.0f;
    if (fabsf(h_out[i] - want) > 1e-4f * want) ++errors;
    int e = 0;
    frexp((double)(i + 1), &e);
    if (h_exp[i] != e) ++errors;
  }
  char text[16];
  snprintf(text, sizeof text, "%d", errors);
  assert(strlen(text) > 0 && isdigit((unsigned char)text[0]));
  printf("%s: %d of %d wrong, largest index %d\n", errors == 0 ? "PASSED" : "FAILED", errors, n,
         INT_MAX > n ? n - 1 : 0);

  cudaFree(d_in);
  cudaFree(d_out);
  cudaFree(d_exp);
  free(h_in);
  free(h_out);
  free(h_exp);
  return errors == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
