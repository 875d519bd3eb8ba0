#!/usr/bin/env bash
# The real program under a private X server with a fresh home folder: the connections
# window appears, the sample database opens in a window of its own, and a second launch
# with a file hands it to the first process and ends with 0. Screenshots of the empty and
# the filled connections window are written to the folder given.
# Usage: shell_xvfb.sh PATH-TO-ovrin SCREENSHOT-FOLDER. Exits 77 (skipped) without Xvfb or AT-SPI.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../../tests/e2e/x_session.sh" /usr/bin/python3 "$here/shell_xvfb.py" "$1" "$2"
