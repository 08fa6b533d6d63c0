#!/usr/bin/env bash
# The statistical quality of every generator and fill: Debian's dieharder reads the raw words of
# each stream (tools/quality/quality_streams) in buffer order, each stream from a seed of its own.
#   scripts/quality-report.sh           the whole battery on every stream, in parallel; writes
#                                       docs/quality.md (takes the better part of an hour)
#   scripts/quality-report.sh --rerun STREAM...
#                                       the whole battery on the streams named, in parallel; their
#                                       rows of docs/quality.md are replaced, the others kept
#   scripts/quality-report.sh --quick   a few seconds of tests per stream that docs/quality.md
#                                       calls sound; fails when one of them fails (CI runs this)
# VV_QUALITY_LIMIT caps one stream's battery in seconds (7200 unless given); a battery stopped
# there is reported as stopped, with the tests it finished.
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
  # Each stream from a seed of its own: no two of them may test the same words.
  for s in "${sound[@]}"; do "$q" "$s" | head -c 1048576 >"$work/$s.head" || true; done
  for ((i = 0; i < ${#sound[@]}; ++i)); do
    for ((j = i + 1; j < ${#sound[@]}; ++j)); do
      if cmp -s "$work/${sound[i]}.head" "$work/${sound[j]}.head"; then
        echo "${sound[i]} and ${sound[j]} give the same words: each stream needs a seed of its own"
        status=1
      fi
    done
  done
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
  [ "$status" = 0 ] || echo "a stream listed as sound failed a test, or two of them gave the same words"
  exit "$status"
fi

limit=${VV_QUALITY_LIMIT:-7200}
# One stream's battery from its own seed, its result lines in $work/<stream>.txt; a battery the
# time limit stopped leaves $work/<stream>.stopped.
battery() {
  local s=$1 status=0
  "$q" "$s" | timeout "$limit" dieharder -g 200 -a >"$work/$s.txt" 2>&1 || status=$?
  # 124 is timeout's; a finished battery leaves the generator a broken pipe (141) instead
  if [ "$status" = 124 ]; then touch "$work/$s.stopped"; fi
}

# The table row of one stream from its battery's results.
row() {
  local s=$1 seed=$2 what=$3 f="$work/$1.txt" p w x n failed
  p=$(verdicts "$f" | awk '$4 == "PASSED"' | wc -l)
  w=$(verdicts "$f" | awk '$4 == "WEAK"' | wc -l)
  x=$(verdicts "$f" | awk '$4 == "FAILED"' | wc -l)
  n=$(verdicts "$f" | awk '{print $1}' | uniq | wc -l)
  [ -e "$work/$s.stopped" ] && what="$what (stopped by the time limit after its first $n tests)"
  failed=$(verdicts "$f" | awk '$4 == "FAILED" {print $1 ($2 != "0" ? "(" $2 ")" : "")}' | sort | uniq -c | awk '{print $2 ($1 > 1 ? " x" $1 : "")}' | paste -sd, - | sed 's/,/, /g')
  echo "| \`$s\` | $seed | $what | $p | $w | $x | ${failed:-none} |"
}

if [ "$mode" = "--rerun" ]; then
  shift
  [ $# -gt 0 ] || { echo "usage: scripts/quality-report.sh --rerun STREAM..."; exit 2; }
  [ -f docs/quality.md ] || { echo "docs/quality.md is missing: make it whole first (no argument)"; exit 1; }
  for s in "$@"; do
    "$q" --list | cut -f1 | grep -qx "$s" || { echo "no stream named $s (quality_streams --list names them)"; exit 2; }
    grep -q "^| \`$s\` |" docs/quality.md || { echo "docs/quality.md has no row for $s: make it whole first"; exit 1; }
  done
  for s in "$@"; do battery "$s" & done
  wait
  cp docs/quality.md "$work/quality.md"
  for s in "$@"; do
    IFS=$'\t' read -r _ seed what < <("$q" --list | awk -F'\t' -v s="$s" '$1 == s')
    row "$s" "$seed" "$what" >"$work/row"
    awk -v s="$s" -v rowfile="$work/row" 'BEGIN {getline r <rowfile} index($0, "| `" s "` |") == 1 {print r; next} {print}' \
      "$work/quality.md" >"$work/quality.new" && mv "$work/quality.new" "$work/quality.md"
  done
  names=$(printf "\`%s\`, " "$@" | sed 's/, $//')
  awk -v line="Rerun on $(date -u +%Y-%m-%d) with \`--rerun\`, each from the seed in its row: $names." \
    '/^Rerun on / {next} /^\| stream \|/ && !done {print line; print ""; done = 1} {print}' "$work/quality.md" >docs/quality.md.new
  mv docs/quality.md.new docs/quality.md
  echo "rewrote the rows of $* in docs/quality.md"
  exit 0
fi

mapfile -t streams < <("$q" --list | cut -f1)
for s in "${streams[@]}"; do battery "$s" & done
"$q" --moments >"$work/moments.txt" &
wait

{
  echo "# Statistical quality of the generators and fills"
  echo
  echo "Made by \`scripts/quality-report.sh\` on $(date -u +%Y-%m-%d) with dieharder $(dieharder -l 2>/dev/null | sed -n 's/.*dieharder version \([0-9.]*\).*/\1/p' | head -n 1):"
  echo "\`quality_streams <stream> | dieharder -g 200 -a\` for each stream, dieharder's whole battery with its"
  echo "default sample sizes (the tsamples and psamples of each test, below). Each stream is read in buffer order,"
  echo "2^20 elements per fill, every fill continuing from the state the last one left, from the stream's own seed"
  echo "(\`quality_streams --list\`; the generator and the two stream fills, which give exactly the generator's"
  echo "words, from three different seeds, so that the three rows test different words); a verdict is dieharder's"
  echo "own (FAILED below p = 10^-6 or above 1 - 10^-6, WEAK outside 0.005 to 0.995)."
  echo
  echo "Sound in buffer order: the generators, the CPU fills and the stream fills (CPU and GPU). Not: the"
  echo "GPU fills whose per-thread states are split with \`rand_state_increment\` (\`dbuff_rand\`,"
  echo "\`dbuff_randint\`, read with neighbouring elements from neighbouring GPU threads), the LCG fills"
  echo "and the coordinate hash. Each p-value falls outside 0.005 to 0.995 by chance once in a hundred,"
  echo "and the battery reports about 114 of them: a sound stream shows a few WEAK verdicts, up to about"
  echo "seven in a run. FAILED verdicts are what tell."
  echo
  echo "| stream | seed | what is read | PASSED | WEAK | FAILED | failed tests |"
  echo "|---|---|---|---|---|---|---|"
  while IFS=$'\t' read -r s seed what; do
    row "$s" "$seed" "$what"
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
