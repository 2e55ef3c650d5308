#!/bin/sh
# Starts a private PulseAudio server with the tour's demo device and waits until it
# delivers: recording devices as an audio interface and a microphone look to the
# program, not a sink's monitor (the program's picker lists devices only, never
# monitors).
#   pulse-demo.sh DIR
# Clients: PULSE_SERVER=unix:DIR/native. Two devices, all at 48 kHz, 32-bit float:
#   tw_mic   "Tonewick Demo Microphone"  1 channel, 550 Hz, the default source
#   tw_demo  "Tonewick Demo Interface"  4 channels: channel 1 220 Hz, channel 2
#            330 Hz, channel 3 440 Hz, channel 4 880 Hz
# The interface is not the default, so that choosing it in the picker shows.
# Each channel's sine (amplitude 0.5, module-sine) plays into a one-channel remap
# sink that feeds only its own channel of a 4-channel null sink, whose monitor the
# device (module-remap-source) records, so the channels never mix.
set -eu
. "$(dirname "$0")/pulse-serve.sh"
if [ $# -ne 1 ]; then
  echo "usage: pulse-demo.sh DIR" >&2
  exit 2
fi
dir=$1
mkdir -p "$dir/home" "$dir/runtime"
chmod 700 "$dir/runtime"
export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/home"
export PULSE_SERVER="unix:$dir/native"
pactl exit >/dev/null 2>&1 || true

map=front-left,front-right,rear-left,rear-right
{
  echo "load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native"
  echo "load-module module-null-sink sink_name=tw_demo_sink rate=48000 channels=4 \
channel_map=$map format=float32le sink_properties=device.description=Demo-Mixer"
  for c in front-left:220 front-right:330 rear-left:440 rear-right:880; do
    echo "load-module module-remap-sink sink_name=tw_demo_${c%%:*} master=tw_demo_sink \
channels=1 channel_map=mono master_channel_map=${c%%:*} remix=no \
sink_properties=device.description=Demo-tone-${c#*:}-Hz"
    echo "load-module module-sine sink=tw_demo_${c%%:*} frequency=${c#*:}"
  done
  echo "load-module module-remap-source source_name=tw_demo master=tw_demo_sink.monitor \
rate=48000 channels=4 channel_map=$map master_channel_map=$map remix=no \
source_properties=\"device.description='Tonewick Demo Interface' device.form_factor=external\""
  echo "load-module module-null-sink sink_name=tw_mic_sink rate=48000 channels=1 \
channel_map=mono format=float32le sink_properties=device.description=Demo-Mic-Feed"
  echo "load-module module-sine sink=tw_mic_sink frequency=550"
  echo "load-module module-remap-source source_name=tw_mic master=tw_mic_sink.monitor \
rate=48000 channels=1 channel_map=mono master_channel_map=mono remix=no \
source_properties=\"device.description='Tonewick Demo Microphone'\""
  echo "set-default-source tw_mic"
  echo "set-default-sink tw_demo_sink"
} >"$dir/server.pa"

pulse_serve "$dir"

# As in pulse-start.sh: a silent low-latency stream into each null sink keeps it
# rendering in small blocks, so a new recording stream gets data at once; they end
# with the server (pulse-stop.sh ends the first too).
pacat --playback --latency-msec=20 --raw --format=float32le --rate=48000 --channels=1 \
  --device=tw_mic_sink --client-name=tonewick-keeper /dev/zero </dev/null >/dev/null 2>&1 &
pacat --playback --latency-msec=20 --raw --format=float32le --rate=48000 --channels=4 \
  --device=tw_demo_sink --client-name=tonewick-keeper /dev/zero </dev/null >/dev/null 2>&1 &
echo $! >"$dir/keeper.pid"
timeout 5 parec --latency-msec=10 --raw --format=float32le --rate=48000 --channels=4 \
  --device=tw_demo </dev/null 2>/dev/null | head -c 7680 >/dev/null || true
