#!/bin/sh
# Runs Tonewick on Linux: cross-builds Tonewick.exe and the stand-in browser control,
# starts the program under Wine with the stand-in beside it, and bridges the stand-in
# to Chromium, which shows the stand-in Tonehall application.
#
#   scripts/run.sh --windows [--mic] [--shots DIR] [--locale L] [--lang L] [LINK]
#   scripts/run.sh --windows --measure [--seconds N]
#
#   --mic        capture the machine's microphone: the running audio server's default
#                source, or, when no server runs, a private PulseAudio server on the
#                first ALSA capture device. Without it a private server plays a test
#                tone (330 Hz on channel 1, 880 Hz on channel 2) as the default source.
#   --shots DIR  where the screenshots go when there is no display
#   --locale L   the application's first locale (ko, en, ja, zh-CN, zh-TW)
#   --lang L     the program's Windows language (en, ko, ja or a Unix locale)
#   LINK         an invitation link, e.g. tonewick://join/0123456789abcdef0123456789abcdef
#   --measure    stream headless for N seconds (default 300) and print the figures:
#                blocks, gaps, lateness in the page, CPU of the program and Chromium
#
# With a display the page opens in a Chromium window; without one Wine gets a private
# Xvfb display, Chromium runs headless, and a short tour is written as screenshots.
# The build directory is build/windows (TONEWICK_BUILD_DIR overrides).
set -eu
cd "$(dirname "$0")/.."

mic=no
shots=""
measure=no
forward=""
while [ $# -gt 0 ]; do
  case $1 in
    --mic) mic=yes ;;
    --measure) measure=yes ;;
    --shots)
      [ $# -ge 2 ] || { echo "--shots needs a folder" >&2; exit 2; }
      shots=$2
      shift
      ;;
    -h | --help)
      sed -n '2,/^set -eu/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *) forward="$forward $(printf '%s' "$1" | sed "s/'/'\\\\''/g; s/^/'/; s/\$/'/")" ;;
  esac
  shift
done

scripts/deps.sh

. scripts/run-common.sh
run_setup windows
cmake --build "$build" --target Tonewick standin_loader standin_boxes standin_launch

# Audio: a private server with the test tone, unless the microphone is asked for.
if [ "$mic" = yes ]; then
  if pactl info >/dev/null 2>&1; then
    echo "Using the running audio server's default source."
  elif grep -q capture /proc/asound/pcm 2>/dev/null; then
    pulse_dir=$work/pulse
    mkdir -p "$pulse_dir/home" "$pulse_dir/runtime"
    chmod 700 "$pulse_dir/runtime"
    # 32-bit float at 48 kHz: the only mix format the program takes.
    cat >"$pulse_dir/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$pulse_dir/native
load-module module-alsa-source source_name=mic rate=48000 format=float32le
set-default-source mic
PA
    HOME=$pulse_dir/home XDG_RUNTIME_DIR=$pulse_dir/runtime pulseaudio -n -F "$pulse_dir/server.pa" \
      --system=no --daemonize=yes --exit-idle-time=-1 --use-pid-file=no \
      --log-target="file:$pulse_dir/log" </dev/null >/dev/null 2>&1 ||
      { echo "PulseAudio could not open the microphone:" >&2; cat "$pulse_dir/log" >&2; exit 1; }
    export PULSE_SERVER="unix:$pulse_dir/native"
    echo "Started PulseAudio on the machine's first capture device."
  else
    echo "--mic: no audio server runs and this machine has no capture device." >&2
    exit 1
  fi
else
  run_tone
fi

# Display: Wine's window and boxes need one; without it a private Xvfb serves Wine and
# the tour is written as screenshots.
if [ -n "${DISPLAY:-}" ]; then
  export TONEWICK_XVFB_DISPLAY="$DISPLAY"
else
  # The screen kept as an image file, from which the tour takes Wine's window.
  run_xvfb "$work/screen"
  export TONEWICK_XVFB_DISPLAY="$run_display" TONEWICK_SCREEN="$work/screen/Xvfb_screen0"
  if [ "$measure" = no ]; then
    shots=${shots:-$root/build/screenshots/$(date +%Y%m%d-%H%M%S)}
    echo "No display: running headless; screenshots go to $shots"
  fi
fi

export TONEWICK_EXE="$build/native/windows/Tonewick.exe"
export TONEWICK_STANDIN_DLL="$build/tests/standin/loader/WebView2Loader.dll"
export TONEWICK_BOXES="$build/tests/standin/boxes.exe"
export TONEWICK_LAUNCH="$build/tests/standin/launch.exe"
export TONEWICK_WINE="$build/wine-run.sh"
export WINEPREFIX="$build/wineprefix"
TONEWICK_APP_URL=$(sed -n 's/^appURL:[A-Z]*=//p' "$build/CMakeCache.txt")
export TONEWICK_APP_URL

if [ -n "$shots" ] && [ -z "${DISPLAY:-}" ]; then
  eval "set -- --shots \"\$shots\" $forward"
else
  eval "set -- $forward"
fi
if [ "$measure" = yes ]; then
  eval "set -- $forward"
  run_child node devhost/measure.mjs "$@"
else
  run_child node devhost/run.mjs "$@"
fi
exit "$child_status"
