#!/bin/sh
# Prints the benchmark figures (Release build of the bench preset).
set -eu
cd "$(dirname "$0")/.."
for b in build/bench/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
