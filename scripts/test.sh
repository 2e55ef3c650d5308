#!/bin/sh
# Runs every test: installs what is missing, then configures, builds and tests
# the native (sanitizers), thread-sanitizer and Windows (Wine) presets, runs each
# fuzz target for a short time, and prints the benchmarks.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs="${TONEWICK_JOBS:-$(nproc)}"
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"
export CTEST_PARALLEL_LEVEL="$jobs"

cmake --workflow --preset native
cmake --workflow --preset tsan
cmake --workflow --preset windows
# Each fuzz target for TONEWICK_FUZZ_SECONDS (20 s), as many at once as there are jobs.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
ctest --test-dir build/fuzz -L fuzz --output-on-failure
cmake --preset bench >/dev/null
cmake --build --preset bench
scripts/bench.sh
