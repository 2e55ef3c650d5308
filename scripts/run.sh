#!/bin/sh
# Runs tonewick, the Linux program, natively on this machine; with --windows,
# Tonewick.exe, the Windows program, under Wine on this machine instead. Both
# show the development host's stand-in Tonehall application (rooms, the device
# picker, consent, live level and waveform, "Join by link") served over HTTPS
# from this machine, fed by a private PulseAudio server with a demo device:
# "Tonewick Demo Interface", 4 channels at 220, 330, 440 and 880 Hz (the
# default), and "Tonewick Demo Microphone", 1 channel at 550 Hz.
#
#   scripts/run.sh [--windows] [--mic] [--app] [--lang xx-YY] [--shots DIR] [LINK]
#   scripts/run.sh [--windows] --measure [--seconds N]
#   scripts/run.sh [--windows] --latency [--seconds N] [--pieces 16,128] [--rtkit R]
#                  [--smoke] [--perf] [--stack pulse|pipewire [--audio pulse|pipewire]]
#
#   --windows     Tonewick.exe under Wine (scripts/run-windows.sh) in place of tonewick
#   --mic         the running sound server's default source (or, when none runs, a
#                 private PulseAudio server on the first ALSA capture device)
#                 instead of the demo device
#   --app         the real application (the build's appURL) instead of the stand-in;
#                 the Linux program on a display only
#   --lang xx-YY  the language of the program and of the page, e.g. ko-KR, ja-JP,
#                 zh-TW (default en-US)
#   --shots DIR   where the tour's screenshots go when there is no display
#                 (default build/screenshots/<date-time>)
#   --measure     stream N seconds (default 300) headless and print the figures:
#                 blocks, gaps, lateness in the page, CPU of the program and browser
#   --latency     how long an impulse takes from the sound server to the page
#                 (scripts/latency.sh --help; --seconds N is each phase, default 60)
#   --seconds N   how long --measure streams, or each phase of --latency
#   --pieces P    with --latency: the source's piece sizes in frames, one idle phase
#                 each (default 16,128)
#   --stack S     with --latency: the sound server, a private PulseAudio (default) or
#                 PipeWire stack; --audio forces the program's backend on it
#   LINK          an invitation link, e.g. tonewick://join/0123456789abcdef0123456789abcdef
#
# With a display the program's window shows on it. Without one a private Xvfb
# display with a window manager (openbox) serves the program and the tour is
# taken, one screenshot per step, cropped to the program's window: the
# application, the device picker, the consent box, the live view, Join by link,
# the joined room; it ends with the blocks and gaps of the stream, each gap by
# the step it fell in. An option that cannot work here is refused before
# anything starts. Everything it starts (the sound server, Xvfb, the window
# manager, the program) ends with it.
set -eu
cd "$(dirname "$0")/.."
root=$PWD

usage() { sed -n '2,/^set -eu/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }
refuse() {
  echo "run.sh: $*" >&2
  exit 2
}

windows=no
mic=no
standin=yes
lang=en-US
shots=""
mode=run
seconds=""
link=""
latency_args=""
while [ $# -gt 0 ]; do
  case $1 in
    --windows) windows=yes ;;
    --mic) mic=yes ;;
    --app) standin=no ;;
    --measure) mode=measure ;;
    --latency) mode=latency ;;
    --lang | --seconds | --shots | --pieces | --rtkit | --stack | --audio)
      [ $# -ge 2 ] || refuse "$1 needs a value (see --help)"
      case $1 in
        --lang) lang=$2 ;;
        --seconds) seconds=$2 ;;
        --shots) shots=$2 ;;
        --pieces | --rtkit | --stack | --audio) latency_args="$latency_args $1 $2" ;;
      esac
      shift
      ;;
    --smoke | --perf) latency_args="$latency_args $1" ;;
    -h | --help)
      usage
      exit 0
      ;;
    -*) refuse "unknown option '$1' (see --help)" ;;
    *)
      [ -z "$link" ] || refuse "one link at most; got '$link' and '$1'"
      link=$1
      ;;
  esac
  shift
done

# What cannot work here says so before anything is built or started.
case $lang in
  [a-z][a-z] | [a-z][a-z]-[A-Z][A-Z] | [a-z][a-z][a-z]-[A-Z][A-Z]) ;;
  *) refuse "--lang takes a language tag such as en-US, ko-KR or zh-TW; got '$lang'" ;;
esac
case $seconds in
  '' | *[!0-9]* | 0) [ -z "$seconds" ] || refuse "--seconds takes a whole number of seconds; got '$seconds'" ;;
esac
if [ "$mode" != latency ] && [ -n "$latency_args" ]; then
  refuse "--pieces, --rtkit, --stack, --audio, --smoke and --perf belong to --latency"
fi
if [ "$mode" = run ] && [ -n "$seconds" ]; then
  refuse "--seconds goes with --measure or --latency"
fi
if [ "$mode" != run ]; then
  [ "$standin" = yes ] || refuse "--$mode streams into the stand-in application; leave out --app"
  [ -z "$shots" ] || refuse "--$mode takes no screenshots; leave out --shots"
  [ -z "$link" ] || refuse "--$mode takes no link"
fi
if [ "$mode" = latency ]; then
  [ "$mic" = no ] || refuse "--latency plays its own impulses; leave out --mic"
  [ "$lang" = en-US ] || refuse "--latency shows no text; leave out --lang"
fi
if [ "$standin" = no ]; then
  if [ "$windows" = yes ]; then
    refuse "--app: under Wine the browser control is the development host's stand-in, which shows only the stand-in application; leave out --windows to see the real application in tonewick"
  fi
  if [ -z "${DISPLAY:-}" ]; then
    refuse "--app needs a display: run it on a desktop, or leave out --app for the headless tour"
  fi
fi

if [ "$mode" = latency ]; then
  set --
  [ "$windows" = no ] || set -- --windows
  [ -z "$seconds" ] || set -- "$@" --seconds "$seconds"
  # shellcheck disable=SC2086 # the latency options are words of our own making
  exec scripts/latency.sh "$@" $latency_args
fi
if [ "$windows" = yes ]; then
  set -- --lang "$lang"
  [ "$mic" = no ] || set -- "$@" --mic
  [ "$mode" = run ] || set -- "$@" --measure
  [ -z "$seconds" ] || set -- "$@" --seconds "$seconds"
  [ -z "$shots" ] || set -- "$@" --shots "$shots"
  [ -z "$link" ] || set -- "$@" "$link"
  exec scripts/run-windows.sh "$@"
fi

scripts/deps.sh
. scripts/run-common.sh
run_setup linux
cmake --build "$build" --target tonewick

if [ "$mic" = yes ]; then
  run_mic
else
  run_demo
fi

if [ -z "${DISPLAY:-}" ] || [ "$mode" = measure ]; then
  run_xvfb
  export DISPLAY="$run_display"
  if [ "$mode" = run ]; then
    run_wm
    shots=${shots:-$root/build/screenshots/$(date +%Y%m%d-%H%M%S)}
    echo "No display: running headless; screenshots go to $shots"
  fi
fi

export TONEWICK_LINUX_EXE="$build/native/linux/tonewick" TONEWICK_XVFB_DISPLAY="$DISPLAY"
TONEWICK_APP_URL=$(sed -n 's/^appURL:[A-Z]*=//p' "$build/CMakeCache.txt")
export TONEWICK_APP_URL TONEWICK_PULSE_SERVER="${PULSE_SERVER:-}" TONEWICK_LANG="$lang"
if [ "$mode" = measure ]; then
  run_child node scripts/run-linux.mjs measure "${seconds:-300}"
elif [ -n "$shots" ]; then
  run_child node scripts/run-linux.mjs tour "$shots" "$link"
else
  run_child node scripts/run-linux.mjs run "$standin" "$link"
fi
exit "$child_status"
