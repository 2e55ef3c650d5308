#!/bin/sh
# Measures tonewick, the Linux program, natively on this machine (with --windows,
# Tonewick.exe under Wine): how long an impulse takes from the sound server to the
# page (scripts/run.sh --latency comes here). Builds preset linux (the program and
# the measurement's probes), gives it a private Xvfb display when there is none,
# and runs scripts/latency.mjs, which prints each phase's figures, then one table
# side by side for the source's piece sizes: the CPU of the program, its WebKit
# processes, a plain libpulse client and a Chromium tab (on PipeWire the native
# client), the ratios and the median beside their goals (or "too loaded to
# judge"), the wake-ups a second, and the machine's load.
#   scripts/latency.sh [--windows] [--seconds N] [--pieces 16,128] [--rtkit stand-in|system|none]
#                      [--smoke] [--perf] [--stack pulse|pipewire [--audio pulse|pipewire]]
#   --windows    Tonewick.exe under Wine (the development host: the stand-in browser
#                control bridged to Chromium) in place of the Linux program
#   --seconds N  each phase (idle for each piece size, then every core busy), default 60
#   --pieces     the source's piece sizes in frames (1 to 1024), one idle phase
#                each, default 16,128
#   --rtkit      the program's RealtimeKit: a stand-in that grants as the service
#                does (the default without a system bus), the system's, or none
#   --smoke      a short idle phase (the first piece size); fails unless every path
#                stamped impulses
#   --perf       also where the program's and its web process's time goes (perf)
#   --stack      the sound server: a private PulseAudio (the default), or a private
#                PipeWire stack, where Tonewick (natively, or as --audio forces), a
#                libpulse client through pipewire-pulse and a native pw_stream client
#                at 128 frames are measured and paired on the same impulses
#   --audio      with --stack pipewire: the program's capture, pulse or pipewire
# TONEWICK_LINUX_EXE measures another build of the program (e.g. an older one).
set -eu
cd "$(dirname "$0")/.."
root=$PWD
windows=no
for a in "$@"; do
  case $a in
    --windows) windows=yes ;;
    --perf) command -v perf >/dev/null 2>&1 || scripts/deps.sh linux-perf ;;
    -h | --help) sed -n '2,/^set -eu/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
  esac
done
build=${TONEWICK_BUILD_DIR:-build/linux}
case $build in /*) ;; *) build=$root/$build ;; esac
[ -f "$build/CMakeCache.txt" ] || cmake --preset linux -B "$build" >/dev/null
cmake --build "$build" --target tonewick latency_probe fake_rtkit
if [ "$windows" = yes ]; then
  wbuild=$root/build/windows
  [ -f "$wbuild/CMakeCache.txt" ] || cmake --preset windows -B "$wbuild" >/dev/null
  cmake --build "$wbuild" --target Tonewick standin_loader standin_boxes standin_launch
  export TONEWICK_EXE="$wbuild/native/windows/Tonewick.exe"
  export TONEWICK_STANDIN_DLL="$wbuild/tests/standin/loader/WebView2Loader.dll"
  export TONEWICK_BOXES="$wbuild/tests/standin/boxes.exe"
  export TONEWICK_LAUNCH="$wbuild/tests/standin/launch.exe"
  export TONEWICK_WINE="$wbuild/wine-run.sh"
  export WINEPREFIX="$wbuild/wineprefix"
fi

xvfb_pid=""
cleanup() { [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
trap 'exit 130' INT TERM
if [ -z "${DISPLAY:-}" ]; then
  n=140
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1920x1200x24 -nolisten tcp -noreset </dev/null >/dev/null 2>&1 &
  xvfb_pid=$!
  i=0
  until xdpyinfo -display ":$n" >/dev/null 2>&1; do
    i=$((i + 1)); [ "$i" -lt 200 ] || { echo "Xvfb did not start on :$n" >&2; exit 1; }
    sleep 0.05
  done
  export DISPLAY=":$n"
fi
export TONEWICK_LINUX_EXE="${TONEWICK_LINUX_EXE:-$build/native/linux/tonewick}"
export TONEWICK_XVFB_DISPLAY="$DISPLAY"
export TONEWICK_LATENCY_PROBE="$build/tests/linux/latency_probe"
export TONEWICK_FAKE_RTKIT="$build/tests/linux/fake_rtkit"
TONEWICK_APP_URL=$(sed -n 's/^appURL:[A-Z]*=//p' "${wbuild:-$build}/CMakeCache.txt")
export TONEWICK_APP_URL
node scripts/latency.mjs "$@"
