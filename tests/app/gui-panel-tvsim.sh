#!/usr/bin/env bash
# The program as a user meets it, talking to the simulated television: the window appears only
# after the power and volume queries have been answered; the exit key asks "終了しますか？", and
# Yes closes the port and ends the program with exit code 0.
# Usage (through xvfb-run-test.sh): gui-panel-tvsim.sh PATH-OF-orbel-controler PATH-OF-tvsim
set -euo pipefail
source "$GUI_LIB"

gui_sandbox "$1"
tvsim=$2
printf '[COMM]\r\nPORT=1\r\nTIMEOUT=0\r\n' >"${PROGRAM}.INI"

gui_start_tvsim "$tvsim" 1 "$SANDBOX/tv.log" --volume 33

"$PROGRAM" >"$SANDBOX/program.log" 2>&1 &
program=$!
panel=$(gui_wait_window '^ORBEL Controler$' "$program")
grep -q -- '-> POWR?   \\r' "$SANDBOX/tv.log" || gui_fail "the window came before the power query"
grep -q -- '-> VOLM?   \\r' "$SANDBOX/tv.log" || gui_fail "the window came before the volume query"
grep -q -- '<- 33\\r' "$SANDBOX/tv.log" || gui_fail "the volume query was not answered"

gui_exit_by_key "$panel" "$program"
grep -q -- '-- port closed' "$SANDBOX/tv.log" || gui_fail "the port was not closed"
echo "PASS"
