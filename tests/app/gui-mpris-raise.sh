#!/usr/bin/env bash
# The desktop's media controls bring the panel forward: the media player's Raise, called as a
# desktop's shell calls it, brings a panel started in the tray (`--tray`) onto the screen, as
# `--show` does.
# Usage (through xvfb-run-test.sh, ORBEL_XVFB_WM=openbox):
#   gui-mpris-raise.sh PATH-OF-orbel-controler PATH-OF-tvsim
set -euo pipefail
[[ -n ${GUI_TRACE:-} ]] && set -x
source "$GUI_LIB"

command -v gdbus >/dev/null || {
    echo "SKIPPED: gui-mpris-raise (missing gdbus; scripts/setup.sh installs it)" >&2
    exit 77
}
gui_sandbox "$1"
tvsim=$2
log=$SANDBOX/tv.log
printf '[COMM]\r\nPORT=1\r\nTIMEOUT=0\r\n' >"${PROGRAM}.INI"

gui_start_tray_host
gui_start_tvsim "$tvsim" 1 "$log"
gui_start_session_bus

"$PROGRAM" --tray >"$SANDBOX/program.log" 2>&1 &
program=$!
gui_wait_tray_icon >/dev/null
gui_wait_frame "$log" 'VOLM?   \r'
[[ -z $(gui_find_window '^ORBEL Controler$' "$program") ]] || gui_fail "--tray showed the panel"

raise() {
    gdbus call --session -d org.mpris.MediaPlayer2.orbel_controler -o /org/mpris/MediaPlayer2 \
        -m org.mpris.MediaPlayer2.Raise >"$SANDBOX/raise.out" 2>&1 ||
        gui_fail "Raise failed: $(cat "$SANDBOX/raise.out")"
}
raise
panel=$(gui_wait_window '^ORBEL Controler$' "$program")
gui_wait_active "$panel"

# Minimised to the tray again, and out by the same call.
xdotool windowminimize "$panel"
for ((i = 0; i < GUI_WAIT * 10; i++)); do
    [[ -z $(gui_find_window '^ORBEL Controler$' "$program") ]] && break
    sleep 0.1
done
[[ -z $(gui_find_window '^ORBEL Controler$' "$program") ]] || gui_fail "the panel did not go to the tray"
raise
gui_wait_window '^ORBEL Controler$' "$program" >/dev/null
gui_expect_running "$program" "the program"
gui_exit_by_key "$panel" "$program"
echo "PASS"
