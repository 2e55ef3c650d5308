#!/bin/sh
# Stops the private PipeWire stack that pipewire-start.sh DIR started: each pid it
# noted, last started first, only while it is still the program it started.
#   pipewire-stop.sh DIR
set -u
dir=$1
[ -f "$dir/pids" ] || exit 0
# The feeders are shells running sox | pacat: their pipeline ends with the stack.
pids=$(tac "$dir/pids" 2>/dev/null || true)
ours() {
  case $1 in '' | *[!0-9]*) return 1 ;; esac
  case "$(cat "/proc/$1/comm" 2>/dev/null)" in
    sh | dbus-daemon | pipewire | wireplumber | pipewire-pulse) return 0 ;;
  esac
  return 1
}
for pid in $pids; do
  if ours "$pid"; then kill "$pid" 2>/dev/null || true; fi
done
i=0
for pid in $pids; do
  while ours "$pid" && [ "$i" -lt 50 ]; do
    i=$((i + 1))
    sleep 0.1
  done
  if ours "$pid"; then kill -9 "$pid" 2>/dev/null || true; fi
done
rm -f "$dir/pids"
exit 0
