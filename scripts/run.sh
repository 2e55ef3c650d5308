#!/bin/sh
# Runs Tonewick. By default the Linux program, natively: builds preset linux and
# starts build/linux/native/linux/tonewick with a private PulseAudio server that
# plays a test tone (330 Hz on channel 1, 880 Hz on channel 2) as the default
# recording source.
#
#   scripts/run.sh [--mic] [--app] [--shots DIR] [LINK]
#   scripts/run.sh --measure [--seconds N]
#   scripts/run.sh --windows ...   the Windows program under Wine (scripts/run-windows.sh)
#   scripts/run.sh [--windows] --latency ...   the latency measurement (scripts/latency.sh --help)
#
#   --mic        the running sound server's default source instead of the test tone
#   --app        the real application (https://app.tonehall.com/) instead of the
#                stand-in application served from this machine
#   --shots DIR  where the tour's screenshots go when there is no display
#   --measure    stream N seconds (default 300) and print the figures
#   LINK         an invitation link, e.g. tonewick://join/0123456789abcdef0123456789abcdef
#
# Without a display a private Xvfb serves the program and a short tour (window,
# consent box, live page) is written as screenshots.
set -eu
cd "$(dirname "$0")/.."
root=$PWD

for a in "$@"; do
  if [ "$a" = --latency ]; then
    shift_args=""
    for b in "$@"; do [ "$b" = --latency ] || shift_args="$shift_args '$b'"; done
    eval "set -- $shift_args"
    exec scripts/latency.sh "$@"
  fi
done
for a in "$@"; do
  if [ "$a" = --windows ]; then
    shift_args=""
    for b in "$@"; do [ "$b" = --windows ] || shift_args="$shift_args '$b'"; done
    eval "set -- $shift_args"
    exec scripts/run-windows.sh "$@"
  fi
done

mic=no
standin=yes
shots=""
measure=no
seconds=300
link=""
while [ $# -gt 0 ]; do
  case $1 in
    --mic) mic=yes ;;
    --app) standin=no ;;
    --measure) measure=yes ;;
    --seconds) seconds=$2; shift ;;
    --shots) shots=$2; shift ;;
    -h | --help) sed -n '2,/^set -eu/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) link=$1 ;;
  esac
  shift
done

scripts/deps.sh
build=${TONEWICK_BUILD_DIR:-build/linux}
case $build in /*) ;; *) build=$root/$build ;; esac
[ -f "$build/CMakeCache.txt" ] || cmake --preset linux -B "$build" >/dev/null
cmake --build "$build" --target tonewick

work=$(mktemp -d "${TMPDIR:-/tmp}/tonewick-run.XXXXXX")
pulse_dir=""
xvfb_pid=""
cleanup() {
  [ -z "$pulse_dir" ] || sh scripts/pulse-stop.sh "$pulse_dir"
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ "$mic" = yes ]; then
  pactl info >/dev/null 2>&1 || { echo "--mic: no sound server answers." >&2; exit 1; }
  echo "Using the running sound server's default source."
else
  pulse_dir=$work/pulse
  sh scripts/pulse-start.sh "$pulse_dir" 48000 330,880
  export PULSE_SERVER="unix:$pulse_dir/native"
  echo "Started PulseAudio with a test tone: 330 Hz on channel 1, 880 Hz on channel 2."
fi

if [ -z "${DISPLAY:-}" ]; then
  n=120
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1920x1200x24 -nolisten tcp -noreset </dev/null >/dev/null 2>&1 &
  xvfb_pid=$!
  i=0
  until xdpyinfo -display ":$n" >/dev/null 2>&1; do
    i=$((i + 1)); [ "$i" -lt 200 ] || { echo "Xvfb did not start on :$n" >&2; exit 1; }
    sleep 0.05
  done
  export DISPLAY=":$n"
  if [ "$measure" = no ]; then
    shots=${shots:-$root/build/screenshots/$(date +%Y%m%d-%H%M%S)}
    echo "No display: running headless; screenshots go to $shots"
  fi
fi

export TONEWICK_LINUX_EXE="$build/native/linux/tonewick" TONEWICK_XVFB_DISPLAY="$DISPLAY"
TONEWICK_APP_URL=$(sed -n 's/^appURL:[A-Z]*=//p' "$build/CMakeCache.txt")
export TONEWICK_APP_URL TONEWICK_PULSE_SERVER="${PULSE_SERVER:-}"
if [ "$measure" = yes ]; then
  TONEWICK_MEASURE_SECONDS=$seconds exec node --test tests/linux/measure.test.mjs
fi
exec node scripts/run-linux.mjs "$standin" "$shots" "$link"
