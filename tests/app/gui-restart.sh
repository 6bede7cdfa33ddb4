#!/usr/bin/env bash
# A restart right after quitting, as a user makes it, under a window manager: the exit key, Yes to
# "終了しますか？", and a new start 0.3 s later, while the first process is still taking itself
# down. The new start starts (no "二重起動です！！"), owns the bus name and the port; the first ends
# with code 0. Neither run moved the window, so the settings file stays byte for byte as it was.
# Usage (through xvfb-run-test.sh, ORBEL_XVFB_WM=openbox):
#   gui-restart.sh PATH-OF-orbel-controler PATH-OF-tvsim
set -euo pipefail
source "$GUI_LIB"

gui_sandbox "$1"
gui_start_session_bus
gui_start_tvsim "$2" 1 "$SANDBOX/tv.log"
printf '; kept as it is\r\n[COMM]\r\nPORT=1\r\nTIMEOUT=-5\r\n' >"${PROGRAM}.INI"
cp "${PROGRAM}.INI" "$SANDBOX/before.INI"

"$PROGRAM" >"$SANDBOX/first.log" 2>&1 &
first=$!
panel=$(gui_wait_window '^ORBEL Controler$' "$first")
gui_wait_frame "$SANDBOX/tv.log" 'VOLM?   \r'

# The exit key, Yes, and the next start 0.3 s after the confirmation.
xdotool mousemove --window "$panel" 30 500 click 1
confirm=$(gui_wait_window '^終了確認$' "$first")
gui_press "$confirm" Return
# The box went with the press, before xdotool sent the release to it: let go of the key, or the
# server repeats it into the next window that has the focus, the restart's power key.
xdotool keyup Return
sleep 0.3
"$PROGRAM" >"$SANDBOX/second.log" 2>&1 &
second=$!

gui_wait_exit "$first"
[[ $GUI_EXIT_CODE -eq 0 ]] || gui_fail "the first run ended with $GUI_EXIT_CODE, not 0"
cmp -s "$SANDBOX/before.INI" "${PROGRAM}.INI" ||
    gui_fail "a start and a quit without a move changed the settings file: $(cat -A "${PROGRAM}.INI")"

panel=""
for ((i = 0; i < GUI_WAIT * 10; i++)); do
    [[ -z $(gui_find_window '^起動不可$' "$second") ]] || gui_fail "the restart met '二重起動です！！'"
    panel=$(gui_find_window '^ORBEL Controler$' "$second")
    [[ -n "$panel" ]] && break
    gui_expect_running "$second" "the restart"
    sleep 0.1
done
[[ -n "$panel" ]] || gui_fail "the restart showed no panel within $GUI_WAIT s"
gui_expect_running "$second" "the restart"
gui_wait_count "$SANDBOX/tv.log" '-- port opened' 2
gui_wait_frame "$SANDBOX/tv.log" 'VOLM?   \r' 2
# The restart owns the bus name: scripts reach it.
gui_client --status
[[ $GUI_CLIENT_CODE -eq 0 && $GUI_CLIENT_OUT == *"line: open"* ]] ||
    gui_fail "--status after the restart ended with $GUI_CLIENT_CODE: $GUI_CLIENT_OUT"
! grep -q 'scripting is off' "$SANDBOX/second.log" ||
    gui_fail "the restart could not own the bus name: $(cat "$SANDBOX/second.log")"

gui_exit_by_key "$panel" "$second"
cmp -s "$SANDBOX/before.INI" "${PROGRAM}.INI" ||
    gui_fail "the restart's quit changed the settings file: $(cat -A "${PROGRAM}.INI")"
echo "PASS"
