# The set-up scripts/run.sh (Linux) and scripts/run-windows.sh share; sourced, not
# run. After run_setup PRESET: $root, $build (TONEWICK_BUILD_DIR or build/PRESET,
# configured when new), $work (a private folder), and one clean-up on every way
# out (exit, failure, Ctrl-C, TERM) that ends what run_demo, run_mic, run_xvfb,
# run_wm and run_child started and removes $work, so that nothing is left running.
root=$PWD
pulse_dir=""
xvfb_pid=""
wm_pid=""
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
  if [ -n "$wm_pid" ]; then
    kill "$wm_pid" 2>/dev/null || true
    wait "$wm_pid" 2>/dev/null || true
  fi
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

# A private PulseAudio server with the demo devices (scripts/pulse-demo.sh); the
# tour and --measure choose the interface in the picker.
run_demo() {
  pulse_dir=$work/pulse
  sh "$root/scripts/pulse-demo.sh" "$pulse_dir"
  export PULSE_SERVER="unix:$pulse_dir/native" TONEWICK_DEMO_DEVICE="Tonewick Demo Interface"
  echo "Started PulseAudio with the demo devices: \"Tonewick Demo Interface\" (4 channels:" \
    "220, 330, 440, 880 Hz) and \"Tonewick Demo Microphone\" (1 channel: 550 Hz, the default)."
}

# The machine's microphone: the running sound server's default source, or, when
# no server runs, a private PulseAudio server on the first ALSA capture device.
run_mic() {
  if pactl info >/dev/null 2>&1; then
    echo "Using the running sound server's default source."
  elif grep -q capture /proc/asound/pcm 2>/dev/null; then
    pulse_dir=$work/pulse
    mkdir -p "$pulse_dir/home" "$pulse_dir/runtime"
    chmod 700 "$pulse_dir/runtime"
    # 32-bit float at 48 kHz: the only mix format the Windows program takes.
    cat >"$pulse_dir/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$pulse_dir/native
load-module module-alsa-source source_name=mic rate=48000 format=float32le
set-default-source mic
PA
    HOME=$pulse_dir/home XDG_RUNTIME_DIR=$pulse_dir/runtime pulseaudio -n -F "$pulse_dir/server.pa" \
      --system=no --daemonize=yes --exit-idle-time=-1 --use-pid-file=no \
      --log-target="file:$pulse_dir/log" </dev/null >/dev/null 2>&1 ||
      { echo "PulseAudio could not open the microphone:" >&2; cat "$pulse_dir/log" >&2; exit 1; }
    export PULSE_SERVER="unix:$pulse_dir/native"
    echo "Started PulseAudio on the machine's first capture device."
  else
    echo "--mic: no sound server runs and this machine has no capture device." >&2
    exit 1
  fi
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

# A window manager on the private display, so that windows and boxes have their
# frames and a box is placed over the window it belongs to (openbox, with its own
# settings: no desktop menu, no session). Without openbox the tour goes on bare.
run_wm() {
  command -v openbox >/dev/null 2>&1 || { echo "openbox is missing: windows stay unframed."; return 0; }
  DISPLAY=$run_display openbox --sm-disable --config-file "$root/scripts/openbox.xml" \
    </dev/null >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  i=0
  until DISPLAY=$run_display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window; do
    i=$((i + 1))
    [ "$i" -lt 200 ] || { echo "openbox did not start:" >&2; cat "$work/openbox.log" >&2; exit 1; }
    sleep 0.05
  done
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
