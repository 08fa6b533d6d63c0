#!/usr/bin/env bash
# The device-code check must refuse what it is there to find: builds three planted kernels
# (tests/device_code/planted_kernels.cu: a fill with a local array, one with a call of its own, a
# sum that keeps few loads in flight) with nvcc as the library's are built (relocatable device
# code) and fails unless the check names all three.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v nvcc >/dev/null 2>&1 || { echo "nvcc not found: nothing to plant"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Two architectures whose code objects differ in form (sm_120 keeps its calls in other relocations).
nvcc -rdc=true -gencode arch=compute_75,code=sm_75 -gencode arch=compute_120,code=sm_120 \
  -o "$work/planted" tests/device_code/planted_kernels.cu
if scripts/check-device-code.sh "$work/planted" >"$work/out.txt" 2>&1; then
  cat "$work/out.txt"
  echo "the device-code check passed the planted kernels"
  exit 1
fi
for arch in sm_75 sm_120; do
  for expected in "dbuff_planted_local_kf on $arch: .*bytes of local memory\|dbuff_planted_local_kf on $arch: a stack of" \
                  "dbuff_planted_call_kf on $arch: calls .*planted_helper" \
                  "dbuff_sum_kf<float> on $arch: [0-9] loads in flight per thread where 15 are needed"; do
    if ! grep -q "$expected" "$work/out.txt"; then
      cat "$work/out.txt"
      echo "the device-code check did not say: $expected"
      exit 1
    fi
  done
done
echo "the device-code check refuses the three planted kernels on both architectures"
