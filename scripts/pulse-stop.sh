#!/bin/sh
# Stops the private PulseAudio server that pulse-start.sh DIR started.
#   pulse-stop.sh DIR
set -u
dir=$1
export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/home"
export PULSE_SERVER="unix:$dir/native"
pactl exit >/dev/null 2>&1 || true
# The keeper stream of pulse-start.sh ends with the server; if it has not, it is
# ended here, only when that pid is still a pacat.
if [ -f "$dir/keeper.pid" ]; then
  pid=$(cat "$dir/keeper.pid")
  sleep 0.1
  case $pid in
    '' | *[!0-9]*) ;;
    *) if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = pacat ]; then kill "$pid" 2>/dev/null; fi ;;
  esac
  rm -f "$dir/keeper.pid"
fi
# Wait for the socket to go quiet, so the next start on it finds no server.
i=0
while pactl info >/dev/null 2>&1 && [ "$i" -lt 50 ]; do
  i=$((i + 1))
  sleep 0.1
done
exit 0
