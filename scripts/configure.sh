#!/usr/bin/env bash
# Configures a build directory from a preset of CMakePresets.json (host, asan-ubsan, tsan, fuzz,
# cuda), with any further cmake arguments. A directory configured before is configured again
# with the arguments alone: it keeps its cache, and CMake refuses to change its generator.
# Usage: scripts/configure.sh PRESET BUILD_DIR [cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=$1
build=$2
shift 2
if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" "$@"
else
  command -v ninja >/dev/null 2>&1 || { echo "ninja not found: scripts/install-deps.sh installs it"; exit 1; }
  cmake --preset "$preset" -B "$build" "$@"
fi
