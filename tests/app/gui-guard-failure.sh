#!/usr/bin/env bash
# When the guard's file cannot be made (here a folder stands under its name), the program says
# "MUTEXの作成に失敗しましたので起動できません！！" with the caption "異常" and ends with exit code 0.
# Usage (through xvfb-run-test.sh): gui-guard-failure.sh PATH-OF-orbel-controler
set -euo pipefail
source "$GUI_LIB"

gui_sandbox "$1"
mkdir "$XDG_RUNTIME_DIR/RIVOKA"
printf '[COMM]\r\nPORT=%s\r\n' "$(gui_unused_port)" >"${PROGRAM}.INI"

"$PROGRAM" >"$SANDBOX/run.log" 2>&1 &
run=$!
box=$(gui_wait_window '^異常$' "$run")
[[ -z $(gui_find_window '^ORBEL Controler$' "$run") ]] || gui_fail "the panel came up anyway"
gui_press "$box" Return
gui_wait_exit "$run"
[[ $GUI_EXIT_CODE -eq 0 ]] || gui_fail "ended with $GUI_EXIT_CODE, not 0"
echo "PASS"
