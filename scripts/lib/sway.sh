#!/usr/bin/env bash
# A headless Wayland desktop for tests: sway (pixman renderer, no input devices) with XWayland,
# PipeWire + WirePlumber + pipewire-pulse, and the desktop portal (wlr backend for screenshots,
# gtk installed beside it because xdg-desktop-portal 1.16 wants it), all on a private D-Bus
# session bus. sway refuses to run as root, so the session belongs to an unprivileged user that
# is created on first use.
#
#   scripts/lib/sway.sh start DIR      start a session in the empty folder DIR (prints nothing;
#                                      DIR/session.env holds its environment once it is up)
#   scripts/lib/sway.sh exec DIR CMD…  run CMD inside the session, as its user
#   scripts/lib/sway.sh stop DIR       end the session
#   scripts/lib/sway.sh check          exit 0 when this machine can run the session, else say why
#   scripts/lib/sway.sh run CMD…       start, run CMD inside (as root, with the session's
#                                      environment and KORVEL_SWAY_DIR), stop; CMD's exit code
set -uo pipefail

SWAY_USER=${KORVEL_SWAY_USER:-korvel-wayland}
SWAY_TOOLS=(sway swaymsg Xwayland dbus-run-session dbus-update-activation-environment pipewire wireplumber
  pipewire-pulse /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-wlr
  /usr/libexec/xdg-desktop-portal-gtk grim wtype runuser)

sway_check() {
  local t
  for t in "${SWAY_TOOLS[@]}"; do
    command -v "$t" >/dev/null 2>&1 || { echo "cannot run a sway session: $t is not installed (scripts/bootstrap installs it)"; return 1; }
  done
  if [ "$(id -u)" -ne 0 ]; then
    echo "cannot run a sway session: creating its unprivileged user and switching to it needs root"
    return 1
  fi
  return 0
}

sway_ensure_user() {
  id -u "$SWAY_USER" >/dev/null 2>&1 && return 0
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
    --comment "Korvel headless Wayland tests" "$SWAY_USER"
}

# The part that runs as the session's user inside dbus-run-session (called back through "inner").
sway_inner() {
  local dir=$1
  cd "$dir" || exit 1
  export HOME=$dir/home XDG_CONFIG_HOME=$dir/home/.config XDG_RUNTIME_DIR=$dir/runtime
  export WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=1
  export XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland XDG_SESSION_DESKTOP=sway
  export SHELL=/bin/bash  # the user's login shell is nologin: terminals would close at once
  unset DISPLAY WAYLAND_DISPLAY PULSE_SERVER SWAYSOCK
  sway --config "$dir/sway.conf" >"$dir/log/sway.log" 2>&1 &
  local sway_pid=$!
  # sway hands its children WAYLAND_DISPLAY, SWAYSOCK and XWayland's DISPLAY: its first exec
  # writes them down.
  local i
  for i in $(seq 1 100); do
    [ -s "$dir/sway-child.env" ] && break
    sleep 0.1
  done
  [ -s "$dir/sway-child.env" ] || { echo "sway did not start" >"$dir/failed"; exit 1; }
  set -a; . "$dir/sway-child.env"; set +a
  dbus-update-activation-environment WAYLAND_DISPLAY DISPLAY SWAYSOCK XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
    XDG_RUNTIME_DIR HOME XDG_CONFIG_HOME >"$dir/log/dbus-env.log" 2>&1
  pipewire >"$dir/log/pipewire.log" 2>&1 &
  sleep 0.3
  wireplumber >"$dir/log/wireplumber.log" 2>&1 &
  pipewire-pulse >"$dir/log/pipewire-pulse.log" 2>&1 &
  /usr/libexec/xdg-desktop-portal-wlr -l INFO >"$dir/log/portal-wlr.log" 2>&1 &
  /usr/libexec/xdg-desktop-portal -r >"$dir/log/portal.log" 2>&1 &
  for i in $(seq 1 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
      org.freedesktop.DBus.Properties.Get string:org.freedesktop.portal.Screenshot string:version >/dev/null 2>&1 &&
      [ -S "$XDG_RUNTIME_DIR/pulse/native" ] && break
    sleep 0.1
  done
  {
    printf 'WAYLAND_DISPLAY=%s\nSWAYSOCK=%s\nDISPLAY=%s\nXDG_RUNTIME_DIR=%s\nDBUS_SESSION_BUS_ADDRESS=%s\n' \
      "$WAYLAND_DISPLAY" "$SWAYSOCK" "$DISPLAY" "$XDG_RUNTIME_DIR" "$DBUS_SESSION_BUS_ADDRESS"
    printf 'XDG_SESSION_TYPE=wayland\nXDG_CURRENT_DESKTOP=sway\nHOME=%s\nXDG_CONFIG_HOME=%s\nSHELL=%s\n' "$HOME" "$XDG_CONFIG_HOME" "$SHELL"
    printf 'PULSE_SERVER=unix:%s/pulse/native\n' "$XDG_RUNTIME_DIR"
  } >"$dir/session.env.tmp" && mv "$dir/session.env.tmp" "$dir/session.env"
  # Live until stop: sway ending ends the session; its services go with it (and are reaped
  # here), then dbus-run-session ends the bus.
  wait "$sway_pid"
  kill $(jobs -p) 2>/dev/null
  wait
}

sway_start() {
  local dir=$1
  sway_check >&2 || return 1
  sway_ensure_user || return 1
  mkdir -p "$dir/home/.config/xdg-desktop-portal-wlr" "$dir/runtime" "$dir/log"
  chmod 755 "$dir"
  chmod 700 "$dir/runtime"
  cat >"$dir/home/.config/xdg-desktop-portal-wlr/config" <<'EOF'
[screencast]
output_name=HEADLESS-1
chooser_type=none
EOF
  cat >"$dir/sway.conf" <<EOF
output HEADLESS-1 resolution 1920x1080 position 0 0 bg #204060 solid_color
xwayland enable
default_border none
# Korvel's overlay: floating and on every workspace (the README shows the same rule).
for_window [class="com.korvel.app" title="^Korvel$"] floating enable, sticky enable
for_window [app_id="korvel" title="^Korvel$"] floating enable, sticky enable
${KORVEL_SWAY_EXTRA_CONFIG:-}
exec sh -c 'env | grep -E "^(WAYLAND_DISPLAY|SWAYSOCK|DISPLAY)=" >"$dir/sway-child.env.tmp"; mv "$dir/sway-child.env.tmp" "$dir/sway-child.env"'
EOF
  cp "$0" "$dir/sway.sh" 2>/dev/null || cp "${BASH_SOURCE[0]}" "$dir/sway.sh"
  chown -R "$SWAY_USER" "$dir"
  # setsid: one process group to end at stop; env -i: nothing of the caller's session leaks in.
  setsid runuser -u "$SWAY_USER" -- env -i PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
    dbus-run-session -- bash "$dir/sway.sh" inner "$dir" >"$dir/log/session.log" 2>&1 </dev/null &
  echo $! >"$dir/session.pid"
  local i
  for i in $(seq 1 200); do
    [ -f "$dir/session.env" ] && return 0
    if [ -f "$dir/failed" ] || ! kill -0 "$(cat "$dir/session.pid")" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "sway session did not come up; logs in $dir/log:" >&2
  tail -n 20 "$dir"/log/*.log >&2 2>/dev/null
  sway_stop "$dir"
  return 1
}

sway_exec() {
  local dir=$1; shift
  local -a vars
  mapfile -t vars <"$dir/session.env"
  runuser -u "$SWAY_USER" -- env -i PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 "${vars[@]}" "$@"
}

sway_stop() {
  local dir=$1
  touch "$dir/stop" 2>/dev/null
  local pid i
  pid=$(cat "$dir/session.pid" 2>/dev/null) || return 0
  if [ -f "$dir/session.env" ]; then sway_exec "$dir" swaymsg exit >/dev/null 2>&1; fi
  for i in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -TERM -- "-$pid" 2>/dev/null
  sleep 0.2
  kill -KILL -- "-$pid" 2>/dev/null
  return 0
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  cmd=${1:-}; shift || true
  case "$cmd" in
    check) sway_check ;;
    start) sway_start "$1" ;;
    exec) dir=$1; shift; sway_exec "$dir" "$@" ;;
    stop) sway_stop "$1" ;;
    inner) sway_inner "$1" ;;
    run)
      dir=$(mktemp -d "${TMPDIR:-/tmp}/korvel-sway.XXXXXX")
      sway_start "$dir" || exit 1
      set -a; . "$dir/session.env"; set +a
      KORVEL_SWAY_DIR=$dir "$@"; rc=$?
      sway_stop "$dir"
      exit $rc ;;
    *) echo "usage: $0 check | start DIR | exec DIR CMD… | stop DIR | run CMD…" >&2; exit 2 ;;
  esac
fi
