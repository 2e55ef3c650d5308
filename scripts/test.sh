#!/bin/sh
# Runs every test: installs what is missing, then configures, builds and tests
# the native (sanitizers), thread-sanitizer, Windows (Wine) and Linux (GTK,
# WebKitGTK, PulseAudio under Xvfb) presets, makes the Windows ZIP and shows what
# it holds, builds the Windows program with clang too, and prints the benchmarks.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs="${TONEWICK_JOBS:-$(nproc)}"
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"
export CTEST_PARALLEL_LEVEL="$jobs"

cmake --workflow --preset native
cmake --workflow --preset tsan
# Configure, build, test under Wine, then the ZIP (cpack --preset windows); the
# ZIP's contents are checked by the package tests.
cmake --workflow --preset windows
unzip -l build/windows/Tonewick-*-win64.zip
# The second compiler: built only, warnings as errors; the tests run on the GCC build.
cmake --preset windows-clang >/dev/null
cmake --build --preset windows-clang
cmake --workflow --preset linux
cmake --preset bench >/dev/null
cmake --build --preset bench
scripts/bench.sh
