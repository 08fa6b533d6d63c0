#!/usr/bin/env bash
# Runs clang-tidy with the project's .clang-tidy over every translation unit of the host build
# (the tidy preset) and fails when any run fails: .clang-tidy makes every warning an error, and a
# file clang cannot process, or a crash, fails its run too. The header check compiles each public
# header in two sources; one of them is analysed. Files the build prepares are made and analysed
# as they are compiled.
# Usage: scripts/tidy.sh [build-dir]. Jobs: VV_TIDY_JOBS, else CMAKE_BUILD_PARALLEL_LEVEL, else
# the CPUs this process may use.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-tidy >/dev/null 2>&1 || { echo "clang-tidy not found: scripts/install-deps.sh installs it"; exit 1; }
build=${1:-build-tidy}
scripts/configure.sh tidy "$build" >/dev/null
jobs=${VV_TIDY_JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
mapfile -t files < <(python3 -c '
import json, sys
for e in json.load(open(sys.argv[1])):
    f = e["file"]
    if not ("/headers_alone/" in f and f.endswith("_b.cu")):  # the second copy of each header stub
        print(f)' "$build/compile_commands.json")
[ ${#files[@]} -gt 0 ] || { echo "no translation units in $build/compile_commands.json"; exit 1; }
# Sources the build writes (the host backend's prepared .cu files) are made first.
build_abs=$(cd "$build" && pwd)
for f in "${files[@]}"; do
  if [[ "$f" == "$build_abs"/* && ! -e "$f" ]]; then
    cmake --build "$build" --target "${f#"$build_abs"/}" >/dev/null
  fi
done
status=0
printf '%s\n' "${files[@]}" | xargs -P "$jobs" -n 1 clang-tidy -p "$build" --quiet >"$out" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  # What clang-tidy said, less its per-file summaries of suppressed warnings.
  grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter' "$out" || true
  echo "clang-tidy failed (status $status) on ${#files[@]} translation units"
  exit 1
fi
echo "clang-tidy: no warnings in ${#files[@]} translation units"
