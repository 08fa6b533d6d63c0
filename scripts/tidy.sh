#!/usr/bin/env bash
# Runs clang-tidy with the project's .clang-tidy over every translation unit of the host build
# and fails on any warning in the project's own code. Usage: scripts/tidy.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-tidy >/dev/null 2>&1 || { echo "clang-tidy not found: scripts/install-deps.sh installs it"; exit 1; }
build=${1:-build-tidy}
# A Debug build without link-time optimisation: its compile commands carry no flag clang lacks.
scripts/configure.sh host "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DVUVUVERA3_BENCH=OFF >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
files=$(python3 -c 'import json, sys; print("\n".join(e["file"] for e in json.load(open(sys.argv[1]))))' \
  "$build/compile_commands.json")
# Each run's status is read from its output: warnings are errors (.clang-tidy), and a file clang
# cannot process says so.
xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet <<<"$files" >"$out" 2>&1 || true
if grep -qi "warning:\|error" "$out"; then
  grep -i "warning:\|error" "$out" | sort -u
  echo "clang-tidy reported the lines above"
  exit 1
fi
echo "clang-tidy: no warnings in $(wc -l <<<"$files") translation units"
