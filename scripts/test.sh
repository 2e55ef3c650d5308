#!/bin/sh
# Runs every test: installs what is missing, then runs each tier below in turn,
# whatever an earlier one did: configures, builds and tests the native
# (sanitizers), thread-sanitizer, Windows (Wine) and Linux (GTK, WebKitGTK,
# PulseAudio under Xvfb) presets, makes the Windows ZIP and shows what it holds,
# builds the Windows program with clang too, runs each fuzz target for a short
# time, and prints the benchmarks. Ends with one table: each tier, its tests
# passed and failed, its time; exits non-zero when any tier failed.
#   scripts/test.sh [--under-load]
# --under-load: the same run with a CPU hog keeping every core busy from the
# first build to the last test (scripts/cpu-hog.sh), to show that the suite
# holds on a loaded machine. The hog ends by itself when this script ends, on
# failure too. TONEWICK_JOBS sets the build and test jobs (default: every core).
# Each tier's output also goes to build/test-logs/<tier>.log.
set -eu
cd "$(dirname "$0")/.."

under_load=0
for arg in "$@"; do
  case $arg in
    --under-load) under_load=1 ;;
    -h | --help)
      sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "test.sh: unknown option '$arg' (see --help)" >&2
      exit 2
      ;;
  esac
done

# The tiers, in order: name, kind, preset. Kinds:
#   tests  configure, build, ctest with the preset's test filter
#   zip    the ZIP of an already built preset (cpack), and what it holds
#   build  configure and build only
#   bench  configure, build, and print the benchmarks (scripts/bench.sh)
#   workflow  the preset's whole workflow (cmake --workflow)
tiers='
native         tests  native
tsan           tests  tsan
windows        tests  windows
windows-zip    zip    windows
windows-clang  build  windows-clang
linux          tests  linux
linux-release  workflow linux-release
fuzz           tests  fuzz
bench          bench  bench
'

scripts/deps.sh

jobs="${TONEWICK_JOBS:-$(nproc)}"
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"
export CTEST_PARALLEL_LEVEL="$jobs"

if [ "$under_load" -eq 1 ]; then
  scripts/cpu-hog.sh $$
fi

run_tier() { # kind preset
  case $1 in
    tests)
      cmake --preset "$2" >/dev/null
      cmake --build --preset "$2"
      ctest --preset "$2"
      ;;
    zip)
      # The ZIP's contents are checked by the package tests; here it is made and listed.
      cpack --preset "$2"
      unzip -l "build/$2"/Tonewick-*-win64.zip
      ;;
    build)
      # The second compiler: built only, warnings as errors; the tests run on the GCC build.
      cmake --preset "$2" >/dev/null
      cmake --build --preset "$2"
      ;;
    workflow)
      # The Linux program to ship: configure, build, the package checks, the .deb.
      cmake --workflow --preset "$2"
      ;;
    bench)
      cmake --preset "$2" >/dev/null
      cmake --build --preset "$2"
      scripts/bench.sh "build/$2"
      ;;
    *)
      echo "test.sh: unknown tier kind '$1'" >&2
      return 2
      ;;
  esac
}

logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
summary=$logs/summary
: >"$summary"
failed=0
total_start=$(date +%s)
echo "$tiers" | while read -r name kind preset; do
  [ -n "$name" ] || continue
  echo "=== $name"
  start=$(date +%s)
  # Each tier in a shell of its own that stops at its first failing step; its
  # status goes to a file, since the pipeline through tee would hide it.
  {
    set +e
    (set -e; run_tier "$kind" "$preset") </dev/null
    echo $? >"$logs/$name.status"
  } 2>&1 | tee "$logs/$name.log"
  seconds=$(($(date +%s) - start))
  status=$(cat "$logs/$name.status")
  # ctest's closing line: "97% tests passed, 1 tests failed out of 35".
  counts=$(sed -n 's/.*tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1 \2/p' \
    "$logs/$name.log" | awk '{ f += $1; t += $2 } END { if (NR) print t - f, f }')
  set -- ${counts:-- -}
  printf '%s %s %s %s %s\n' "$name" "$status" "$1" "$2" "$seconds" >>"$summary"
done

echo
printf '%-15s %-7s %7s %7s %9s\n' tier result passed failed time
while read -r name status passed failed_count seconds; do
  result=ok
  [ "$status" -eq 0 ] || { result=FAILED; failed=1; }
  printf '%-15s %-7s %7s %7s %6d:%02d\n' "$name" "$result" "$passed" "$failed_count" \
    $((seconds / 60)) $((seconds % 60))
done <"$summary"
total=$(($(date +%s) - total_start))
printf '%-15s %-7s %7s %7s %6d:%02d\n' all "" "" "" $((total / 60)) $((total % 60))
if [ "$failed" -ne 0 ]; then
  echo "Some tiers failed; their output is in $logs/<tier>.log."
  exit 1
fi
