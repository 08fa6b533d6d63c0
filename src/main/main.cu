#include <cstdio>
#include <cstring>

#include "vuvuvera3/vuvuvera3.hpp"

namespace {

const char* const kUsage =
    "usage: vuvuvera3 [--format ndarray|npy]\n"
    "Prints the banner and runs the buffer suite, which writes its four files into ../test_scripts/:\n"
    "ndarray files (.bin, the default) or numpy .npy files.\n";

}  // namespace

// Reads no input: prints the banner and runs the buffer suite, which writes its files into
// ../test_scripts/. Exits with 1 when any buffer test failed, and with 2, before anything is
// written, for an argument it does not know.
int main(int argc, char** argv) {
  vevorez::random::buffer_format format = vevorez::random::buffer_format::ndarray;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      printf("%s", kUsage);
      return 0;
    }
    const char* value = nullptr;
    if (std::strcmp(arg, "--format") == 0) {
      if (i + 1 == argc) {
        fprintf(stderr, "vuvuvera3: --format needs a value\n%s", kUsage);
        return 2;
      }
      value = argv[++i];
    } else if (std::strncmp(arg, "--format=", 9) == 0) {
      value = arg + 9;
    }
    if (value != nullptr && std::strcmp(value, "npy") == 0) {
      format = vevorez::random::buffer_format::npy;
    } else if (value != nullptr && std::strcmp(value, "ndarray") == 0) {
      format = vevorez::random::buffer_format::ndarray;
    } else {
      fprintf(stderr, "vuvuvera3: %s '%s'\n%s", value != nullptr ? "unknown format" : "unknown argument",
              value != nullptr ? value : arg, kUsage);
      return 2;
    }
  }
  printf("VUVUVERA3: Cuda Library Tests.\n");
  return vevorez::random::vyrcurand_tests2(format) == vevorez::zodez_success ? 0 : 1;
}
