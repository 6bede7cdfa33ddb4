#!/usr/bin/env bash
# A session manager restores the program with "-session ID": the panel starts as without
# arguments (its start-up queries reach the television and its window appears), rather than the
# client refusing an option it does not know.
# Usage (through xvfb-run-test.sh): gui-session-restore.sh PATH-OF-orbel-controler PATH-OF-tvsim
set -euo pipefail
source "$GUI_LIB"

gui_sandbox "$1"
printf '[COMM]\r\nPORT=1\r\nTIMEOUT=0\r\n' >"${PROGRAM}.INI"
gui_start_tvsim "$2" 1 "$SANDBOX/tv.log"

"$PROGRAM" -session 1017a2b3c4d5e6f7_1700000000_123456 >"$SANDBOX/program.log" 2>&1 &
program=$!
panel=$(gui_wait_window '^ORBEL Controler$' "$program")
grep -q -- '-> POWR?   \\r' "$SANDBOX/tv.log" || gui_fail "no start-up query reached the television"
gui_exit_by_key "$panel" "$program"
echo "PASS"
