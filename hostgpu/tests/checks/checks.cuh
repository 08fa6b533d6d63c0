// The table's programs: each file holds the kernels of one kind of mistake (and correct kernels
// beside them), and main runs the case its argument names, printing what the runtime returned.
// What each case must make hostgpu report is written above it, for run.cmake to check.
#pragma once

#include <cstdio>
#include <cstring>

struct check_case {
  const char* name;
  cudaError_t (*run)();
};

// The error the grid left: what cudaDeviceSynchronize returns once the kernel ran.
inline cudaError_t finished() {
  const cudaError_t launched = cudaGetLastError();
  const cudaError_t synced = cudaDeviceSynchronize();
  return launched != cudaSuccess ? launched : synced;
}

// A case whose kernel ran clean but computed a wrong answer: no runtime error stands for it.
inline cudaError_t wrong(const char* what) {
  std::printf("wrong result: %s\n", what);
  return cudaErrorUnknown;
}

template <int N>
int run_case(int argc, char** argv, const check_case (&cases)[N]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CASE\n", argv[0]);
    return 2;
  }
  for (const check_case& c : cases)
    if (std::strcmp(c.name, argv[1]) == 0) {
      const cudaError_t e = c.run();
      std::printf("result: %s\n", cudaGetErrorName(e));
      return 0;
    }
  std::fprintf(stderr, "%s: no case %s\n", argv[0], argv[1]);
  return 2;
}
