# Sourced by the scripts that start a private PulseAudio server (pulse-start.sh,
# pulse-devices.sh, pulse-demo.sh): pulse_serve DIR starts the server from
# DIR/server.pa, its log in DIR/log, and returns once it answers (PULSE_SERVER
# names DIR/native); on failure it prints the log and exits the script.
pulse_serve() {
  # We may run as root: a per-user server (not --system) with everything under DIR.
  # Its descriptors are detached, or ctest would wait for them to close.
  pulseaudio -n -F "$1/server.pa" --system=no --daemonize=yes --exit-idle-time=-1 \
    --use-pid-file=no --high-priority=no --realtime=no --log-target="file:$1/log" \
    </dev/null >/dev/null 2>&1 || { cat "$1/log" >&2 2>/dev/null; exit 1; }

  pulse_serve_tries=0
  until pactl info >/dev/null 2>&1; do
    pulse_serve_tries=$((pulse_serve_tries + 1))
    if [ "$pulse_serve_tries" -gt 100 ]; then
      echo "PulseAudio did not answer on $1/native" >&2
      cat "$1/log" >&2 2>/dev/null || true
      exit 1
    fi
    sleep 0.1
  done
}
