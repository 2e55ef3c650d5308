#!/bin/sh
# Runs Tonewick.exe, the Windows program, under Wine on this Linux machine:
# cross-builds it and the stand-in browser control, starts the program under Wine
# with the stand-in beside it, and bridges the stand-in to Chromium, which shows
# the stand-in Tonehall application. scripts/run.sh --windows comes here; the
# options and their meanings are scripts/run.sh's (see its --help):
#
#   scripts/run.sh --windows [--mic] [--lang xx-YY] [--shots DIR] [LINK]
#   scripts/run.sh --windows --measure [--seconds N]
#
#   --mic         the running sound server's default source (or, when none runs, a
#                 private PulseAudio server on the first ALSA capture device)
#                 instead of the demo devices (scripts/pulse-demo.sh)
#   --lang xx-YY  the language of the program (Wine's) and of the page, e.g. ko-KR
#   --shots DIR   where the tour's screenshots go when there is no display
#   --measure     stream headless for N seconds (default 300) and print the figures:
#                 blocks, gaps, lateness in the page, CPU of the program and Chromium
#   --seconds N   how long --measure streams
#   LINK          an invitation link, e.g. tonewick://join/0123456789abcdef0123456789abcdef
#   (--app is refused: under Wine the browser control is the stand-in, which shows
#   only the stand-in application.)
#
# With a display the page opens in a Chromium window; without one Wine gets a private
# Xvfb display with a window manager (openbox), Chromium runs headless, and the tour
# is written as screenshots; the consent box's shows the page behind the box.
# The build directory is build/windows (TONEWICK_BUILD_DIR overrides).
set -eu
cd "$(dirname "$0")/.."

refuse() {
  echo "run-windows.sh: $*" >&2
  exit 2
}
mic=no
shots=""
measure=no
seconds=300
lang=en-US
link=""
while [ $# -gt 0 ]; do
  case $1 in
    --mic) mic=yes ;;
    --measure) measure=yes ;;
    --app) refuse "--app: under Wine the browser control is the development host's stand-in, which shows only the stand-in application; leave out --windows to see the real application in tonewick" ;;
    --shots | --lang | --seconds)
      [ $# -ge 2 ] || refuse "$1 needs a value (see --help)"
      case $1 in
        --shots) shots=$2 ;;
        --lang) lang=$2 ;;
        --seconds) seconds=$2 ;;
      esac
      shift
      ;;
    -h | --help)
      sed -n '2,/^set -eu/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    -*) refuse "unknown option '$1' (see --help)" ;;
    *) link=$1 ;;
  esac
  shift
done
case $lang in
  [a-z][a-z] | [a-z][a-z]-[A-Z][A-Z] | [a-z][a-z][a-z]-[A-Z][A-Z]) ;;
  *) refuse "--lang takes a language tag such as en-US, ko-KR or zh-TW; got '$lang'" ;;
esac
case $seconds in
  '' | *[!0-9]* | 0) refuse "--seconds takes a whole number of seconds; got '$seconds'" ;;
esac
# Wine's language is a Unix locale; the page's the stand-in's locale of the tag
# (zh-TW), else of its language (ko), else en.
case $lang in
  *-*) wine_lang="$(echo "$lang" | tr - _).UTF-8" ;;
  en) wine_lang=en_US.UTF-8 ;;
  ko) wine_lang=ko_KR.UTF-8 ;;
  ja) wine_lang=ja_JP.UTF-8 ;;
  *) wine_lang="${lang}_$(echo "$lang" | tr a-z A-Z).UTF-8" ;;
esac
case $lang in
  zh-CN | zh-TW) page_locale=$lang ;;
  en* | ko* | ja*) page_locale=${lang%%-*} ;;
  *) page_locale=en ;;
esac

scripts/deps.sh

. scripts/run-common.sh
run_setup windows
cmake --build "$build" --target Tonewick standin_loader standin_boxes standin_launch

if [ "$mic" = yes ]; then
  run_mic
else
  run_demo
fi

# Display: Wine's window and boxes need one; without it a private Xvfb serves Wine and
# the tour is written as screenshots.
if [ -n "${DISPLAY:-}" ]; then
  export TONEWICK_XVFB_DISPLAY="$DISPLAY"
else
  # The screen kept as an image file, from which the tour takes Wine's window.
  run_xvfb "$work/screen"
  [ "$measure" = yes ] || run_wm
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

# The tests' prefix leaves windows to Wine ("Managed"="N": no window manager runs
# there); for a person a window manager runs (openbox, or the desktop's), so Wine
# hands it its windows and boxes, which get their frames. --measure has none.
managed=Y
[ "$measure" = no ] || managed=N
DISPLAY=$TONEWICK_XVFB_DISPLAY "$TONEWICK_WINE" reg add 'HKCU\Software\Wine\X11 Driver' \
  /v Managed /t REG_SZ /d "$managed" /f >/dev/null 2>&1 ||
  echo "Could not set Wine's window management; windows may lack their frames."

set -- --lang "$wine_lang" --locale "$page_locale"
[ -z "$shots" ] || set -- "$@" --shots "$shots"
[ -z "$link" ] || set -- "$@" "$link"
if [ "$measure" = yes ]; then
  run_child node devhost/measure.mjs --seconds "$seconds"
else
  run_child node devhost/run.mjs "$@"
fi
exit "$child_status"
