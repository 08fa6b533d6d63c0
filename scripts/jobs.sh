#!/usr/bin/env bash
# Prints how many tests may run at once here: no more than the CPUs this process may use, and no
# more than the memory available now holds. The tests labelled large_memory take one lock (no two
# of them run together), so room is left for the largest of them beside the others' jobs.
# Peak resident sizes, measured with /usr/bin/time on every test of the sanitizer builds:
# the largest locked test is FaultSweep.RaggedArraySelfCheck under ThreadSanitizer (4.2 GB), the
# largest of the others about 1.1 GB (under ThreadSanitizer too); a plain build's tests stay under
# 0.4 GB. CTEST_PARALLEL_LEVEL, when set, is used as it is.
# Usage: scripts/jobs.sh
set -euo pipefail
if [ -n "${CTEST_PARALLEL_LEVEL:-}" ]; then
  echo "$CTEST_PARALLEL_LEVEL"
  exit 0
fi
reserve_mib=4608 # the largest locked test
per_job_mib=1152 # the largest of the others
cpus=$(nproc)
available_mib=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
jobs=$(((available_mib - reserve_mib) / per_job_mib))
[ "$jobs" -le "$cpus" ] || jobs=$cpus
[ "$jobs" -ge 1 ] || jobs=1
echo "$jobs"
