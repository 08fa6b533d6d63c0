#!/usr/bin/env bash
# Runs clang-tidy with the project's .clang-tidy over the host build's translation units (the tidy
# preset) and fails when any run fails: .clang-tidy makes every warning an error, and a file clang
# cannot process, or a crash, fails its run too. Each source is analysed once, as the build
# compiles it: the library's and hostgpu's sources, the tools, every test program's own source
# (one per family), and the files the build prepares, which are made first. Left out are the
# repeats, which would find nothing the first run did not: a source that several programs compile
# with the same flags (alloc_faults.cpp, in every test program) is analysed for the first of them,
# and of the two generated copies of each header's stub in the header checks only the first, so
# that every public header is still analysed on its own.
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
seen = set()
for e in json.load(open(sys.argv[1])):
    f = e["file"]
    if "header_check_sources/" in f:
        if f.rsplit(".", 1)[0].endswith("_b"):
            continue  # the second copy of a header stub
    if f in seen:
        continue  # compiled again for another program
    seen.add(f)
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
