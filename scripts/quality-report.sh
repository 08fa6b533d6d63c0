#!/usr/bin/env bash
# The statistical quality of every generator and fill: Debian's dieharder reads the raw words of
# each stream (tools/quality/quality_streams) in buffer order.
#   scripts/quality-report.sh           the whole battery on every stream, in parallel; writes
#                                       docs/quality.md (takes the better part of an hour)
#   scripts/quality-report.sh --quick   a few seconds of tests per stream that docs/quality.md
#                                       calls sound; fails when one of them fails (CI runs this)
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-full}
scripts/apt-install.sh dieharder >/dev/null
# VV_QUALITY_STREAMS may name a quality_streams already built (CI's); otherwise build one.
q=${VV_QUALITY_STREAMS:-}
if [ -z "$q" ]; then
  build="build-quality"
  scripts/configure.sh host "$build" -DVUVUVERA3_TESTS=OFF -DVUVUVERA3_BENCH=OFF >/dev/null
  cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target quality_streams >/dev/null
  q=$build/quality_streams
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The verdicts of dieharder's result lines: name, ntup, p-value, assessment.
verdicts() { awk -F'|' '/PASSED|WEAK|FAILED/ {gsub(/ /, "", $1); gsub(/ /, "", $2); gsub(/ /, "", $5); gsub(/ /, "", $6); print $1, $2, $5, $6}' "$1"; }

if [ "$mode" = "--quick" ]; then
  # The streams the report calls sound, and the tests that the split GPU fills fail.
  sound=(xs64ss hbuff_rand hbuff_rand_stream dbuff_rand_stream hbuff_randint)
  status=0
  for s in "${sound[@]}"; do
    for d in 1 3 5 16; do  # operm5, rank_6x8, opso, craps
      "$q" "$s" | dieharder -g 200 -d "$d" >"$work/out.txt" 2>&1 || true
      line=$(verdicts "$work/out.txt" | head -n 1)
      echo "$s: $line"
      case "$line" in
        *PASSED* | *WEAK*) ;;
        *) status=1 ;;
      esac
    done
  done
  [ "$status" = 0 ] || echo "a stream listed as sound failed"
  exit "$status"
fi

mapfile -t streams < <("$q" --list | cut -f1)
for s in "${streams[@]}"; do
  ("$q" "$s" | dieharder -g 200 -a >"$work/$s.txt" 2>&1 || true) &
done
"$q" --moments >"$work/moments.txt" &
wait

{
  echo "# Statistical quality of the generators and fills"
  echo
  echo "Made by \`scripts/quality-report.sh\` on $(date -u +%Y-%m-%d) with dieharder $(dieharder -l 2>/dev/null | sed -n 's/.*dieharder version \([0-9.]*\).*/\1/p' | head -n 1):"
  echo "\`quality_streams <stream> | dieharder -g 200 -a\` for each stream, dieharder's whole battery with its"
  echo "default sample sizes (the tsamples and psamples of each test, below). Each stream is read in buffer order,"
  echo "2^20 elements per fill, every fill continuing from the state the last one left, from a fixed seed; a"
  echo "verdict is dieharder's own (FAILED below p = 10^-6 or above 1 - 10^-6, WEAK outside 0.005 to 0.995)."
  echo
  echo "| stream | what is read | PASSED | WEAK | FAILED | failed tests |"
  echo "|---|---|---|---|---|---|"
  while IFS=$'\t' read -r s what; do
    f="$work/$s.txt"
    p=$(verdicts "$f" | awk '$4 == "PASSED"' | wc -l)
    w=$(verdicts "$f" | awk '$4 == "WEAK"' | wc -l)
    x=$(verdicts "$f" | awk '$4 == "FAILED"' | wc -l)
    failed=$(verdicts "$f" | awk '$4 == "FAILED" {print $1 ($2 != "0" ? "(" $2 ")" : "")}' | sort | uniq -c | awk '{print $2 ($1 > 1 ? " x" $1 : "")}' | paste -sd, - | sed 's/,/, /g')
    echo "| \`$s\` | $what | $p | $w | $x | ${failed:-none} |"
  done < <("$q" --list)
  echo
  echo "Sample sizes (tsamples x psamples per test, as dieharder ran them on \`xs64ss\`):"
  echo
  echo '```'
  awk -F'|' '/PASSED|WEAK|FAILED/ {printf "%s|%s|%s|%s\n", $1, $2, $3, $4}' "$work/xs64ss.txt"
  echo '```'
  echo
  echo "Moments of 10^7 draws (\`quality_streams --moments\`): the mean, variance, skewness and excess kurtosis,"
  echo "the chi-square of 100 equally likely bins (99 degrees of freedom: about 99 +- 14), and the"
  echo "Kolmogorov-Smirnov distance times sqrt(n) (below 1.36 at the 5% level):"
  echo
  echo '```'
  cat "$work/moments.txt"
  echo '```'
} >docs/quality.md.new
mv docs/quality.md.new docs/quality.md
echo "wrote docs/quality.md"
