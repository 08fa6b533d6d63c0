#!/usr/bin/env bash
# Builds the host backend and runs every test (hostgpu's and the library's); fails when no test ran.
# Usage: scripts/test.sh [--preset NAME] [build-dir] [extra cmake arguments...]
# The preset (CMakePresets.json) is host unless given: asan-ubsan or tsan for the sanitizer builds,
# ci-host, ci-fma, ci-asan-ubsan or ci-tsan for CI's own directories. It configures the build and
# runs the tests through the test preset of the same name, which gives every test its time limit
# and the sanitizers their options. CMAKE_BUILD_PARALLEL_LEVEL limits the build's jobs (all CPUs
# when unset); as many tests run at once as scripts/jobs.sh allows.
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
jobs=$(scripts/jobs.sh)
echo "running the tests of $build, $jobs at a time"
ctest --preset "$preset" --test-dir "$build" --parallel "$jobs"
