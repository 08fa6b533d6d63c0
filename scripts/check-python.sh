#!/usr/bin/env bash
# Builds the Python package in a fresh virtual environment from this checkout, as a user's
# `pip install .` does (its build tools and numpy come from the package registry), and runs its
# tests there with pytest; pytest's exit status, 5 for no test run among them, is this script's.
# The tests reproduce the executable's files byte for byte: VUVUVERA3_EXECUTABLE may name an
# executable built from this checkout (CI's); otherwise one is built here.
# Usage: scripts/check-python.sh [python3]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
python=${1:-python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
exe=${VUVUVERA3_EXECUTABLE:-}
if [ -z "$exe" ]; then
  scripts/configure.sh host "$work/build" -DVUVUVERA3_TESTS=OFF -DVUVUVERA3_BENCH=OFF >/dev/null
  cmake --build "$work/build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target vuvuvera3_exe >/dev/null
  exe=$work/build/vuvuvera3
fi
exe=$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")
"$python" -m venv "$work/venv"
"$work/venv/bin/python" -m pip install --quiet --upgrade pip
"$work/venv/bin/python" -m pip install --quiet ".[test]"
# From outside the checkout, so that the installed package is the one imported.
cd "$work"
VUVUVERA3_EXECUTABLE=$exe "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$root/python/tests"
