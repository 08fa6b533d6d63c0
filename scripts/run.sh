#!/usr/bin/env bash
# Builds the executable and runs it from build/, so that its ../test_scripts/ is the repository's
# test_scripts/ and the four ndarray files land there.
set -euo pipefail
cd "$(dirname "$0")/.."
# Ninja where it is installed, unless the build directory was configured already: CMake refuses
# to change the generator of an existing build.
generator=()
[ -f build/CMakeCache.txt ] || ! command -v ninja >/dev/null 2>&1 || generator=(-G Ninja)
cmake -S . -B build "${generator[@]}"
cmake --build build --parallel --target vuvuvera3_exe
cd build
./vuvuvera3
