// What nvcc's implicit includes declare, used without an include (printf and assert are not).
__global__ void k(float* p) {
  int e = 0;
  p[0] = sqrtf(2.0f) + float(abs(-1)) + frexpf(8.0f, &e) + float(e);
}
int main(int argc, char** argv) {
  float* p = static_cast<float*>(malloc(sizeof(float) * (argc > 1 ? atoi(argv[1]) : 1)));
  memset(p, 0, sizeof(float));
  srand(unsigned(time(nullptr)));
  free(p);
  return isdigit('1') && INT_MAX > 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
