#!/usr/bin/env bash
# Builds the host backend and runs every test (hostgpu's and the library's); fails when no test ran.
# Usage: scripts/test.sh [--preset NAME] [build-dir] [extra cmake arguments...]
# The preset (CMakePresets.json) is host unless given: asan-ubsan or tsan for the sanitizer builds.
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
cmake --build "$build" --parallel
ctest --test-dir "$build" --output-on-failure --no-tests=error --parallel "$(nproc)"
