# The set-up scripts/run.sh (Linux) and scripts/run-windows.sh share; sourced, not
# run. After run_setup PRESET: $root, $build (TONEWICK_BUILD_DIR or build/PRESET,
# configured when new), $work (a private folder), and one clean-up on every way
# out (exit, failure, Ctrl-C, TERM) that ends what run_tone, run_xvfb and run_child
# started and removes $work, so that nothing is left running.
root=$PWD
pulse_dir=""
xvfb_pid=""
child_pid=""

run_cleanup() {
  # The node child first: it ends the program (and Wine or WebKit) it started.
  if [ -n "$child_pid" ] && kill -0 "$child_pid" 2>/dev/null; then
    kill -TERM "$child_pid" 2>/dev/null || true
    i=0
    while kill -0 "$child_pid" 2>/dev/null && [ "$i" -lt 100 ]; do
      i=$((i + 1))
      sleep 0.1
    done
    kill -KILL "$child_pid" 2>/dev/null || true
  fi
  [ -z "$pulse_dir" ] || sh "$root/scripts/pulse-stop.sh" "$pulse_dir"
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}

run_setup() { # PRESET
  build=${TONEWICK_BUILD_DIR:-build/$1}
  case $build in /*) ;; *) build=$root/$build ;; esac
  [ -f "$build/CMakeCache.txt" ] || cmake --preset "$1" -B "$build" >/dev/null
  work=$(mktemp -d "${TMPDIR:-/tmp}/tonewick-run.XXXXXX")
  trap run_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# A private PulseAudio server playing the test tone as the default source.
run_tone() {
  pulse_dir=$work/pulse
  sh "$root/scripts/pulse-start.sh" "$pulse_dir" 48000 330,880
  export PULSE_SERVER="unix:$pulse_dir/native"
  echo "Started PulseAudio with a test tone: 330 Hz on channel 1, 880 Hz on channel 2."
}

# A private Xvfb display, named in $run_display; run_xvfb DIR keeps the screen as
# an image file in DIR (Xvfb's -fbdir).
run_xvfb() {
  n=120
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  if [ $# -gt 0 ]; then
    mkdir -p "$1"
    set -- -fbdir "$1"
  fi
  Xvfb ":$n" -screen 0 1920x1200x24 "$@" -nolisten tcp -noreset </dev/null >/dev/null 2>&1 &
  xvfb_pid=$!
  i=0
  until xdpyinfo -display ":$n" >/dev/null 2>&1; do
    i=$((i + 1))
    [ "$i" -lt 200 ] || { echo "Xvfb did not start on :$n" >&2; exit 1; }
    sleep 0.05
  done
  run_display=":$n"
}

# Runs a command as the child the clean-up ends, and waits for it; its status is
# in $child_status. A signal to this script interrupts the wait and runs the
# clean-up, which ends the child.
run_child() {
  "$@" &
  child_pid=$!
  child_status=0
  wait "$child_pid" || child_status=$?
  child_pid=""
}
