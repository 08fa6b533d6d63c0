#!/usr/bin/env bash
# On a machine without a GPU, the cuda backend's tests must be reported skipped, none passed or
# failed, and its executable must write no file and say why.
# Usage: scripts/check-cuda-without-gpu.sh <cuda build directory>
set -euo pipefail
build=$(cd "${1:?usage: $0 <cuda build directory>}" && pwd)
if nvidia-smi -L >/dev/null 2>&1; then
  echo "a GPU is here: nothing to check without one"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# GoogleTest programs of the cuda build, run whole: every one says it skipped for want of a GPU.
for program in "$build"/tests/*_test; do
  tests=$("$program" --gtest_list_tests | grep -c '^ ' || true)
  [ "$tests" -gt 0 ] || continue  # a program with no test of this backend
  if ! "$program" >"$work/out.txt" 2>&1; then
    echo "$(basename "$program") failed without a GPU:"
    cat "$work/out.txt"
    exit 1
  fi
  grep -q '^\[  SKIPPED \] no GPU here' "$work/out.txt" || { echo "$(basename "$program") did not report a skip"; exit 1; }
done
mkdir "$work/run" "$work/test_scripts"
status=0
(cd "$work/run" && "$build/vuvuvera3") >"$work/exe.txt" 2>&1 || status=$?
if [ "$status" -ne 1 ] || ! grep -q '^vuvuvera3: no GPU to run on (.*); no file was written$' "$work/exe.txt"; then
  echo "the cuda executable without a GPU exited with $status and said:"
  cat "$work/exe.txt"
  exit 1
fi
if [ -n "$(ls -A "$work/test_scripts")" ]; then
  echo "the cuda executable without a GPU wrote files:"
  ls -l "$work/test_scripts"
  exit 1
fi
echo "without a GPU: every cuda test program skipped, the executable wrote nothing"
