#!/usr/bin/env bash
# The television found from the settings dialog, as a user finds it, under a window manager: the
# panel talks to COM1, where a set stays silent; the television is on COM4. On the "通信設定" tab
# the key "テレビを探す" is clicked; COM4 answers and becomes the chosen port, nothing is written
# until OK, and OK stores COM4, to which the panel then moves and whose set it asks as at start-up.
# Usage (through xvfb-run-test.sh, ORBEL_XVFB_WM=openbox):
#   gui-find.sh PATH-OF-orbel-controler PATH-OF-tvsim
set -euo pipefail
source "$GUI_LIB"

gui_sandbox "$1"
gui_start_session_bus
tvsim=$2
mkdir -p "$SANDBOX/adapters"
export ORBEL_ADAPTER_FOLDER="$SANDBOX/adapters"
gui_start_tvsim "$tvsim" 1 "$SANDBOX/tv1.log" --silent
gui_start_tvsim "$tvsim" 4 "$SANDBOX/tv4.log"
# TIMEOUT=-5: two and a half seconds for the first reply byte.
printf '[COMM]\r\nPORT=1\r\nTIMEOUT=-5\r\n' >"${PROGRAM}.INI"

"$PROGRAM" >"$SANDBOX/program.log" 2>&1 &
program=$!
panel=$(gui_wait_window '^ORBEL Controler$' "$program")

# The settings key, in the middle of the bottom row; then the communication tab, the fifth.
xdotool mousemove --window "$panel" 114 503 click 1
dialog=$(gui_wait_window '^設定$' "$program")
xdotool mousemove --window "$dialog" 218 137 click 1
gui_wait_active "$dialog"
xdotool key ctrl+Tab ctrl+Tab ctrl+Tab ctrl+Tab
# "テレビを探す" at 124, 33 (100 x 24) of the tab, beside the port list.
xdotool mousemove --window "$dialog" 178 103 click 1
gui_wait_count "$SANDBOX/tv4.log" '-> POWR?   \r' 1
gui_wait_count "$SANDBOX/tv4.log" '<- 1\r' 1
# The reply ends after 100 ms of silence; the search then ends and chooses COM4.
sleep 1
[[ $(gui_count "$SANDBOX/tv1.log" '-> ') -eq 2 ]] ||
    gui_fail "the panel's own port was asked again: $(cat "$SANDBOX/tv1.log")"
grep -q '^PORT=1' "${PROGRAM}.INI" || gui_fail "the search wrote the settings file"

# OK, at 93, 492 (81 x 34) in the 362 x 534 client area.
xdotool mousemove --window "$dialog" 133 509 click 1
for ((i = 0; i < GUI_WAIT * 10; i++)); do
    [[ -z $(gui_find_window '^設定$' "$program") ]] && break
    sleep 0.1
done
grep -q '^PORT=4' "${PROGRAM}.INI" || gui_fail "OK did not store PORT=4: $(grep PORT "${PROGRAM}.INI")"
# Opened once by the search and once by the panel, which moved there.
gui_wait_count "$SANDBOX/tv4.log" '-- port opened' 2
gui_wait_count "$SANDBOX/tv1.log" '-- port closed' 1
# The set there is asked its power and volume as at start-up; the panel takes keys once they end.
gui_wait_count "$SANDBOX/tv4.log" '-> VOLM?   \r' 1
gui_wait_count "$SANDBOX/tv4.log" '<- 20\r' 1
gui_wait_exchange_end

gui_exit_by_key "$panel" "$program"
echo "PASS"
