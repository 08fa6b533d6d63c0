#!/usr/bin/env bash
# Builds the host backend and runs every test (hostgpu's and the library's); fails when no test ran.
# Usage: scripts/test.sh [--preset NAME] [build-dir] [extra cmake arguments...]
# The preset (CMakePresets.json) is host unless given: asan-ubsan or tsan for the sanitizer builds.
# CMAKE_BUILD_PARALLEL_LEVEL limits the build's jobs, and CTest's unless CTEST_PARALLEL_LEVEL is set
# (all CPUs when unset).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=host
if [ "${1:-}" = --preset ]; then
  preset=$2
  shift 2
fi
build=${1:-build}
shift || true
scripts/configure.sh "$preset" "$build" "$@"
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
ctest --test-dir "$build" --output-on-failure --no-tests=error --parallel "${CTEST_PARALLEL_LEVEL:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}"
