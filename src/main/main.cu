#include <cstdio>
#include <cstring>

#include "vuvuvera3/vuvuvera3.hpp"

namespace {

const char* const kUsage =
    "usage: vuvuvera3 [--format ndarray|npy] [--output-dir DIR] [--help] [--version]\n"
    "Prints the banner and runs the buffer suite, which writes its four files into DIR\n"
    "(../test_scripts unless given): ndarray files (.bin, the default) or numpy .npy files.\n";

int usage_error(const char* what, const char* arg) {
  if (arg != nullptr) {
    fprintf(stderr, "vuvuvera3: %s '%s'\n%s", what, arg, kUsage);
  } else {
    fprintf(stderr, "vuvuvera3: %s\n%s", what, kUsage);
  }
  return 2;
}

// The value of an option given as "--name value" or "--name=value"; null when arg is not it.
// Advances i past a separate value; *missing tells that the value was not there.
const char* option_value(const char* name, int argc, char** argv, int* i, bool* missing) {
  const char* arg = argv[*i];
  const size_t n = std::strlen(name);
  if (arg == nullptr || std::strncmp(arg, name, n) != 0) return nullptr;
  if (arg[n] == '=') return arg + n + 1;
  if (arg[n] != '\0') return nullptr;
  if (*i + 1 == argc) {
    *missing = true;
    return nullptr;
  }
  return argv[++*i];
}

}  // namespace

// Reads no input: prints the banner and runs the buffer suite, which writes its files into
// ../test_scripts/ (or the directory given). Exits with 1 when any buffer test failed or there is
// no GPU to run on, and with 2, before anything is written, for an argument it does not know.
int main(int argc, char** argv) {
  vevorez::random::buffer_suite_options options;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      printf("%s", kUsage);
      return 0;
    }
    if (std::strcmp(arg, "--version") == 0) {
      printf("vuvuvera3 %s (%s backend)\n", VV_VERSION, VUVUVERA3_BACKEND_CUDA ? "cuda" : "host");
      return 0;
    }
    bool missing = false;
    if (const char* format = option_value("--format", argc, argv, &i, &missing)) {
      if (std::strcmp(format, "npy") == 0) {
        options.format = vevorez::random::buffer_format::npy;
      } else if (std::strcmp(format, "ndarray") == 0) {
        options.format = vevorez::random::buffer_format::ndarray;
      } else {
        return usage_error("unknown format", format);
      }
    } else if (missing) {
      return usage_error("--format needs a value", nullptr);
    } else if (const char* dir = option_value("--output-dir", argc, argv, &i, &missing)) {
      if (*dir == '\0') return usage_error("--output-dir needs a directory", nullptr);
      options.directory = dir;
    } else if (missing) {
      return usage_error("--output-dir needs a directory", nullptr);
    } else {
      return usage_error("unknown argument", arg);
    }
  }
  printf("VUVUVERA3: Cuda Library Tests.\n");
  // Without a device the GPU fills could not run: no file is written, rather than a mixed set of
  // fresh CPU files and stale GPU ones.
  int devices = 0;
  const cudaError_t probe = cudaGetDeviceCount(&devices);
  if (probe != cudaSuccess || devices == 0) {
    printf("vuvuvera3: no GPU to run on (%s); no file was written\n",
           probe != cudaSuccess ? cudaGetErrorString(probe) : "no device");
    cudaGetLastError();
    return 1;
  }
  return vevorez::random::vyrcurand_tests2(options) == vevorez::zodez_success ? 0 : 1;
}
