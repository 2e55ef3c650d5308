#!/bin/sh
# Runs every test: installs what is missing, then configures, builds and tests
# the native (sanitizers), thread-sanitizer, Windows (Wine) and Linux (GTK,
# WebKitGTK, PulseAudio under Xvfb) presets, makes the Windows ZIP and shows what
# it holds, builds the Windows program with clang too, runs each fuzz target for a
# short time, and prints the benchmarks.
#   scripts/test.sh [--under-load]
# --under-load: the same run with a CPU hog keeping every core busy from the
# first build to the last test (scripts/cpu-hog.sh), to show that the suite
# holds on a loaded machine. The hog ends by itself when this script ends, on
# failure too. TONEWICK_JOBS sets the build and test jobs (default: every core).
set -eu
cd "$(dirname "$0")/.."

under_load=0
for arg in "$@"; do
  case $arg in
    --under-load) under_load=1 ;;
    -h | --help)
      sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "test.sh: unknown option '$arg' (see --help)" >&2
      exit 2
      ;;
  esac
done

scripts/deps.sh

jobs="${TONEWICK_JOBS:-$(nproc)}"
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"
export CTEST_PARALLEL_LEVEL="$jobs"

if [ "$under_load" -eq 1 ]; then
  scripts/cpu-hog.sh $$
fi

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
# The Linux program to ship: configure, build, the package checks, the .deb.
cmake --workflow --preset linux-release
# Each fuzz target for TONEWICK_FUZZ_SECONDS (20 s), as many at once as there are jobs.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
ctest --test-dir build/fuzz -L fuzz --output-on-failure
cmake --preset bench >/dev/null
cmake --build --preset bench
scripts/bench.sh
