#!/usr/bin/env bash
# Fuzzes the ndarray reader with libFuzzer for a bounded time (default 60 seconds), seeded with
# files the writer makes and with the kept regression cases. A crashing input is written to
# fuzz/regressions/, where it stays as a regression case once committed, and the run fails.
# Usage: scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
command -v clang++ >/dev/null 2>&1 || { echo "clang++ not found: install clang"; exit 1; }
build="build-fuzz"
scripts/configure.sh fuzz "$build" >/dev/null
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target ndarray_reader_fuzz ndarray_samples >/dev/null
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
"$build/tests/ndarray_samples" "$corpus"
cp fuzz/regressions/* "$corpus"/ 2>/dev/null || true
ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/ndarray_reader_fuzz" -max_total_time="$seconds" -max_len=65536 \
  -artifact_prefix=fuzz/regressions/ -print_final_stats=1 "$corpus" 2>&1 | tail -n 12
