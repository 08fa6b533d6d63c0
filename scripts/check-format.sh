#!/usr/bin/env bash
# Fails when a C++ or CUDA file of the project differs from what .clang-format makes of it, and
# lists the files.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null 2>&1 || { echo "clang-format not found: scripts/install-deps.sh installs it"; exit 1; }
mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.cu' '*.h')
if ! clang-format --dry-run --Werror "${files[@]}" 2>/dev/null; then
  echo "not formatted as .clang-format says (clang-format -i <file> mends it):"
  for f in "${files[@]}"; do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || echo "  $f"
  done
  exit 1
fi
echo "${#files[@]} files formatted as .clang-format says"
