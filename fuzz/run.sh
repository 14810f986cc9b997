#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for SECONDS each, JOBS at a time, seeded from the
# committed corpus fuzz/corpus/<target> and growing a scratch corpus in BUILD/fuzz-work/<target>.
# Crashes and broken properties are kept as BUILD/fuzz-artifacts/<target>-*; logs go to
# BUILD/fuzz-logs/<target>.log. Prints one line per target and fails when any target failed.
#
#   fuzz/run.sh BUILD [SECONDS [JOBS [TARGET...]]]
set -uo pipefail
cd "$(dirname "$0")/.."

build=${1:?usage: fuzz/run.sh BUILD [SECONDS [JOBS [TARGET...]]]}
seconds=${2:-60}
jobs=${3:-2}
shift $(($# < 3 ? $# : 3))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for bin in "$build"/fuzz/*_fuzz; do targets+=("$(basename "$bin")"); done
fi
mkdir -p "$build/fuzz-work" "$build/fuzz-artifacts" "$build/fuzz-logs"

run_one() {
  local t=$1 build=$2 seconds=$3
  local work="$build/fuzz-work/$t" log="$build/fuzz-logs/$t.log"
  mkdir -p "$work"
  "$build/fuzz/$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$t-" \
    "$work" "fuzz/corpus/$t" >"$log" 2>&1
  local status=$?
  local execs corpus
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$')
  corpus=$(grep -o 'corp: [0-9]*/[0-9a-zA-Z]*' "$log" | tail -1 | cut -d' ' -f2)
  printf '%-24s %s  %5ss  %10s execs  corpus %s\n' "$t" \
    "$([ $status -eq 0 ] && echo ok || echo FAILED)" "$seconds" "${execs:-?}" "${corpus:-?}"
  return $status
}
export -f run_one

printf '%s\n' "${targets[@]}" |
  xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$build" "$seconds"
status=$?
if [ $status -ne 0 ]; then
  echo "fuzzing found faults: see $build/fuzz-logs and $build/fuzz-artifacts" >&2
fi
exit $status
