#!/usr/bin/env bash
# Minimising to the tray as a user meets it, under a window manager and a tray host: the panel's
# window is unmapped and its icon embedded in the tray; the icon's menu reaches the power key;
# `--press Power` and `--send` from a shell without a display reach the line through the session
# bus and print the replies, the panel staying in the tray; a double click on the icon with real
# input events brings the panel back at the same place, with no query sent; the exit key then
# ends the program with exit code 0.
# Usage (through xvfb-run-test.sh, ORBEL_XVFB_WM=openbox):
#   gui-tray.sh PATH-OF-orbel-controler PATH-OF-tvsim
set -euo pipefail
source "$GUI_LIB"

gui_sandbox "$1"
tvsim=$2
log=$SANDBOX/tv.log
printf '[COMM]\r\nPORT=1\r\nTIMEOUT=0\r\n' >"${PROGRAM}.INI"

gui_start_tray_host
gui_start_tvsim "$tvsim" 1 "$log"
gui_start_session_bus

"$PROGRAM" >"$SANDBOX/program.log" 2>&1 &
program=$!
panel=$(gui_wait_window '^ORBEL Controler$' "$program")
gui_wait_frame "$log" 'VOLM?   \r'
place() { xdotool getwindowgeometry "$1" | sed -n 's/.*Position: \([0-9]*,[0-9]*\).*/\1/p'; }
before=$(place "$panel")

xdotool windowminimize "$panel"
for ((i = 0; i < GUI_WAIT * 10; i++)); do
    [[ -z $(gui_find_window '^ORBEL Controler$' "$program") ]] && break
    sleep 0.1
done
[[ -z $(gui_find_window '^ORBEL Controler$' "$program") ]] || gui_fail "the panel is still shown"
xwininfo -id "$panel" | grep -q 'Map State: IsUnMapped' || gui_fail "the panel's window is still mapped"

# The icon: a window of the program's inside the tray host.
read -r cx cy < <(gui_wait_tray_icon)

# The menu's power item, by its access key, while the panel is hidden.
frames=$(gui_count "$log" '-> ')
xdotool mousemove "$cx" "$cy" click 3
gui_wait_popup
xdotool key p
gui_expect_exchanges "$log" "$frames" 'POWR?   \r' '1\r' 'POWR0   \r' 'OK\r'
[[ -z $(gui_find_window '^ORBEL Controler$' "$program") ]] || gui_fail "the menu showed the panel"

# From a shell, while the panel is in the tray: the power key switches the television on again,
# and a command sent by hand (in lower case, as typed) goes out in capitals.
frames=$(gui_count "$log" '-> ')
gui_client --press Power
[[ $GUI_CLIENT_CODE -eq 0 && "$GUI_CLIENT_OUT" == OK ]] ||
    gui_fail "--press Power: exit code $GUI_CLIENT_CODE, printed '$GUI_CLIENT_OUT'"
gui_client --send volm 0025
[[ $GUI_CLIENT_CODE -eq 0 && "$GUI_CLIENT_OUT" == OK ]] ||
    gui_fail "--send volm 0025: exit code $GUI_CLIENT_CODE, printed '$GUI_CLIENT_OUT'"
gui_expect_exchanges "$log" "$frames" 'POWR?   \r' '0\r' 'POWR1   \r' 'OK\r' 'VOLM0025\r' 'OK\r'
gui_expect_result OK
[[ -z $(gui_find_window '^ORBEL Controler$' "$program") ]] || gui_fail "the client showed the panel"
[[ -n $(gui_tray_icon) ]] || gui_fail "the tray icon went away"

# A single click does nothing; a double click restores. The pauses are the user's: each click
# stands a double-click interval apart from the one before, and "nothing" needs that long to show.
sleep 1
frames=$(gui_count "$log" '-> ')
xdotool mousemove "$cx" "$cy" click 1
sleep 1
[[ -z $(gui_find_window '^ORBEL Controler$' "$program") ]] || gui_fail "a single click restored the panel"
xdotool mousemove "$cx" "$cy" click --repeat 2 --delay 80 1
restored=$(gui_wait_window '^ORBEL Controler$' "$program")
[[ "$restored" == "$panel" ]] || gui_fail "another window came back"
# The window manager may move the window to its place only after mapping it.
after=$(place "$panel")
for ((i = 0; i < GUI_WAIT * 10; i++)); do
    [[ "$after" == "$before" ]] && break
    sleep 0.1
    after=$(place "$panel")
done
[[ "$after" == "$before" ]] || gui_fail "the panel came back at $after, not at $before"
# The tray host takes the icon away in its own time.
for ((i = 0; i < GUI_WAIT * 10; i++)); do
    [[ -z $(gui_tray_icon) ]] && break
    sleep 0.1
done
[[ -z $(gui_tray_icon) ]] || gui_fail "the tray icon is still shown"
sleep 0.5 # a frame that restoring sent would be on the line by now
[[ $(gui_count "$log" '-> ') -eq $frames ]] || gui_fail "restoring sent a frame"
gui_exit_by_key "$panel" "$program"
echo "PASS"
