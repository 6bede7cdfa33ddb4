#!/usr/bin/env bash
# A second start while an instance runs is refused with "二重起動です！！" (caption "起動不可") and
# exit code 1, the first running on; once the first is killed, a new start is no longer refused.
# Usage (through xvfb-run-test.sh): gui-single-instance.sh PATH-OF-orbel-controler
set -euo pipefail
source "$GUI_LIB"

gui_sandbox "$1"
port=$(gui_unused_port)
printf '[COMM]\r\nPORT=%s\r\n' "$port" >"${PROGRAM}.INI"

"$PROGRAM" >"$SANDBOX/first.log" 2>&1 &
first=$!
# The port of that number does not exist: the first instance shows its error box and runs on.
gui_wait_window '^ORBEL Controler$' "$first" >/dev/null

"$PROGRAM" >"$SANDBOX/second.log" 2>&1 &
second=$!
refusal=$(gui_wait_window '^起動不可$' "$second")
gui_press "$refusal" Return
gui_wait_exit "$second"
[[ $GUI_EXIT_CODE -eq 1 ]] || gui_fail "the second instance ended with $GUI_EXIT_CODE, not 1"
gui_expect_running "$first" "the first instance"

kill -KILL "$first"
gui_wait_exit "$first"

"$PROGRAM" >"$SANDBOX/third.log" 2>&1 &
third=$!
gui_wait_window '^ORBEL Controler$' "$third" >/dev/null
[[ -z $(gui_find_window '^起動不可$' "$third") ]] || gui_fail "the guard outlived its killed holder"
gui_expect_running "$third" "the start after the kill"
echo "PASS"
