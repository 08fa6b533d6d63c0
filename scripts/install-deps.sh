#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the benchmarks, the fuzzer and the style checks use.
set -euo pipefail
exec "$(dirname "$0")/apt-install.sh" cmake g++ ninja-build libgtest-dev libgmock-dev libbenchmark-dev \
  libeigen3-dev clang clang-format clang-tidy libopenmpi-dev openmpi-bin
