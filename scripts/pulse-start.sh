#!/bin/sh
# Starts a private PulseAudio server for the tests and waits until it answers.
#   pulse-start.sh DIR RATE [TONE]
# The server listens only on the socket DIR/native (clients: PULSE_SERVER=unix:DIR/native)
# and keeps its home, runtime files and log in DIR, so parallel runs never meet. It has
# one null sink "t" (2 channels of 32-bit float at RATE Hz) whose monitor is the default
# recording source; with TONE, a sine of TONE Hz (amplitude 0.5) plays into the sink.
set -eu
dir=$1
rate=$2
tone=${3:-}

mkdir -p "$dir/home" "$dir/runtime"
chmod 700 "$dir/runtime"
export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/home"
export PULSE_SERVER="unix:$dir/native"

# A server left over from an interrupted run on this socket is ended first.
pactl exit >/dev/null 2>&1 || true

{
  echo "load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native"
  echo "load-module module-null-sink sink_name=t rate=$rate channels=2 format=float32le"
  echo "set-default-sink t"
  echo "set-default-source t.monitor"
  if [ -n "$tone" ]; then echo "load-module module-sine sink=t frequency=$tone"; fi
} >"$dir/server.pa"

# We may run as root: a per-user server (not --system) with everything under DIR.
# Its descriptors are detached, or ctest would wait for them to close.
pulseaudio -n -F "$dir/server.pa" --system=no --daemonize=yes --exit-idle-time=-1 \
  --use-pid-file=no --high-priority=no --realtime=no --log-target="file:$dir/log" \
  </dev/null >/dev/null 2>&1 || { cat "$dir/log" >&2 2>/dev/null; exit 1; }

i=0
until pactl info >/dev/null 2>&1; do
  i=$((i + 1))
  if [ "$i" -gt 100 ]; then
    echo "PulseAudio did not answer on $dir/native" >&2
    cat "$dir/log" >&2 2>/dev/null || true
    exit 1
  fi
  sleep 0.1
done
