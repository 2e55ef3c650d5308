#!/bin/sh
# The soak runs, each against one program under Wine with the stand-in browser
# control and a PulseAudio test tone: sessions in a row (open, consent Yes,
# start, about 100 ms of audio, stop) and one long stream. Both check packet
# order and print the program's handles, private bytes and threads over the run,
# which must stay flat after a warm-up. Not part of scripts/test.sh.
#   scripts/soak.sh [--sessions N] [--minutes M | --seconds S]
# Defaults: 1000 sessions and a 30-minute stream, run side by side.
set -eu
cd "$(dirname "$0")/.."

sessions=1000
seconds=1800
while [ $# -gt 0 ]; do
  case $1 in
    --sessions) sessions=${2:?--sessions needs a number}; shift 2 ;;
    --minutes) seconds=$(( ${2:?--minutes needs a number} * 60 )); shift 2 ;;
    --seconds) seconds=${2:?--seconds needs a number}; shift 2 ;;
    -h | --help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "soak.sh: unknown option '$1' (see --help)" >&2; exit 2 ;;
  esac
done
case $sessions$seconds in
  *[!0-9]*) echo "soak.sh: sessions and seconds are whole numbers" >&2; exit 2 ;;
esac
if [ "$sessions" -lt 1 ] || [ "$seconds" -lt 10 ]; then
  echo "soak.sh: at least 1 session and 10 seconds" >&2
  exit 2
fi

scripts/deps.sh
jobs="${TONEWICK_JOBS:-$(nproc)}"
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"
cmake --preset windows >/dev/null
cmake --build --preset windows
TONEWICK_SOAK=1 TONEWICK_SOAK_SESSIONS=$sessions TONEWICK_SOAK_SECONDS=$seconds ctest --preset soak -j2
