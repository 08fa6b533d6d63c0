// Clang's errors name the source's file and line, as the compiler's would.
// clang-format off
void f() {
  k<<<1, 1>>(x);
}
// expect-error: error_syntax.cu:4:
