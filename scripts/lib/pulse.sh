# PulseAudio for tests: a private server with no systemd or D-Bus (it also runs as root).
# Source this file, then `pulse_start` exports PULSE_SERVER; `pulse_stop` ends the server.
#   speakers    null sink, the default output (capture records its monitor)
#   mic_feed    null sink that feeds the virtual microphones (play into it to "speak")
#   microphone  virtual source on mic_feed, the default input; headset: a second one
# An idle null sink renders nothing, so a fresh recording of its monitor would get its first
# data up to 2 s late; a background recorder on each monitor keeps both sinks running.

pulse_start() {
  if [ -n "${KORVEL_PULSE_PID:-}" ] && kill -0 "$KORVEL_PULSE_PID" 2>/dev/null; then
    return 0
  fi
  KORVEL_PULSE_DIR=$(mktemp -d "${TMPDIR:-/tmp}/korvel-pulse.XXXXXX")
  cat >"$KORVEL_PULSE_DIR/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$KORVEL_PULSE_DIR/native
load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers
load-module module-null-sink sink_name=mic_feed sink_properties=device.description=Microphone-feed
load-module module-virtual-source source_name=microphone master=mic_feed.monitor source_properties=device.description=Microphone
load-module module-virtual-source source_name=headset master=mic_feed.monitor source_properties=device.description=Headset
set-default-sink speakers
set-default-source microphone
PA
  mkdir -p "$KORVEL_PULSE_DIR/runtime" "$KORVEL_PULSE_DIR/state"
  XDG_RUNTIME_DIR="$KORVEL_PULSE_DIR/runtime" PULSE_STATE_PATH="$KORVEL_PULSE_DIR/state" HOME="$KORVEL_PULSE_DIR" \
    pulseaudio -n -F "$KORVEL_PULSE_DIR/default.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --disable-shm=yes --log-target=stderr >"$KORVEL_PULSE_DIR/server.log" 2>&1 &
  KORVEL_PULSE_PID=$!
  export KORVEL_PULSE_PID KORVEL_PULSE_DIR
  export PULSE_SERVER="unix:$KORVEL_PULSE_DIR/native"
  local i
  for i in $(seq 1 100); do
    if pactl info >/dev/null 2>&1; then
      KORVEL_PULSE_KEEPERS=""
      local monitor
      for monitor in speakers.monitor mic_feed.monitor; do
        parec -d "$monitor" --latency-msec=20 >/dev/null 2>&1 &
        KORVEL_PULSE_KEEPERS="$KORVEL_PULSE_KEEPERS $!"
      done
      export KORVEL_PULSE_KEEPERS
      sleep 1  # the sinks start rendering
      return 0
    fi
    if ! kill -0 "$KORVEL_PULSE_PID" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  echo "pulse_start: PulseAudio did not come up; its log:" >&2
  cat "$KORVEL_PULSE_DIR/server.log" >&2
  pulse_stop
  return 1
}

pulse_stop() {
  local pid
  for pid in ${KORVEL_PULSE_KEEPERS:-}; do
    kill "$pid" 2>/dev/null || true
  done
  if [ -n "${KORVEL_PULSE_PID:-}" ]; then
    kill "$KORVEL_PULSE_PID" 2>/dev/null || true
    wait "$KORVEL_PULSE_PID" 2>/dev/null || true
  fi
  if [ -n "${KORVEL_PULSE_DIR:-}" ]; then
    rm -rf "$KORVEL_PULSE_DIR"
  fi
  unset KORVEL_PULSE_PID KORVEL_PULSE_DIR KORVEL_PULSE_KEEPERS PULSE_SERVER
}
