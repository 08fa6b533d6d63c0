#!/usr/bin/env bash
# Checks that every name of the CUDA runtime's headers is offered by hostgpu or listed as not
# offered (hostgpu/include/hostgpu/detail/not_offered.def), against the toolkit's headers where nvcc
# is installed, and that the README's list of what is not offered is generated from that list.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
python3 scripts/runtime-names.py check-readme || status=1
if command -v nvcc >/dev/null; then
  include="$(dirname "$(command -v nvcc)")/../include"
  python3 scripts/runtime-names.py check "$include" || status=1
else
  echo "check-runtime-names: nvcc is not installed; the README's list was checked, the toolkit's names were not"
fi
exit "$status"
