#!/usr/bin/env bash
# The panel from the keyboard under a window manager, where the window's focus is real: after
# commands that queued behind one another (two scripts' commands sent at once, each answered
# slowly, so that the second waits for the first with the panel greyed for both), the focus is
# back on the key that had it, so that Space presses it again and Tab goes on from it. Then Tab
# reaches the band group on the chosen band, Up there chooses the band before it and sends
# nothing, and Tab goes on to the first channel key.
# Usage (through xvfb-run-test.sh, ORBEL_XVFB_WM=openbox):
#   gui-keyboard-focus.sh PATH-OF-orbel-controler PATH-OF-tvsim
set -euo pipefail
source "$GUI_LIB"

gui_sandbox "$1"
tvsim=$2
log=$SANDBOX/tv.log
printf '[CHNUMBER]\r\nCH1AN=7\r\n[COMM]\r\nPORT=1\r\nTIMEOUT=0\r\n' >"${PROGRAM}.INI"
gui_start_tvsim "$tvsim" 1 "$log" --delay 200
gui_start_session_bus

"$PROGRAM" >"$SANDBOX/program.log" 2>&1 &
program=$!
panel=$(gui_wait_window '^ORBEL Controler$' "$program")
gui_wait_frame "$log" 'VOLM?   \r'
gui_wait_active "$panel"

# The focus on input 3, by a click, which presses it.
start=$(gui_count "$log" '-> ')
xdotool mousemove --window "$panel" 202 30 click 1
gui_expect_exchanges "$log" "$start" 'IAVD3   \r' 'OK\r' 'VOLM?   \r' '20\r'
# Away from the keys, so that the pointer presses nothing from here on.
xdotool mousemove --window "$panel" 115 10

# Two commands at once from scripts, as a shell without a display runs them.
start=$(gui_count "$log" '-> ')
env -u DISPLAY "$PROGRAM" --send MUTE 0 >"$SANDBOX/send1.log" 2>&1 &
first=$!
env -u DISPLAY "$PROGRAM" --send ACSU 0 >"$SANDBOX/send2.log" 2>&1 &
second=$!
gui_wait_exit "$first"
[[ $GUI_EXIT_CODE -eq 0 ]] || gui_fail "the first --send ended with $GUI_EXIT_CODE: $(cat "$SANDBOX/send1.log")"
gui_wait_exit "$second"
[[ $GUI_EXIT_CODE -eq 0 ]] || gui_fail "the second --send ended with $GUI_EXIT_CODE: $(cat "$SANDBOX/send2.log")"
gui_wait_count "$log" '<- ' $((start + 2))
gui_wait_exchange_end
# They did queue: the second frame went out after the first's reply.
exchanges=$(gui_exchanges "$log" "$start")
[[ $(grep -c ' => ' <<<"$exchanges") -eq 2 ]] || gui_fail "the scripts' commands: $exchanges"
queued=$(S="$start" awk '
    index($0, " -> ") == 13 && ++n > ENVIRON["S"] && ++f == 2 { second = NR }
    index($0, " <- ") == 13 && f == 1 && !reply { reply = NR }
    END { print (second > reply && reply > 0) ? "yes" : "no" }' "$log")
[[ $queued == yes ]] || gui_fail "the second command did not wait for the first:
$(cat "$log")"

# Space presses the key that had the focus, and Tab goes on from it.
start=$(gui_count "$log" '-> ')
xdotool key space
gui_expect_exchanges "$log" "$start" 'IAVD3   \r' 'OK\r' 'VOLM?   \r' '20\r'
start=$(gui_count "$log" '-> ')
xdotool key Tab space
gui_expect_exchanges "$log" "$start" 'IAVD4   \r' 'OK\r' 'VOLM?   \r' '20\r'

# A script's command queued behind the key's first exchange, before the volume query that the
# key asks once that has ended: the focus is back on the key after all three, and Enter presses
# it.
start=$(gui_count "$log" '-> ')
xdotool key space
gui_wait_count "$log" '-> ' $((start + 1))
gui_client --send MUTE 0
[[ $GUI_CLIENT_CODE -eq 0 ]] || gui_fail "--send behind the key ended with $GUI_CLIENT_CODE: $GUI_CLIENT_OUT"
gui_expect_exchanges "$log" "$start" 'IAVD4   \r' 'OK\r' 'MUTE0   \r' 'OK\r' 'VOLM?   \r' '20\r'
start=$(gui_count "$log" '-> ')
xdotool key Return
gui_expect_exchanges "$log" "$start" 'IAVD4   \r' 'OK\r' 'VOLM?   \r' '20\r'

# From input 4 along the keys to the band group: input 5 to 7 and the six function keys,
# then the chosen band, 地上D. Up there chooses 地上A and sends nothing; Tab then goes to channel
# key 1, which sends 地上A's number.
start=$(gui_count "$log" '-> ')
xdotool key Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab
xdotool key Up
gui_client --status
[[ $(sed -n 's/^band: //p' <<<"$GUI_CLIENT_OUT") == Analog ]] ||
    gui_fail "Up on the band group did not choose 地上A: $GUI_CLIENT_OUT"
xdotool key Tab space
gui_expect_exchanges "$log" "$start" 'CAIR7   \r' 'OK\r'

gui_exit_by_key "$panel" "$program"
echo "PASS"
