#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the benchmarks, the fuzzer, the API reference
# and the style and script checks use.
set -euo pipefail
exec "$(dirname "$0")/apt-install.sh" cmake g++ ninja-build libgtest-dev libgmock-dev libbenchmark-dev \
  libeigen3-dev clang clang-format clang-tidy shellcheck doxygen libopenmpi-dev openmpi-bin
