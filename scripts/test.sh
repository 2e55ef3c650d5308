#!/bin/sh
# Runs every test: installs what is missing, then configures, builds and tests
# the native (sanitizers), thread-sanitizer, Windows (Wine) and Linux (GTK,
# WebKitGTK, PulseAudio under Xvfb) presets, and prints the benchmarks.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs="${TONEWICK_JOBS:-$(nproc)}"
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"
export CTEST_PARALLEL_LEVEL="$jobs"

cmake --workflow --preset native
cmake --workflow --preset tsan
cmake --workflow --preset windows
cmake --workflow --preset linux
cmake --preset bench >/dev/null
cmake --build --preset bench
scripts/bench.sh
