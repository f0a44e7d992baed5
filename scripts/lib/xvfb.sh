# Sourced by scripts: start an Xvfb on a free display and export DISPLAY.
xvfb_start() {
  local n=${1:-99}
  while [ -e "/tmp/.X${n}-lock" ] || [ -e "/tmp/.X11-unix/X${n}" ]; do n=$((n + 1)); done
  # -noreset: otherwise the server resets when its last client leaves.
  Xvfb ":${n}" -screen 0 1920x1080x24 -noreset -nolisten tcp >/tmp/korvel-xvfb-${n}.log 2>&1 &
  XVFB_PID=$!
  export DISPLAY=":${n}"
  for _ in $(seq 1 50); do
    xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "Xvfb did not start on ${DISPLAY}" >&2
  return 1
}

xvfb_stop() {
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  XVFB_PID=""
}
