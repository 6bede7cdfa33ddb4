#!/usr/bin/env bash
# The television's line goes away and comes back while the program runs, as an adapter pulled out
# and plugged in again: the simulated television is unplugged (SIGUSR1: its link is left leading
# nowhere, as a pulled adapter's by-id link), the result area says the line is lost, and a new one
# started on the same COM number is found without a restart. The start-up queries run again, the
# result area says the line is back once they have ended, and a click on a key then reaches the
# new television.
# Usage (through xvfb-run-test.sh): gui-line-back.sh PATH-OF-orbel-controler PATH-OF-tvsim
set -euo pipefail
source "$GUI_LIB"

gui_sandbox "$1"
tvsim=$2
# TIMEOUT=10: 8 s for a reply, well past the slow television's below.
printf '[COMM]\r\nPORT=1\r\nTIMEOUT=10\r\n' >"${PROGRAM}.INI"
gui_start_tvsim "$tvsim" 1 "$SANDBOX/tv.log"
gui_start_session_bus

"$PROGRAM" >"$SANDBOX/program.log" 2>&1 &
program=$!
panel=$(gui_wait_window '^ORBEL Controler$' "$program")
gui_wait_frame "$SANDBOX/tv.log" 'VOLM?   \r'

# line_is STATE: waits until the program's remote reports the line's state as STATE.
line_is() {
    local i
    for ((i = 0; i < GUI_WAIT * 10; i++)); do
        gui_client --status
        grep -qx "line: $1" <<<"$GUI_CLIENT_OUT" && return 0
        sleep 0.1
    done
    gui_fail "the line is not $1: $GUI_CLIENT_OUT"
}

kill -USR1 "$GUI_TVSIM_PID"
wait "$GUI_TVSIM_PID" 2>/dev/null || true
line_is lost
gui_expect_result 'COM1 との接続が切れました.'
gui_expect_running "$program" "the program"

# Slow to answer, so that the result area can be read while the first query waits: empty, as
# during any exchange. The note comes once both queries have ended.
# Each reply 2.5 s late, so that a loaded machine's client call still comes inside the wait.
gui_start_tvsim "$tvsim" 1 "$SANDBOX/tv2.log" --volume 40 --delay 2500
gui_wait_count "$SANDBOX/tv2.log" '-> POWR?   \r' 1
gui_expect_result ''
gui_expect_exchanges "$SANDBOX/tv2.log" 0 'POWR?   \r' '1\r' 'VOLM?   \r' '40\r'
gui_expect_result 'COM1 に接続しました.'
line_is open

# The mute key.
xdotool mousemove --window "$panel" 83 288 click 1
gui_expect_exchanges "$SANDBOX/tv2.log" 2 'MUTE0   \r' 'OK\r'
gui_expect_result 'OK'

gui_exit_by_key "$panel" "$program"
grep -q -- '-- port closed' "$SANDBOX/tv2.log" || gui_fail "the port was not closed"
echo "PASS"
