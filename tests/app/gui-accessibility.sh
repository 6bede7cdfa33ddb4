#!/usr/bin/env bash
# The panel as a screen reader reads it: through the accessibility bus (AT-SPI), with Qt's bridge
# switched on as a desktop with a screen reader has it. The names and descriptions of the keys,
# and the result area's announcement of a new text; gui-accessibility.py reads them.
# Usage (through xvfb-run-test.sh): gui-accessibility.sh PATH-OF-orbel-controler PATH-OF-tvsim
set -euo pipefail
source "$GUI_LIB"

# The system's Python, which Debian's python3-pyatspi serves (not a user's own in the PATH).
py=/usr/bin/python3
"$py" -c 'import pyatspi' 2>/dev/null && [[ -x /usr/libexec/at-spi-bus-launcher ]] || {
    echo "SKIPPED: gui-accessibility (missing python3-pyatspi or at-spi2-core; scripts/setup.sh installs them)" >&2
    exit 77
}
gui_sandbox "$1"
log=$SANDBOX/tv.log
printf '[COMM]\r\nPORT=1\r\nTIMEOUT=0\r\n' >"${PROGRAM}.INI"
gui_start_tvsim "$2" 1 "$log"
gui_start_session_bus
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0

"$PROGRAM" >"$SANDBOX/program.log" 2>&1 &
program=$!
gui_wait_window '^ORBEL Controler$' "$program" >/dev/null
gui_wait_frame "$log" 'VOLM?   \r'
"$py" "$(dirname "$0")/gui-accessibility.py" "$PROGRAM" || gui_fail "$(cat "$SANDBOX/program.log")"
echo "PASS"
