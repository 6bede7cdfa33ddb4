#!/usr/bin/env bash
# The remote panel as a user drives it under a window manager, with real clicks, drags and typing,
# each checked against what crossed the line to the simulated television and its replies: every
# kind of key (power both ways, the input keys with their volume query, also after an "ERR", the
# function keys, the off-timer's steps, channel keys, channel up and down, mute), a band change, a
# drag of the volume slider ending in one command, the manual send with typed text, and a timed
# send of what a key wrote into the manual panel, which goes out at the second set in the lists.
# After each key the result area shows the last reply, read through the program's session-bus
# remote. The exit key ends the program with exit code 0.
# Usage (through xvfb-run-test.sh, ORBEL_XVFB_WM=openbox):
#   gui-panel-keys.sh PATH-OF-orbel-controler PATH-OF-tvsim
set -euo pipefail
source "$GUI_LIB"

gui_sandbox "$1"
tvsim=$2
log=$SANDBOX/tv.log
printf '[CHNUMBER]\r\nCH1DN=011\r\nCH1BN=101\r\n[COMM]\r\nPORT=1\r\nTIMEOUT=0\r\n' >"${PROGRAM}.INI"
gui_start_tvsim "$tvsim" 1 "$log"
gui_start_session_bus

"$PROGRAM" >"$SANDBOX/program.log" 2>&1 &
program=$!
panel=$(gui_wait_window '^ORBEL Controler$' "$program")
gui_wait_frame "$log" 'VOLM?   \r'
gui_wait_active "$panel"

# click X Y FRAME REPLY...: a click at X, Y of the panel's fixed 229 x 521 client area, the
# exchanges that it must make, in order, and the last reply in the result area; the next click
# waits for their end (the panel takes no click while an exchange runs).
click() {
    local start
    start=$(gui_count "$log" '-> ')
    xdotool mousemove --window "$panel" "$1" "$2" click 1
    shift 2
    gui_expect_exchanges "$log" "$start" "$@"
    if (($# > 0)); then
        local last=${!#}
        gui_expect_result "${last%\\r}"
    fi
}

# The television is on: the power key asks, then switches it off; an input command then draws
# "ERR", and the volume query follows all the same; the power key switches it on again.
click 24 42 'POWR?   \r' '1\r' 'POWR0   \r' 'OK\r'
click 70 30 'ITVD-   \r' 'ERR\r' 'VOLM?   \r' '20\r'
click 24 42 'POWR?   \r' '0\r' 'POWR1   \r' 'OK\r'
# TV, input 5, input switching: each followed by the volume query.
click 70 30 'ITVD-   \r' 'OK\r' 'VOLM?   \r' '20\r'
click 114 54 'IAVD5   \r' 'OK\r' 'VOLM?   \r' '20\r'
click 40 80 'ITGD-   \r' 'OK\r' 'VOLM?   \r' '20\r'
# AV position, screen size, surround, audio switching, and the off-timer twice: its steps.
click 114 80 'AVMD0   \r' 'OK\r'
click 188 80 'WIDE0   \r' 'OK\r'
click 40 104 'ACSU0   \r' 'OK\r'
click 114 104 'ACHA-   \r' 'OK\r'
click 188 104 'OFTM1   \r' 'OK\r'
click 188 104 'OFTM2   \r' 'OK\r'
# Channel key 1 of terrestrial digital, channel up and down, mute.
click 26 177 'CTBD011 \r' 'OK\r'
click 185 203 'CHUP-   \r' 'OK\r'
click 185 249 'CHDW-   \r' 'OK\r'
click 83 288 'MUTE0   \r' 'OK\r'
# BS sends nothing; channel key 1 then sends the BS code with the BS number.
start=$(gui_count "$log" '-> ')
xdotool mousemove --window "$panel" 149 145 click 1
click 26 177 'CBSD101 \r' 'OK\r'
[[ $(gui_count "$log" '-> ') -eq $((start + 1)) ]] || gui_fail "choosing a band sent a frame"

# A drag of the slider's handle (at 20 of 0 to 60) to the right, in steps closer together than
# the 300 ms delay, ends in one volume command with the final position.
start=$(gui_count "$log" '-> ')
xdotool mousemove --window "$panel" 149 288 mousedown 1 sleep 0.1 \
    mousemove --window "$panel" 156 288 sleep 0.1 mousemove --window "$panel" 163 288 sleep 0.1 \
    mousemove --window "$panel" 170 288 sleep 0.1 mousemove --window "$panel" 177 288 sleep 0.1 \
    mouseup 1
gui_wait_count "$log" '-> ' $((start + 1))
sleep 0.6
exchanges=$(gui_exchanges "$log" "$start")
[[ $(grep -c ' => ' <<<"$exchanges") -eq 1 ]] || gui_fail "the drag did not end in one command: $exchanges"
[[ "$exchanges" =~ ^VOLM00([0-9][0-9])\\r\ =\>\ OK\\r$ ]] || gui_fail "the drag sent $exchanges"
((10#${BASH_REMATCH[1]} > 20)) || gui_fail "the drag to the right set the volume to ${BASH_REMATCH[1]}"

# The manual send: typed command and argument, the command in lower case.
click 30 351
xdotool type volm
click 121 351
xdotool type 0030
click 185 351 'VOLM0030\r' 'OK\r'

# With the keys filling the manual panel, input 3 sends nothing and writes IAVD and 3; the timed
# send then sends them at the time set in the hour, minute and second lists.
start=$(gui_count "$log" '-> ')
click 18 376
click 202 30
when=$(date -d '+8 seconds' +%s)
read -r hour minute second < <(date -d "@$when" '+%-H %-M %-S')
gui_choose "$panel" 104 403 "$hour"
gui_choose "$panel" 152 403 "$minute"
gui_choose "$panel" 200 403 "$second"
xdotool mousemove --window "$panel" 18 403 click 1
GUI_WAIT=$((GUI_WAIT + 10)) gui_expect_exchanges "$log" "$start" 'IAVD3   \r' 'OK\r'
sent=$(F=" -> IAVD3" awk 'index($0, ENVIRON["F"]) == 13 { print substr($0, 1, 8) }' "$log" | tail -n1)
sent=$(date -d "$sent" +%s)
# It goes out within the set second (tvsim stamps it a moment later), not before it.
((sent >= when && sent <= when + 1)) || gui_fail "the timed send went out at $(date -d "@$sent" +%T), not $(date -d "@$when" +%T)"

gui_exit_by_key "$panel" "$program"
echo "PASS"
