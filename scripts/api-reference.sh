#!/usr/bin/env bash
# Builds the API reference from the public headers with Doxygen into the given folder (build/api
# unless given) and fails on any warning: an undocumented public function, type, macro or member
# is one, and so is a header without a file comment, whose macros Doxygen would skip silently.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/api}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

if ! command -v doxygen >/dev/null; then
  echo "api-reference: doxygen is not installed (scripts/install-deps.sh installs it)"
  exit 1
fi

status=0
for header in include/vuvuvera3/*.hpp; do
  if ! grep -q '^/// @file' "$header"; then
    echo "$header: no /// @file comment"
    status=1
  fi
done

rm -f "$out/warnings.log"
if ! VV_API_OUT="$out" doxygen docs/api/Doxyfile; then status=1; fi
if [ -s "$out/warnings.log" ]; then
  sed "s|$PWD/||" "$out/warnings.log"
  status=1
fi
if [ "$status" -ne 0 ]; then
  echo "api-reference: FAILED"
  exit 1
fi
echo "api-reference: $out/html/index.html"
