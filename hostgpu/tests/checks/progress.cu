// Threads of one block that wait for each other, as independent thread scheduling lets them: a
// flag, a lock. Each must finish with the right answer in every order the shuffle gives.
#include "checks.cuh"

// The last thread hands a value to the first through a flag.
__global__ void hand_over(int* out) {
  __shared__ volatile int ready;
  __shared__ volatile int value;
  if (threadIdx.x == 0) ready = 0;
  __syncthreads();
  if (threadIdx.x == blockDim.x - 1) {
    value = 42;
    __threadfence_block();
    ready = 1;
  }
  if (threadIdx.x == 0) {
    while (ready == 0) {
    }
    out[blockIdx.x] = value;
  }
}

// The same through device memory, the flag's waiter the higher thread.
__global__ void hand_over_in_global_memory(volatile int* flag, int* out) {
  if (threadIdx.x == 0) {
    out[0] = 7;
    __threadfence();
    *flag = 1;
  }
  if (threadIdx.x == 33) {
    while (*flag == 0) {
    }
    out[1] = out[0] + 1;
  }
}

// Every thread of the block takes a lock around a plain increment.
__global__ void count_under_a_lock(int* lock, int* count) {
  for (int i = 0; i < 4; ++i) {
    bool done = false;
    while (!done) {
      if (atomicCAS(lock, 0, 1) == 0) {
        *count += 1;
        __threadfence();
        atomicExch(lock, 0);
        done = true;
      }
    }
  }
}

// A flag nobody sets: the timeout ends the grid.
__global__ void wait_forever(int* out) {
  __shared__ volatile int never;
  if (threadIdx.x == 0) never = 0;
  __syncthreads();
  while (never == 0) {
  }
  out[0] = 1;
}

cudaError_t flag_in_shared_memory() {
  int* out = nullptr;
  cudaMalloc(&out, 4 * sizeof(int));
  hand_over<<<4, 128>>>(out);
  cudaError_t e = finished();
  int got[4] = {};
  if (e == cudaSuccess) e = cudaMemcpy(got, out, sizeof got, cudaMemcpyDeviceToHost);
  cudaFree(out);
  for (int g : got)
    if (e == cudaSuccess && g != 42) return wrong("the value handed over");
  return e;
}

cudaError_t flag_in_device_memory() {
  int* flag = nullptr;
  int* out = nullptr;
  cudaMalloc(&flag, sizeof(int));
  cudaMalloc(&out, 2 * sizeof(int));
  cudaMemset(flag, 0, sizeof(int));
  hand_over_in_global_memory<<<1, 64>>>(flag, out);
  cudaError_t e = finished();
  int got[2] = {};
  if (e == cudaSuccess) e = cudaMemcpy(got, out, sizeof got, cudaMemcpyDeviceToHost);
  cudaFree(flag);
  cudaFree(out);
  return e == cudaSuccess && got[1] != 8 ? wrong("the value after the flag") : e;
}

cudaError_t spin_lock() {
  int* lock = nullptr;
  int* count = nullptr;
  cudaMalloc(&lock, sizeof(int));
  cudaMalloc(&count, sizeof(int));
  cudaMemset(lock, 0, sizeof(int));
  cudaMemset(count, 0, sizeof(int));
  count_under_a_lock<<<1, 64>>>(lock, count);
  cudaError_t e = finished();
  int got = 0;
  if (e == cudaSuccess) e = cudaMemcpy(&got, count, sizeof got, cudaMemcpyDeviceToHost);
  cudaFree(lock);
  cudaFree(count);
  return e == cudaSuccess && got != 256 ? wrong("the count under the lock") : e;
}

cudaError_t never_set() {
#if defined(__SANITIZE_THREAD__)
  // The timeout's signals take threads out of a kernel in ways ThreadSanitizer cannot follow.
  std::printf("skipped: the timeout under ThreadSanitizer\n");
  return cudaSuccess;
#endif
  int* out = nullptr;
  cudaMalloc(&out, sizeof(int));
  wait_forever<<<1, 32>>>(out);
  const cudaError_t e = finished();
  cudaFree(out);
  return e;
}

// A volatile flag is no synchronisation in CUDA's memory model: the race check reports the
// hand-over (as a GPU's does), and the value still arrives.
// case: flag_in_shared_memory
// expect-error: cudaSuccess
// expect-status: 4
// expect-line: race on shared variable ready
// case: flag_in_device_memory
// expect-error: cudaSuccess
// case: spin_lock
// expect-error: cudaSuccess
// case: never_set
// expect-env: HOSTGPU_TIMEOUT=2
// expect-error: cudaErrorLaunchTimeout
// expect-line: kernel wait_forever ran longer than HOSTGPU_TIMEOUT=2 s
const check_case cases[] = {{"flag_in_shared_memory", flag_in_shared_memory},
                            {"flag_in_device_memory", flag_in_device_memory},
                            {"spin_lock", spin_lock},
                            {"never_set", never_set}};

int main(int argc, char** argv) { return run_case(argc, argv, cases); }
