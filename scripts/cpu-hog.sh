#!/bin/sh
# Keeps every core busy for as long as another process lives, to show that the
# tests hold on a loaded machine.
#   cpu-hog.sh PID [COUNT]
# Starts COUNT busy loops (default: one per core, TONEWICK_HOG_PROCS overrides)
# and returns at once. Each loop ends by itself
# within a fraction of a second once PID has gone, however PID ended (a failed
# test run, Ctrl-C, SIGKILL), so no hog outlives the run it was started for.
set -eu
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: cpu-hog.sh PID [COUNT]" >&2
  exit 2
fi
owner=$1
count=${2:-${TONEWICK_HOG_PROCS:-$(nproc)}}
case $owner$count in
  *[!0-9]*) echo "cpu-hog.sh: PID and COUNT are whole numbers" >&2; exit 2 ;;
esac
kill -0 "$owner" 2>/dev/null || { echo "cpu-hog.sh: no process $owner" >&2; exit 1; }

i=0
while [ "$i" -lt "$count" ]; do
  # A shell arithmetic loop never blocks; it looks for its owner every few
  # thousand turns (a few milliseconds of work), which costs nothing to speak of.
  (
    exec </dev/null >/dev/null 2>&1
    while kill -0 "$owner" 2>/dev/null; do
      n=0
      while [ "$n" -lt 20000 ]; do n=$((n + 1)); done
    done
  ) &
  i=$((i + 1))
done
echo "cpu-hog.sh: $count busy loops until process $owner ends" >&2
