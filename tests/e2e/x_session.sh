#!/usr/bin/env bash
# Runs a command inside a private desktop session: its own X server (1280×800), D-Bus
# session bus and accessibility bus, a fresh HOME and runtime folder, with Qt set up to
# show itself on the accessibility bus. The command's status is this script's status.
# Exits 77 (skipped) when Xvfb, D-Bus, at-spi2-core, pyatspi or ImageMagick is missing.
# Usage: x_session.sh COMMAND [ARGS...]; the session's scratch folder is $OVRIN_E2E_WORK.
set -euo pipefail

skip() { echo "SKIP: $*"; exit 77; }
command -v Xvfb >/dev/null || skip "Xvfb is not installed (package xvfb)"
command -v dbus-daemon >/dev/null || skip "dbus-daemon is not installed (package dbus)"
command -v import >/dev/null || skip "ImageMagick's import is not installed (package imagemagick)"
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "at-spi2-core is not installed"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"

work=$(mktemp -d /tmp/ovrin-e2e.XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"

export HOME=$work/home XDG_RUNTIME_DIR=$work/run OVRIN_E2E_WORK=$work
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME OVRIN_SECRET_SERVICE

wait_file() {
  for _ in $(seq 1 400); do [ -s "$1" ] && return 0; sleep 0.05; done
  echo "$2 did not start"; cat "$3" 2>/dev/null; exit 1
}

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_file "$work/display" Xvfb "$work/xvfb.log"
export DISPLAY=":$(head -n1 "$work/display")"

dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/bus" 2>"$work/dbus.log" &
pids+=($!)
wait_file "$work/bus" dbus-daemon "$work/dbus.log"
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
# A real Secret Service (gnome-keyring, unlocked, its files in the scratch folder) on the
# private bus, when it is installed; without it the program reports the keyring missing.
if command -v gnome-keyring-daemon >/dev/null; then
  eval "$(printf %s ovrin-test | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL OVRIN_SECRET_SERVICE=1
fi
/usr/libexec/at-spi-bus-launcher --a11y=1 >"$work/atspi.log" 2>&1 &
pids+=($!)
/usr/libexec/at-spi2-registryd >>"$work/atspi.log" 2>&1 &
pids+=($!)
# A program started before the accessibility bus and its registry are up never shows on it.
a11y_ready() {
  local address
  address=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    2>/dev/null) || return 1
  dbus-send --bus="$(echo $address)" --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.a11y.atspi.Registry 2>/dev/null | grep -q true
}
for _ in $(seq 1 600); do a11y_ready && break; sleep 0.05; done
a11y_ready || { cat "$work/atspi.log"; echo "the accessibility bus did not start"; exit 1; }

export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 LANGUAGE=da_DK LANG=C.UTF-8 PYTHONDONTWRITEBYTECODE=1

status=0
"$@" || status=$?
exit $status
