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

"$tvsim" --port 1 --volume 33 --log "$SANDBOX/tv.log" >"$SANDBOX/tvsim.out" 2>&1 &
tv=$!
trap 'kill "$tv" 2>/dev/null || true' EXIT
for ((i = 0; i < GUI_WAIT * 10; i++)); do
    [[ -L "$XDG_CONFIG_HOME/orbel-controler/ports/com1" ]] && break
    sleep 0.1
done

"$PROGRAM" >"$SANDBOX/program.log" 2>&1 &
program=$!
panel=$(gui_wait_window '^ORBEL Controler$' "$program")
grep -q -- '-> POWR?   \\r' "$SANDBOX/tv.log" || gui_fail "the window came before the power query"
grep -q -- '-> VOLM?   \\r' "$SANDBOX/tv.log" || gui_fail "the window came before the volume query"
grep -q -- '<- 33\\r' "$SANDBOX/tv.log" || gui_fail "the volume query was not answered"

# The exit key, at the bottom left of the fixed 229 x 521 client area.
xdotool mousemove --window "$panel" 30 500 click 1
confirm=$(gui_wait_window '^終了確認$' "$program")
gui_press "$confirm" Return
gui_wait_exit "$program"
[[ $GUI_EXIT_CODE -eq 0 ]] || gui_fail "the program ended with $GUI_EXIT_CODE, not 0"
grep -q -- '-- port closed' "$SANDBOX/tv.log" || gui_fail "the port was not closed"
echo "PASS"
