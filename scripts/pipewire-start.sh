#!/bin/sh
# Starts a private PipeWire stack for the tests (as root too, without systemd) and
# waits until its Pulse server answers.
#   pipewire-start.sh DIR tones RATE [F | F1,F2]
#   pipewire-start.sh DIR devices
#   pipewire-start.sh DIR bare
# Everything lives under DIR: the runtime folder DIR/runtime (mode 0700; native
# clients: PIPEWIRE_RUNTIME_DIR=DIR/runtime), the Pulse socket (clients:
# PULSE_SERVER=unix:DIR/runtime/pulse/native), home, configuration, state and the
# logs. The stack is a session dbus-daemon, pipewire, wireplumber and pipewire-pulse,
# as a desktop runs them; their pids go to DIR/pids for pipewire-stop.sh.
#
# PipeWire's Pulse server has no module-sine: each signal is a sox sine played with
# pacat into a null sink, recorded through a source of its own (module-remap-source
# on the sink's monitor), so that the default recording device is a real source,
# not a monitor. The feeders end with the stack.
#   tones RATE SIGNAL  one source "tw" of 2 channels at RATE Hz, the default: SIGNAL
#                      as pulse-start.sh's (F on both channels, or F1 on channel 1
#                      and F2 on channel 2; none for silence), amplitude 0.5
#   devices            the three sources of pulse-devices.sh (tw_a, the default,
#                      tw_b and tw_c), on sinks tw_a_sink, tw_b_sink and tw_c_sink
#   bare               no source of its own: the test loads its own (a pipe source)
set -eu
if [ $# -lt 2 ]; then
  echo "usage: pipewire-start.sh DIR tones RATE [F | F1,F2] | DIR devices | DIR bare" >&2
  exit 2
fi
dir=$1
layout=$2
number() {
  case $1 in
    '' | *[!0-9]*) echo "pipewire-start.sh: not a frequency or rate: '$1'" >&2; exit 2 ;;
  esac
}
case $layout in
  tones) [ $# -ge 3 ] || { echo "pipewire-start.sh: tones needs a RATE" >&2; exit 2; }
         number "$3" ;;
  devices | bare) ;;
  *) echo "pipewire-start.sh: unknown layout '$layout'" >&2; exit 2 ;;
esac

here=$(cd "$(dirname "$0")" && pwd)
# A stack left over from an interrupted run in DIR is ended first.
sh "$here/pipewire-stop.sh" "$dir"
rm -rf "$dir/runtime"
mkdir -p "$dir/home" "$dir/config" "$dir/state" "$dir/runtime"
chmod 700 "$dir/runtime"
export HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state"
export XDG_RUNTIME_DIR="$dir/runtime" PIPEWIRE_RUNTIME_DIR="$dir/runtime"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/runtime/bus"
export PULSE_SERVER="unix:$dir/runtime/pulse/native"
unset DISPLAY WAYLAND_DISPLAY PIPEWIRE_REMOTE PULSE_RUNTIME_PATH
: >"$dir/pids"

# Detached from ctest's pipes, or ctest would wait for them to close.
spawn() {
  log=$1
  shift
  "$@" </dev/null >>"$dir/$log.log" 2>&1 &
  echo $! >>"$dir/pids"
}

# until LIMIT_TENTHS WHAT COMMAND...: waits for COMMAND to succeed.
until_ready() {
  limit=$1 what=$2
  shift 2
  i=0
  until "$@" >/dev/null 2>&1; do
    i=$((i + 1))
    if [ "$i" -gt "$limit" ]; then
      echo "pipewire-start.sh: $what did not come up in $dir" >&2
      tail -n 20 "$dir"/*.log >&2 2>/dev/null || true
      exit 1
    fi
    sleep 0.1
  done
}

spawn dbus dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile
until_ready 100 "the session bus" test -S "$dir/runtime/bus"
spawn pipewire pipewire
until_ready 100 "pipewire" test -S "$dir/runtime/pipewire-0"
spawn wireplumber wireplumber
spawn pipewire-pulse pipewire-pulse
until_ready 150 "pipewire-pulse" sh -c 'pactl info 2>/dev/null | grep -q "on PipeWire"'
# WirePlumber's default nodes and links come a moment after its start.
until_ready 150 "wireplumber" sh -c 'pw-cli ls Client 2>/dev/null | grep -qi wireplumber'

# A sine of amplitude 0.5 per channel (F1 on 1, F2 on 2; 0 for none), played into
# SINK at RATE with CHANNELS channels for a day.
feed() {
  sink=$1 rate=$2 channels=$3 signal=$4
  if [ "$channels" -eq 1 ]; then
    synth="sine ${signal%%,*}"
  else
    f1=${signal%%,*} f2=${signal#*,}
    synth="sine $f1 sine $f2"
    [ "$f1" != 0 ] || synth="sine 0 sine $f2"
  fi
  # sox's sine of 0 Hz is silence (sin 0); gain -6.02 dB is amplitude 0.5.
  spawn "feed-$sink" sh -c "sox -q -n -t raw -r $rate -c $channels -e floating-point -b 32 - \
synth 86400 $synth gain -6.0206 | pacat --playback --raw --format=float32le --rate=$rate \
--channels=$channels --device=$sink --latency-msec=20 --client-name=tonewick-feeder"
}

# source NAME DESCRIPTION RATE CHANNELS SIGNAL
source() {
  pactl load-module module-null-sink "sink_name=$1_sink" rate="$3" channels=2 \
    format=float32le >/dev/null
  if [ "$4" -eq 1 ]; then map=mono master=front-left; else map=front-left,front-right master=$map; fi
  pactl load-module module-remap-source "source_name=$1" "master=$1_sink.monitor" rate="$3" \
    channels="$4" channel_map="$map" master_channel_map="$master" remix=no \
    "source_properties=device.description=$2" >/dev/null
  case $5 in
    *,*) feed "$1_sink" "$3" 2 "$5" ;;
    *) feed "$1_sink" "$3" 2 "$5,$5" ;;
  esac
}

case $layout in
  tones)
    signal=${4:-0}
    case $signal in *,*) number "${signal%%,*}"; number "${signal#*,}" ;; *) number "$signal" ;; esac
    source tw Tones "$3" 2 "$signal"
    pactl set-default-source tw
    pactl set-default-sink tw_sink
    ;;
  devices)
    source tw_a Studio-A 48000 1 330
    source tw_b Studio-B 48000 1 550
    source tw_c Interface-44k1 44100 2 1000
    pactl set-default-source tw_a
    pactl set-default-sink tw_a_sink
    ;;
  bare) exit 0 ;;
esac

# Returns once the default source delivers, so the first test's stream starts at once.
timeout 5 parec --latency-msec=10 --raw --format=float32le --rate=48000 --channels=1 \
  </dev/null 2>/dev/null | head -c 1920 >/dev/null || true
