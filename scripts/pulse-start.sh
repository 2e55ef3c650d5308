#!/bin/sh
# Starts a private PulseAudio server for the tests and waits until it answers.
#   pulse-start.sh DIR RATE [SIGNAL]
# The server listens only on the socket DIR/native (clients: PULSE_SERVER=unix:DIR/native)
# and keeps its home, runtime files and log in DIR, so parallel runs never meet. It has
# one null sink "t" (2 channels of 32-bit float at RATE Hz) whose monitor is the default
# recording source. SIGNAL says what plays into the sink, always sines of amplitude 0.5
# from module-sine (module-sine-source delivers in chunks of up to two seconds, which
# starves Wine's reader):
#   (none)   silence
#   F        a sine of F Hz on both channels, e.g. 440
#   F1,F2    a sine of F1 Hz on channel 1 (front left) only and one of F2 Hz on
#            channel 2 (front right) only, e.g. 330,880; a frequency of 0 leaves that
#            channel silent, e.g. 440,0
# Each per-channel sine plays into a one-channel remap sink that feeds only its own
# channel of "t", so the channels never mix.
set -eu
. "$(dirname "$0")/pulse-serve.sh"
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: pulse-start.sh DIR RATE [F | F1,F2]" >&2
  exit 2
fi
dir=$1
rate=$2
signal=${3:-}

# A whole decimal number (the server would otherwise read whatever it is given).
number() {
  case $1 in
    '' | *[!0-9]*) echo "pulse-start.sh: not a frequency or rate: '$1'" >&2; exit 2 ;;
  esac
}
number "$rate"

mkdir -p "$dir/home" "$dir/runtime"
chmod 700 "$dir/runtime"
export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/home"
export PULSE_SERVER="unix:$dir/native"

# A server left over from an interrupted run on this socket is ended first.
pactl exit >/dev/null 2>&1 || true

# One sine into one channel of "t" only (remix=no: the other channel gets nothing).
channel_sine() {
  number "$2"
  if [ "$2" -eq 0 ]; then return; fi
  echo "load-module module-remap-sink sink_name=t_$1 master=t channels=1 channel_map=mono \
master_channel_map=$1 remix=no"
  echo "load-module module-sine sink=t_$1 frequency=$2"
}

{
  echo "load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native"
  echo "load-module module-null-sink sink_name=t rate=$rate channels=2 format=float32le"
  echo "set-default-sink t"
  echo "set-default-source t.monitor"
  case $signal in
    '') ;;
    *,*)
      channel_sine front-left "${signal%%,*}"
      channel_sine front-right "${signal#*,}"
      ;;
    *)
      number "$signal"
      echo "load-module module-sine sink=t frequency=$signal"
      ;;
  esac
} >"$dir/server.pa"

pulse_serve "$dir"

# The null sink renders up to two seconds ahead unless a client asks for less, and a
# new recording stream on its monitor then waits as long for its first data. A
# silent low-latency playback stream keeps it rendering in small blocks; it ends
# with the server (pulse-stop.sh also ends it).
pacat --playback --latency-msec=20 --raw --format=float32le --rate="$rate" --channels=2 \
  --device=t --client-name=tonewick-keeper /dev/zero </dev/null >/dev/null 2>&1 &
echo $! >"$dir/keeper.pid"
# Returns once the monitor delivers, so the first test's stream starts at once.
timeout 5 parec --latency-msec=10 --raw --format=float32le --rate="$rate" --channels=2 \
  </dev/null 2>/dev/null | head -c 3840 >/dev/null || true
