#!/usr/bin/env bash
# A first run as a user meets it, with no settings file: the first-run message, then the settings
# dialog with cancel disabled, whose OK stores the defaults (COM1, where the simulated television
# is); then the power and volume queries, and only then the panel.
# Usage (through xvfb-run-test.sh): gui-first-run.sh PATH-OF-orbel-controler PATH-OF-tvsim
set -euo pipefail
source "$GUI_LIB"

gui_sandbox "$1"
tvsim=$2
# No adapter of this machine may be numbered into the sandbox.
mkdir -p "$SANDBOX/adapters"
export ORBEL_ADAPTER_FOLDER="$SANDBOX/adapters"

"$tvsim" --port 1 --log "$SANDBOX/tv.log" >"$SANDBOX/tvsim.out" 2>&1 &
tv=$!
trap 'kill "$tv" 2>/dev/null || true' EXIT
for ((i = 0; i < GUI_WAIT * 10; i++)); do
    [[ -L "$XDG_CONFIG_HOME/orbel-controler/ports/com1" ]] && break
    sleep 0.1
done

"$PROGRAM" >"$SANDBOX/program.log" 2>&1 &
program=$!
# The message box has the application title as caption, as the panel will.
message=$(gui_wait_window '^ORBEL Controler$' "$program")
[[ ! -e "${PROGRAM}.INI" ]] || gui_fail "a settings file exists before the dialog"
gui_press "$message" Return

dialog=$(gui_wait_window '^設定$' "$program")
if grep -q -- '-> POWR' "$SANDBOX/tv.log"; then
    gui_fail "a frame went out before the dialog closed"
fi
# Neither Escape nor Enter leaves it.
gui_press "$dialog" Escape Return
sleep 0.5
[[ -n $(gui_find_window '^設定$' "$program") ]] || gui_fail "Escape or Enter closed the dialog"
# OK, at 93, 492 (81 x 34) in the 362 x 534 client area.
xdotool mousemove --window "$dialog" 133 509 click 1

for ((i = 0; i < GUI_WAIT * 10; i++)); do
    grep -q -- '<- ' "$SANDBOX/tv.log" 2>/dev/null && [[ -z $(gui_find_window '^設定$' "$program") ]] &&
        [[ -n $(gui_find_window '^ORBEL Controler$' "$program") ]] && break
    sleep 0.1
done
grep -q -- '-> POWR?   \\r' "$SANDBOX/tv.log" || gui_fail "no power query after the dialog"
grep -q -- '-> VOLM?   \\r' "$SANDBOX/tv.log" || gui_fail "no volume query after the dialog"
grep -q '^PORT=1' "${PROGRAM}.INI" || gui_fail "the dialog did not store PORT=1"
panel=$(gui_wait_window '^ORBEL Controler$' "$program")

xdotool mousemove --window "$panel" 30 500 click 1
confirm=$(gui_wait_window '^終了確認$' "$program")
gui_press "$confirm" Return
gui_wait_exit "$program"
[[ $GUI_EXIT_CODE -eq 0 ]] || gui_fail "the program ended with $GUI_EXIT_CODE, not 0"
echo "PASS"
