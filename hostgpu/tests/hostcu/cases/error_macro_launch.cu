// A launch spelled inside a macro cannot be rewritten where it is written.
// clang-format off
__global__ void k() {}
#define LAUNCH(kernel) kernel<<<1, 1>>>()
void run() { LAUNCH(k); }
// expect-error: error_macro_launch.cu:5: error: hostcu: a kernel launch <<<...>>> spelled inside a macro cannot be prepared
