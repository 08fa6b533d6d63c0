// expect: <cuda/barrier> \(asynchronous barriers\) is not offered by the host backend
#include <cuda/barrier>
#include <cuda_runtime.h>

int main() {}
