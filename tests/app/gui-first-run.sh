#!/usr/bin/env bash
# A first run as a user meets it, under a window manager, with no settings file and the
# television on COM4, not the dialog's default port: the first-run message, then the settings
# dialog with cancel disabled, where COM4 is chosen from the port list with the keyboard; OK
# stores it, then come the power and volume queries on COM4, and only then the panel. The
# settings key then moves the panel to a second television on COM6: the first port is closed, the
# second television is asked its power and volume as at start-up, and the next key reaches it
# only. The exit key ends the program with code 0.
# Usage (through xvfb-run-test.sh, ORBEL_XVFB_WM=openbox):
#   gui-first-run.sh PATH-OF-orbel-controler PATH-OF-tvsim
set -euo pipefail
source "$GUI_LIB"

gui_sandbox "$1"
tvsim=$2
# No adapter of this machine may be numbered into the sandbox.
mkdir -p "$SANDBOX/adapters"
export ORBEL_ADAPTER_FOLDER="$SANDBOX/adapters"
gui_start_tvsim "$tvsim" 4 "$SANDBOX/tv4.log"
gui_start_tvsim "$tvsim" 6 "$SANDBOX/tv6.log" --volume 33
# Through the bus the program's --status tells when an exchange has ended.
gui_start_session_bus

# choose_port DIALOG N: COMN on the communication tab, the fifth, and OK.
choose_port() {
    # The dialog opens on its first tab; a click in its first edit puts the focus inside the tabs.
    xdotool mousemove --window "$1" 218 137 click 1
    gui_wait_active "$1"
    xdotool key ctrl+Tab ctrl+Tab ctrl+Tab ctrl+Tab
    # The port list at 16, 34 of the tab, below the two rows of tabs.
    gui_choose "$1" 70 103 "COM$2"
    # OK, at 93, 492 (81 x 34) in the 362 x 534 client area.
    xdotool mousemove --window "$1" 133 509 click 1
}

# Beside the program in the user's own folder; run as root, never a new file there.
settings="${PROGRAM}.INI"
if [[ $(id -u) -eq 0 ]]; then
    settings="$XDG_CONFIG_HOME/orbel-controler/orbel-controler.INI"
fi

"$PROGRAM" >"$SANDBOX/program.log" 2>&1 &
program=$!
# The message box has the application title as caption, as the panel will.
message=$(gui_wait_window '^ORBEL Controler$' "$program")
[[ ! -e "$settings" && ! -e "${PROGRAM}.INI" ]] || gui_fail "a settings file exists before the dialog"
gui_press "$message" Return

dialog=$(gui_wait_window '^設定$' "$program")
# Neither Escape nor Enter leaves it.
gui_press "$dialog" Escape Return
sleep 0.5
[[ -n $(gui_find_window '^設定$' "$program") ]] || gui_fail "Escape or Enter closed the dialog"
[[ $(gui_count "$SANDBOX/tv4.log" '-> ') -eq 0 ]] || gui_fail "a frame went out before the dialog closed"
choose_port "$dialog" 4

panel=$(gui_wait_window '^ORBEL Controler$' "$program")
[[ -z $(gui_find_window '^設定$' "$program") ]] || gui_fail "the dialog is still shown"
grep -q '^PORT=4' "$settings" || gui_fail "the dialog did not store PORT=4: $(grep PORT "$settings")"
# The panel shows only after both queries have been answered.
gui_expect_frame "$SANDBOX/tv4.log" 'POWR?   \r' '1\r'
gui_expect_frame "$SANDBOX/tv4.log" 'VOLM?   \r' '20\r'
[[ $(gui_count "$SANDBOX/tv6.log" '-> ') -eq 0 ]] || gui_fail "a frame reached COM6"

# The settings key, in the middle of the bottom row.
xdotool mousemove --window "$panel" 114 503 click 1
dialog=$(gui_wait_window '^設定$' "$program")
choose_port "$dialog" 6
for ((i = 0; i < GUI_WAIT * 10; i++)); do
    [[ -z $(gui_find_window '^設定$' "$program") ]] && break
    sleep 0.1
done
grep -q '^PORT=6' "$settings" || gui_fail "the dialog did not store PORT=6"
gui_wait_count "$SANDBOX/tv4.log" '-- port closed' 1
gui_wait_count "$SANDBOX/tv6.log" '-- port opened' 1
frames4=$(gui_count "$SANDBOX/tv4.log" '-> ')
# The second television is asked as at start-up: its volume moves the slider from 20 to 33.
asked=('POWR?   \r' '1\r' 'VOLM?   \r' '33\r')
gui_expect_exchanges "$SANDBOX/tv6.log" 0 "${asked[@]}"
# The TV key: its input command and the volume query go to the second television only.
xdotool mousemove --window "$panel" 70 30 click 1
gui_expect_exchanges "$SANDBOX/tv6.log" 0 "${asked[@]}" 'ITVD-   \r' 'OK\r' 'VOLM?   \r' '33\r'
[[ $(gui_count "$SANDBOX/tv4.log" '-> ') -eq $frames4 ]] || gui_fail "a frame still reached COM4"

gui_exit_by_key "$panel" "$program"
gui_wait_count "$SANDBOX/tv6.log" '-- port closed' 1
# The set's own volume was shown, never sent back to it.
[[ $(gui_count "$SANDBOX/tv6.log" '-> ') -eq 4 ]] ||
    gui_fail "more reached COM6: $(gui_exchanges "$SANDBOX/tv6.log" 0)"
echo "PASS"
