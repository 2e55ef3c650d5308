#!/bin/sh
# The page's per-message Base64 decoding measured in both engines: WebKitGTK
# (its MiniBrowser, on a private Xvfb display) and Chromium (headless): atob
# with a copy into each block, as the page does, against a decoder in
# JavaScript writing into each block. Prints nanoseconds per message.
#   scripts/decode-bench.sh
set -eu
cd "$(dirname "$0")/.."
page="file://$PWD/scripts/decode-bench.html"
minibrowser=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser
work=$(mktemp -d)
xvfb_pid=""
browser_pid=""
cleanup() {
  if [ -n "$browser_pid" ]; then
    kill "$browser_pid" 2>/dev/null || true
    wait "$browser_pid" 2>/dev/null || true
  fi
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The result is one console message; each engine is waited for until it shows.
await_result() {
  i=0
  until grep -q "JavaScript decoder" "$1" 2>/dev/null; do
    i=$((i + 1)); [ "$i" -lt 600 ] || { echo "no result from $2" >&2; return 1; }
    sleep 0.1
  done
  grep -E "decode-bench|packet" "$1" | sed 's/.*CONSOLE LOG //; s/^.*"decode-bench/decode-bench/; s/", source: .*//'
}

if [ -x "$minibrowser" ]; then
  n=150
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp -noreset </dev/null >/dev/null 2>&1 &
  xvfb_pid=$!
  sleep 1
  DISPLAY=":$n" "$minibrowser" --enable-write-console-messages-to-stdout=true "$page" \
    >"$work/webkit.log" 2>&1 &
  browser_pid=$!
  echo "WebKitGTK:"
  await_result "$work/webkit.log" WebKitGTK
  kill "$browser_pid" 2>/dev/null || true
  wait "$browser_pid" 2>/dev/null || true
  browser_pid=""
fi
echo "Chromium:"
sandbox=""
[ "$(id -u)" != 0 ] || sandbox=--no-sandbox
chromium $sandbox --headless=new --disable-gpu --no-first-run --disable-background-networking \
  --enable-logging=stderr --v=0 --user-data-dir="$work/chromium" "$page" \
  >"$work/chromium.log" 2>&1 &
browser_pid=$!
await_result "$work/chromium.log" Chromium
