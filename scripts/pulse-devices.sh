#!/bin/sh
# Starts a private PulseAudio server with three recording devices for the device
# picker's tests and waits until each delivers.
#   pulse-devices.sh DIR
# Clients: PULSE_SERVER=unix:DIR/native. Each device is a source of its own (not a
# sink's monitor: module-remap-source on a null sink's monitor), fed by a sine of
# amplitude 0.5 from module-sine into its null sink:
#   tw_a  "Studio-A"         330 Hz, 1 channel, 48 kHz   (the default source)
#   tw_b  "Studio-B"         550 Hz, 1 channel, 48 kHz
#   tw_c  "Interface-44k1"  1000 Hz, 2 channels, 44.1 kHz
# Unloading a device's remap module (pactl unload-module) unplugs it.
set -eu
. "$(dirname "$0")/pulse-serve.sh"
if [ $# -ne 1 ]; then
  echo "usage: pulse-devices.sh DIR" >&2
  exit 2
fi
dir=$1
mkdir -p "$dir/home" "$dir/runtime"
chmod 700 "$dir/runtime"
export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/home"
export PULSE_SERVER="unix:$dir/native"
pactl exit >/dev/null 2>&1 || true

# device NAME DESCRIPTION RATE CHANNELS FREQUENCY
device() {
  if [ "$4" -eq 1 ]; then map=mono; master=front-left; else map=front-left,front-right; master=$map; fi
  echo "load-module module-null-sink sink_name=$1_sink rate=$3 channels=2 format=float32le"
  echo "load-module module-sine sink=$1_sink frequency=$5"
  echo "load-module module-remap-source source_name=$1 master=$1_sink.monitor rate=$3 \
channels=$4 channel_map=$map master_channel_map=$master remix=no \
source_properties=device.description=$2"
}

{
  echo "load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native"
  device tw_a Studio-A 48000 1 330
  device tw_b Studio-B 48000 1 550
  device tw_c Interface-44k1 44100 2 1000
  echo "set-default-source tw_a"
  echo "set-default-sink tw_a_sink"
} >"$dir/server.pa"

pulse_serve "$dir"

# As in pulse-start.sh: a silent low-latency stream into each null sink keeps it
# rendering in small blocks, so a new recording stream gets data at once. They
# end with the server.
for d in tw_a:48000 tw_b:48000 tw_c:44100; do
  pacat --playback --latency-msec=20 --raw --format=float32le --rate="${d#*:}" --channels=2 \
    --device="${d%%:*}_sink" --client-name=tonewick-keeper /dev/zero </dev/null >/dev/null 2>&1 &
  timeout 5 parec --latency-msec=10 --raw --format=float32le --rate=48000 --channels=1 \
    --device="${d%%:*}" </dev/null 2>/dev/null | head -c 1920 >/dev/null || true
done
