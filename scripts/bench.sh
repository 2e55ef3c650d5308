#!/bin/sh
# Prints the benchmark figures: runs every bench_* program of a Release build of
# the bench preset (build/bench unless a build folder is given), about half a
# minute in all. Pin it to one core for steadier figures: taskset -c 3 scripts/bench.sh
set -eu
cd "$(dirname "$0")/.."
dir="${1:-build/bench}"
found=0
for b in "$dir"/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  # Repetitions interleaved across the benchmarks, and the least of each kept:
  # the machine may be shared.
  "$b" --benchmark_min_time=0.1 --benchmark_repetitions=3 \
    --benchmark_enable_random_interleaving=true
  echo
done
if [ "$found" -eq 0 ]; then
  echo "no benchmark programs in $dir/bench: build the bench preset first" >&2
  echo "  cmake --preset bench -B $dir && cmake --build $dir" >&2
  exit 1
fi
