// An error in host code is the source's, whichever pass meets it; one in a kernel's
// __CUDA_ARCH__-only code is not the host pass's to report.
__global__ void k(int* p) { p[0] = __CUDA_ARCH__; }
int host() { return undeclared_name; }
// expect-error: error_host_pass.cu:4:21: error: use of undeclared identifier 'undeclared_name'
// expect-error-not: __CUDA_ARCH__
