#include "vuvuvera3/zodez_cudafunctions.hpp"

#include <cstdio>

namespace vevorez {

int cuda_errortrap(const char* label) {
  const cudaError_t err = cudaGetLastError();
  if (err == cudaSuccess) return 0;
  printf("%s :%s\n", label, cudaGetErrorString(err));
  return 1;
}

}  // namespace vevorez
