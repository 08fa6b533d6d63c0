#!/usr/bin/env bash
# Builds the executable and runs it from build/, so that its ../test_scripts/ is the repository's
# test_scripts/ and the four files land there. Arguments go to the executable (--format npy).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/configure.sh host build
cmake --build build --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target vuvuvera3_exe
cd build
./vuvuvera3 "$@"
