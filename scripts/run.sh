#!/bin/sh
# Runs Tonewick. By default the Linux program, natively: builds preset linux and
# starts build/linux/native/linux/tonewick with a private PulseAudio server that
# plays a test tone (330 Hz on channel 1, 880 Hz on channel 2) as the default
# recording source, against the development host's stand-in Tonehall application
# (the one scripts/run.sh --windows shows: rooms, the channel picker, consent,
# live level and waveform, "Join by link") served over HTTPS from this machine.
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
#   --measure    stream N seconds (default 300) headless and print the figures:
#                blocks, gaps, lateness in the page, CPU of the program and WebKit
#   LINK         an invitation link, e.g. tonewick://join/0123456789abcdef0123456789abcdef
#
# Without a display a private Xvfb serves the program and the tour of
# scripts/run.sh --windows is taken, one screenshot per step: the application, the
# channel picker, the consent box, the live view, Join by link, the joined room.
# Everything it starts (the sound server, Xvfb, the program) ends with it.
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
    --seconds)
      [ $# -ge 2 ] || { echo "--seconds needs a number" >&2; exit 2; }
      seconds=$2
      shift
      ;;
    --shots)
      [ $# -ge 2 ] || { echo "--shots needs a folder" >&2; exit 2; }
      shots=$2
      shift
      ;;
    -h | --help) sed -n '2,/^set -eu/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "run.sh: unknown option '$1' (see --help)" >&2; exit 2 ;;
    *) link=$1 ;;
  esac
  shift
done
if [ "$measure" = yes ] && [ "$standin" = no ]; then
  echo "--measure runs against the stand-in application; leave out --app." >&2
  exit 2
fi

scripts/deps.sh
. scripts/run-common.sh
run_setup linux
cmake --build "$build" --target tonewick

if [ "$mic" = yes ]; then
  pactl info >/dev/null 2>&1 || { echo "--mic: no sound server answers." >&2; exit 1; }
  echo "Using the running sound server's default source."
else
  run_tone
fi

if [ -z "${DISPLAY:-}" ] || [ "$measure" = yes ]; then
  run_xvfb
  export DISPLAY="$run_display"
  if [ "$measure" = no ]; then
    shots=${shots:-$root/build/screenshots/$(date +%Y%m%d-%H%M%S)}
    echo "No display: running headless; screenshots go to $shots"
  fi
fi

export TONEWICK_LINUX_EXE="$build/native/linux/tonewick" TONEWICK_XVFB_DISPLAY="$DISPLAY"
TONEWICK_APP_URL=$(sed -n 's/^appURL:[A-Z]*=//p' "$build/CMakeCache.txt")
export TONEWICK_APP_URL TONEWICK_PULSE_SERVER="${PULSE_SERVER:-}"
if [ "$measure" = yes ]; then
  run_child node scripts/run-linux.mjs measure "$seconds"
elif [ -n "$shots" ]; then
  if [ "$standin" = no ]; then
    echo "The tour needs the stand-in application; leave out --app." >&2
    exit 2
  fi
  run_child node scripts/run-linux.mjs tour "$shots" "$link"
else
  run_child node scripts/run-linux.mjs run "$standin" "$link"
fi
exit "$child_status"
