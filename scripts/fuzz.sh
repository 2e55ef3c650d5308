#!/bin/sh
# Fuzzes the core for as long as asked:
#   scripts/fuzz.sh SECONDS [-jobs N] [TARGET...]
# Builds the fuzz preset, then runs each target (all when none is named: uri links
# message languages json template batch encoder controller) for SECONDS, one after
# another; with -jobs N each target runs as N processes side by side, sharing
# its corpus.
# The corpora are kept between runs in build/fuzz/corpus/<target> (seeded from
# tests/fuzz/corpus/<target>), inputs that break a property in
# build/fuzz/artifacts/<target>/, logs in build/fuzz/logs/. Prints each target's
# runs (executions) and the coverage of its kept corpus (cov: edges, ft:
# features); exits 1 when any target found something.
set -eu
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/fuzz.sh SECONDS [-jobs N] [TARGET...]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
seconds=$1
shift
case $seconds in '' | *[!0-9]*) usage ;; esac
jobs=1
if [ $# -ge 1 ] && [ "$1" = -jobs ]; then
  [ $# -ge 2 ] || usage
  jobs=$2
  shift 2
  case $jobs in '' | *[!0-9]* | 0) usage ;; esac
fi
targets=${*:-uri links message languages json template batch encoder controller}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null

build=build/fuzz
mkdir -p "$build/logs"
found=0
printf '%-11s %14s %7s %8s %s\n' target runs cov ft result
for t in $targets; do
  program=$build/tests/fuzz/fuzz_$t
  [ -x "$program" ] || { echo "no such target: $t" >&2; exit 2; }
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
  log=$build/logs/$t.log
  result=clean
  pids=""
  i=1
  while [ "$i" -le "$jobs" ]; do
    "$program" -max_total_time="$seconds" -timeout=30 -dict=tests/fuzz/tonewick.dict \
      -artifact_prefix="$build/artifacts/$t/" -print_final_stats=1 \
      "$build/corpus/$t" "tests/fuzz/corpus/$t" >"$log.$i" 2>&1 &
    pids="$pids $!"
    i=$((i + 1))
  done
  for pid in $pids; do
    wait "$pid" || { result="FOUND (see $log.*)"; found=1; }
  done
  # Runs: the sum of each process's last status line ("#RUNS ..."); coverage from
  # one pass over the kept corpus.
  runs=0
  i=1
  while [ "$i" -le "$jobs" ]; do
    r=$(grep -E '^#[0-9]+' "$log.$i" | tail -n 1 | sed -E 's/^#([0-9]+).*/\1/')
    runs=$((runs + ${r:-0}))
    i=$((i + 1))
  done
  inited=$("$program" -runs=0 "$build/corpus/$t" 2>&1 | grep -E 'INITED' | tail -n 1)
  cov=$(echo "$inited" | sed -E 's/.*cov: ([0-9]+).*/\1/')
  ft=$(echo "$inited" | sed -E 's/.*ft: ([0-9]+).*/\1/')
  printf '%-11s %14s %7s %8s %s\n' "$t" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$result"
done
exit $found
