#!/usr/bin/env bash
# Real clicks on the program's keys under X reach the simulated television: the power key asks
# before it switches, an input key is followed by the volume query, a channel key sends the
# band's code with its number, and the mute key its fixed command.
# Usage (through xvfb-run-test.sh): gui-panel-keys.sh PATH-OF-orbel-controler PATH-OF-tvsim
set -euo pipefail
source "$GUI_LIB"

gui_sandbox "$1"
tvsim=$2
printf '[CHNUMBER]\r\nCH1DN=011\r\n[COMM]\r\nPORT=1\r\nTIMEOUT=0\r\n' >"${PROGRAM}.INI"

"$tvsim" --port 1 --log "$SANDBOX/tv.log" >"$SANDBOX/tvsim.out" 2>&1 &
tv=$!
trap 'kill "$tv" 2>/dev/null || true' EXIT
for ((i = 0; i < GUI_WAIT * 10; i++)); do
    [[ -L "$XDG_CONFIG_HOME/orbel-controler/ports/com1" ]] && break
    sleep 0.1
done

# Waits until the television's log holds this many lines with the frame, then for the end of its
# exchange (100 ms of silence after the reply): the panel takes no click before that.
wait_frame() {
    local frame=$1 count=${2:-1} i
    for ((i = 0; i < GUI_WAIT * 10; i++)); do
        if (($(grep -cF -- "-> $frame" "$SANDBOX/tv.log" || true) >= count)); then
            sleep 0.5
            return 0
        fi
        sleep 0.1
    done
    gui_fail "no '$frame' (x$count) reached the television: $(cat "$SANDBOX/tv.log")"
}

"$PROGRAM" >"$SANDBOX/program.log" 2>&1 &
program=$!
panel=$(gui_wait_window '^ORBEL Controler$' "$program")
wait_frame 'VOLM?   \r'

# Positions in the fixed 229 x 521 client area; each click waits for its exchanges to end.
xdotool mousemove --window "$panel" 24 42 click 1 # power
wait_frame 'POWR?   \r' 2
wait_frame 'POWR0   \r'
xdotool mousemove --window "$panel" 114 30 click 1 # input 1
wait_frame 'IAVD1   \r'
wait_frame 'VOLM?   \r' 2
xdotool mousemove --window "$panel" 26 177 click 1 # channel key 1, terrestrial digital
wait_frame 'CTBD011 \r'
xdotool mousemove --window "$panel" 83 288 click 1 # mute
wait_frame 'MUTE0   \r'

xdotool mousemove --window "$panel" 30 500 click 1
confirm=$(gui_wait_window '^終了確認$' "$program")
gui_press "$confirm" Return
gui_wait_exit "$program"
[[ $GUI_EXIT_CODE -eq 0 ]] || gui_fail "the program ended with $GUI_EXIT_CODE, not 0"
echo "PASS"
