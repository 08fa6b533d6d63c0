#!/usr/bin/env bash
# Installs the Debian packages the build (Clang 19's libraries for hostcu's parse), the tests, the benchmarks, the fuzzer, the API reference
# and the style and script checks use.
set -euo pipefail
exec "$(dirname "$0")/apt-install.sh" cmake g++ ninja-build libgtest-dev libgmock-dev libbenchmark-dev \
  libclang-19-dev libclang-cpp19-dev llvm-19-dev \
  libeigen3-dev clang clang-format clang-tidy shellcheck doxygen libopenmpi-dev openmpi-bin
