#!/usr/bin/env bash
# The tray icon's menu while an exchange waits, under a window manager and a tray host: the panel
# is in the tray and a power query sent through the session bus waits for a silent television.
# Meanwhile a right click on the icon opens the menu with its items enabled, and an input item
# chosen by its access keys goes out only when the query has run into its time-out; during that
# item's own wait the exit item is chosen, and the program ends with exit code 0.
# Usage (through xvfb-run-test.sh, ORBEL_XVFB_WM=openbox):
#   gui-tray-busy.sh PATH-OF-orbel-controler PATH-OF-tvsim
set -euo pipefail
source "$GUI_LIB"

gui_sandbox "$1"
tvsim=$2
log=$SANDBOX/tv.log
# TIMEOUT 0: each exchange with the silent television waits 3 s.
printf '[COMM]\r\nPORT=1\r\nTIMEOUT=0\r\n' >"${PROGRAM}.INI"

gui_start_tray_host
gui_start_tvsim "$tvsim" 1 "$log" --silent
gui_start_session_bus

"$PROGRAM" >"$SANDBOX/program.log" 2>&1 &
program=$!
# Shown once both start-up queries have run into their time-outs.
panel=$(gui_wait_window '^ORBEL Controler$' "$program")
sleep 0.5
xdotool windowminimize "$panel"
read -r cx cy < <(gui_wait_tray_icon)

# frame_ms FRAME [COUNT]: when tvsim logged the COUNT-th (default 1) FRAME, in milliseconds of
# the day.
frame_ms() {
    F=" -> $1" N="${2:-1}" awk 'index($0, ENVIRON["F"]) == 13 && ++seen == ENVIRON["N"] {
        split(substr($0, 1, 12), t, "[:.]"); print ((t[1] * 60 + t[2]) * 60 + t[3]) * 1000 + t[4]; exit }' "$log"
}

# A power query from a shell, left waiting for the silent television.
env -u DISPLAY -u QT_QPA_PLATFORM "$PROGRAM" --send POWR '?' >/dev/null 2>&1 &
gui_wait_count "$log" '-> POWR?   \r' 2

xdotool mousemove "$cx" "$cy" click 3
gui_wait_popup
# The input submenu, then its third item.
xdotool key i
gui_wait_popups 2
xdotool key 3
gui_wait_popup gone
asked=$(frame_ms 'POWR?   \r' 2)
now=$(gui_count "$log" '-> IAVD3   \r')
((now == 0)) || gui_fail "the input item went out inside the query's wait"

gui_wait_count "$log" '-> IAVD3   \r' 1
sent=$(frame_ms 'IAVD3   \r')
((sent - asked >= 2900)) ||
    gui_fail "the input item went out $((sent - asked)) ms after the query, inside its wait"
gui_expect_running "$program" "the program"
[[ -z $(gui_find_window '^ORBEL Controler$' "$program") ]] || gui_fail "the menu showed the panel"

# The exit item while the input item's exchange waits.
xdotool mousemove "$cx" "$cy" click 3
gui_wait_popup
xdotool key e
confirm=$(gui_wait_window '^終了確認$' "$program")
gui_press "$confirm" Return
gui_wait_exit "$program"
[[ $GUI_EXIT_CODE -eq 0 ]] || gui_fail "the program ended with $GUI_EXIT_CODE, not 0"
echo "PASS"
