// expect: <cuda/barrier> \(asynchronous barriers\) is not offered by the host backend
#include <cuda_runtime.h>
#include <cuda/barrier>

int main() {}
