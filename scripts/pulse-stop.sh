#!/bin/sh
# Stops the private PulseAudio server that pulse-start.sh DIR started.
#   pulse-stop.sh DIR
set -u
dir=$1
export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/home"
export PULSE_SERVER="unix:$dir/native"
pactl exit >/dev/null 2>&1 || true
# Wait for the socket to go quiet, so the next start on it finds no server.
i=0
while pactl info >/dev/null 2>&1 && [ "$i" -lt 50 ]; do
  i=$((i + 1))
  sleep 0.1
done
exit 0
