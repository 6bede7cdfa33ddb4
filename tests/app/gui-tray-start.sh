#!/usr/bin/env bash
# Started with the session: `--tray` runs the start-up (its two queries) with the panel waiting
# in the tray; the tray menu's "ログイン時に起動" writes the autostart entry that starts it so,
# and takes it away again; a second launch brings the panel out of the tray and ends with 1, no
# box; the tray menu's "パネルを表示" shows it too, for a keyboard user.
# Usage (through xvfb-run-test.sh, ORBEL_XVFB_WM=openbox):
#   gui-tray-start.sh PATH-OF-orbel-controler PATH-OF-tvsim
set -euo pipefail
[[ -n ${GUI_TRACE:-} ]] && set -x
source "$GUI_LIB"

gui_sandbox "$1"
tvsim=$2
log=$SANDBOX/tv.log
printf '[COMM]\r\nPORT=1\r\nTIMEOUT=0\r\n' >"${PROGRAM}.INI"
entry="$XDG_CONFIG_HOME/autostart/org.orbel.Controler.desktop"

gui_start_tray_host
gui_start_tvsim "$tvsim" 1 "$log"
gui_start_session_bus

"$PROGRAM" --tray >"$SANDBOX/program.log" 2>&1 &
program=$!
read -r cx cy < <(gui_wait_tray_icon)
gui_wait_frame "$log" 'VOLM?   \r'
[[ $(gui_count "$log" '-> POWR?') -eq 1 ]] || gui_fail "the start-up did not ask for the power once"
[[ -z $(gui_find_window '^ORBEL Controler$' "$program") ]] || gui_fail "--tray showed the panel"

# menu_key KEY: opens the tray icon's menu and picks an item by its access key.
menu_key() {
    # A double-click interval after the last click on the icon, or the two make a double click
    # and open no menu: the pause is the user's.
    sleep 1
    xdotool mousemove "$cx" "$cy" click 3
    gui_wait_popup
    xdotool key "$1"
    gui_wait_popup gone
}
wait_file() { # wait_file PATH present|absent
    for ((i = 0; i < GUI_WAIT * 10; i++)); do
        if [[ $2 == present && -f $1 ]] || [[ $2 == absent && ! -e $1 ]]; then return 0; fi
        sleep 0.1
    done
    gui_fail "$1 is not $2"
}

menu_key l
wait_file "$entry" present
grep -qxF "Exec=\"$PROGRAM\" --tray" "$entry" || gui_fail "the entry starts no --tray: $(cat "$entry")"
grep -qxF 'Type=Application' "$entry" || gui_fail "the entry is no application: $(cat "$entry")"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$entry" || gui_fail "the autostart entry is not valid"
fi
menu_key l
wait_file "$entry" absent

# A second start with the session leaves the running one in the tray.
"$PROGRAM" --tray >"$SANDBOX/second-tray.log" 2>&1 &
second=$!
gui_wait_exit "$second"
[[ $GUI_EXIT_CODE -eq 1 ]] || gui_fail "a second --tray ended with $GUI_EXIT_CODE, not 1"
[[ -z $(gui_find_window '^ORBEL Controler$' "$program") ]] || gui_fail "a second --tray showed the panel"

# A second launch: the panel comes out of the tray, the second ends with 1 and shows no box.
"$PROGRAM" >"$SANDBOX/second.log" 2>&1 &
second=$!
gui_wait_exit "$second"
[[ $GUI_EXIT_CODE -eq 1 ]] || gui_fail "the second launch ended with $GUI_EXIT_CODE, not 1"
[[ -z $(gui_find_window '^起動不可$') ]] || gui_fail "the second launch showed its box"
panel=$(gui_wait_window '^ORBEL Controler$' "$program")
gui_expect_running "$program" "the first instance"

# Back to the tray, then out by the menu's item, as a keyboard user would.
xdotool windowminimize "$panel"
for ((i = 0; i < GUI_WAIT * 10; i++)); do
    [[ -z $(gui_find_window '^ORBEL Controler$' "$program") ]] && break
    sleep 0.1
done
[[ -z $(gui_find_window '^ORBEL Controler$' "$program") ]] || gui_fail "the panel did not go to the tray"
menu_key s
gui_wait_window '^ORBEL Controler$' "$program" >/dev/null
gui_exit_by_key "$panel" "$program"
echo "PASS"
