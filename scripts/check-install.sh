#!/usr/bin/env bash
# Installs the host backend into a temporary prefix, then builds and runs both examples against
# that installation, as another project would use it.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S . -B "$work/build" "${generator[@]}" -DVUVUVERA3_TESTS=OFF -DVUVUVERA3_BENCH=OFF \
  -DCMAKE_INSTALL_PREFIX="$work/prefix" >/dev/null
cmake --build "$work/build" --parallel >/dev/null
cmake --install "$work/build" >/dev/null
for example in fill_and_sum own_kernel; do
  cmake -S "examples/$example" -B "$work/$example" "${generator[@]}" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
  cmake --build "$work/$example" --parallel >/dev/null
  echo "-- $example"
  "$work/$example/$example"
done
