#!/usr/bin/env bash
# The real program under a private X server with a fresh home folder: the connections
# window appears, the sample database opens in a window of its own, and a second launch
# with a file hands it to the first process and ends with 0. Screenshots of the empty and
# the filled connections window are written to the folder given.
# Usage: shell_xvfb.sh PATH-TO-ovrin SCREENSHOT-FOLDER. Exits 77 (skipped) without Xvfb or AT-SPI.
set -euo pipefail
ovrin=$(readlink -f "$1")
mkdir -p "$2"; shots=$(readlink -f "$2")
here=$(cd "$(dirname "$0")" && pwd)

skip() { echo "SKIP: $*"; exit 77; }
command -v Xvfb >/dev/null || skip "Xvfb is not installed"
command -v dbus-daemon >/dev/null || skip "dbus-daemon is not installed"
command -v import >/dev/null || skip "ImageMagick's import is not installed"
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "at-spi2-core is not installed"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"

work=$(mktemp -d /tmp/ovrin-shell-xvfb.XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home" "$work/run" "$shots"
chmod 700 "$work/run"

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 1 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { cat "$work/xvfb.log"; echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/bus" 2>"$work/dbus.log" &
pids+=($!)
for _ in $(seq 1 200); do [ -s "$work/bus" ] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
/usr/libexec/at-spi-bus-launcher --a11y=1 >"$work/atspi.log" 2>&1 &
pids+=($!)
sleep 0.5
/usr/libexec/at-spi2-registryd >>"$work/atspi.log" 2>&1 &
pids+=($!)

export HOME=$work/home XDG_RUNTIME_DIR=$work/run
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 LANGUAGE=da_DK LANG=C.UTF-8
sqlite3 "$work/some.db" "CREATE TABLE t(x); INSERT INTO t VALUES (1);"

"$ovrin" >"$work/first.log" 2>&1 &
first=$!
pids+=($first)

# The driver starts the later launches itself, between its checks.
status=0
/usr/bin/python3 "$here/shell_xvfb.py" "$ovrin" "$first" "$work" "$shots" || status=$?
if [ $status -ne 0 ]; then
  echo "--- first process"; cat "$work/first.log"
  exit $status
fi
wait "$first" || { echo "the first process ended with $?"; cat "$work/first.log"; exit 1; }
echo "PASS"
