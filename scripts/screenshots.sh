#!/bin/sh
# Regenerates the tour's screenshots in docs/screenshots/ (the test run never
# rewrites them): takes the headless tour of the Linux program (scripts/run.sh)
# and of the Windows program under Wine (scripts/run.sh --windows), each on a
# private display with its window manager and the demo devices, and copies the
# steps that the README and docs/screenshots/README.md show. Prints what it wrote.
#   scripts/screenshots.sh [--linux | --windows]   both by default
set -eu
cd "$(dirname "$0")/.."
which=both
case ${1:-} in
  '') ;;
  --linux) which=linux ;;
  --windows) which=windows ;;
  -h | --help)
    sed -n '2,/^set -eu/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  *) echo "screenshots.sh: unknown option '$1' (see --help)" >&2; exit 2 ;;
esac
out=docs/screenshots
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tonewick-shots.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# copy FOLDER STEP NAME: one step's screenshot into docs/screenshots/NAME.
copy() {
  [ -f "$1/$2" ] || { echo "screenshots.sh: the tour wrote no $2 in $1" >&2; exit 1; }
  cp "$1/$2" "$out/$3"
  echo "  $out/$3  ($2)"
}

# The tours run headless whatever display this session has.
if [ "$which" != windows ]; then
  env -u DISPLAY scripts/run.sh --shots "$tmp/linux"
  copy "$tmp/linux" 1-application.png linux-window.png
  copy "$tmp/linux" 2-picker.png linux-device-picker.png
  copy "$tmp/linux" 3-consent.png linux-consent.png
  copy "$tmp/linux" 4-live.png linux-live.png
  copy "$tmp/linux" 5-join.png linux-join.png
fi
if [ "$which" != linux ]; then
  env -u DISPLAY scripts/run.sh --windows --shots "$tmp/windows"
  copy "$tmp/windows" 2-picker.png windows-device-picker-devhost.png
  copy "$tmp/windows" 3-consent.png windows-consent-devhost.png
  copy "$tmp/windows" 4-live.png windows-live-devhost.png
fi
