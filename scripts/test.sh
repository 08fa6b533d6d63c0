#!/usr/bin/env bash
# Builds the host backend and runs every test (hostgpu's and the library's).
# Usage: scripts/test.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
# Ninja where it is installed, unless the build directory was configured already: CMake refuses
# to change the generator of an existing build.
generator=()
[ -f "$build"/CMakeCache.txt ] || ! command -v ninja >/dev/null 2>&1 || generator=(-G Ninja)
cmake -S . -B "$build" "${generator[@]}" "$@"
cmake --build "$build" --parallel
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)"
