// expect: the CUDA driver API \(cuInit\) is not offered by the host backend
#include <cuda.h>

int main() { return cuInit(0); }
