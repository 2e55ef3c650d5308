#!/bin/sh
# Runs one Linux suite on an X display of its own: a private Xvfb on the first
# free display number (Xvfb picks it and says which), given to the suite as
# TONEWICK_XVFB_DISPLAY and ended with it. The suites answer boxes with key
# presses and clicks, which take the display's focus: with a display each, no
# suite takes another's, and they run side by side.
#   own-display.sh XVFB XDPYINFO COMMAND...
set -eu
xvfb=$1
xdpyinfo=$2
shift 2

dir=$(mktemp -d "${TMPDIR:-/tmp}/tonewick-display-XXXXXX")
server=
finish() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  rm -rf "$dir"
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# Larger than the program's 1240 by 860 window. The number is written once the
# server takes connections, into a file made here first: the server's shell may
# open it only after the first look below.
: >"$dir/number"
"$xvfb" -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset \
  3>"$dir/number" </dev/null >"$dir/log" 2>&1 &
server=$!
i=0
while :; do
  number=$(sed -n 1p "$dir/number" 2>/dev/null || :)
  if [ -n "$number" ] && "$xdpyinfo" -display ":$number" >/dev/null 2>&1; then break; fi
  if ! kill -0 "$server" 2>/dev/null || [ "$i" -ge 600 ]; then
    echo "own-display.sh: Xvfb did not start (after $((i / 10)) s):" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  sleep 0.1
  i=$((i + 1))
done

export TONEWICK_XVFB_DISPLAY=":$number"
status=0
"$@" || status=$?
exit "$status"
