#!/usr/bin/env bash
# Saves screenshots of the panel and of the six tabs of the settings dialog as PNG files, for the
# README. Builds the program and the simulated television if needed, then runs them in a sandbox
# on a private virtual display with a window manager (tests/app/xvfb-run-test.sh); nothing of the
# user's own settings or ports is touched.
#
#   scripts/screenshots.sh [FOLDER]     (default: docs/screenshots)
set -euo pipefail

if [[ "${1:-}" == --take ]]; then
    # Inside xvfb-run-test.sh: --take FOLDER PROGRAM TVSIM.
    out=$2
    source "$GUI_LIB"
    gui_sandbox "$3"
    printf '[COMM]\r\nPORT=1\r\nTIMEOUT=0\r\n' >"${PROGRAM}.INI"
    # The wait for an exchange's end asks the program through its own bus.
    gui_start_session_bus
    gui_start_tvsim "$4" 1 "$SANDBOX/tv.log"

    # shot WINDOW NAME: the window's client area, without the time stamps that would make every
    # run's files differ.
    shot() {
        # Nothing tells when a repaint has reached the screen; a moment is plenty.
        sleep 0.5
        import -window "$1" -strip -define png:exclude-chunks=date,time "$out/$2.png"
        echo "$out/$2.png"
    }

    "$PROGRAM" >"$SANDBOX/program.log" 2>&1 &
    program=$!
    panel=$(gui_wait_window '^ORBEL Controler$' "$program")
    gui_wait_frame "$SANDBOX/tv.log" 'VOLM?   \r'
    shot "$panel" panel

    # The settings key; a click in the first edit puts the focus inside the tabs, where Ctrl+Tab
    # turns to the next one.
    xdotool mousemove --window "$panel" 114 503 click 1
    dialog=$(gui_wait_window '^設定$' "$program")
    xdotool mousemove --window "$dialog" 218 137 click 1
    gui_wait_active "$dialog"
    # Away from the controls, so that no tool tip or hover shows.
    xdotool mousemove --window "$dialog" 350 520
    shot "$dialog" settings-1-input-names
    # The last tab first, backwards from the first: from the port list on the fifth, Ctrl+Tab
    # would not reach it.
    xdotool key ctrl+shift+Tab
    shot "$dialog" settings-6-colours
    xdotool key ctrl+Tab
    for name in settings-2-channel-names settings-3-channel-numbers settings-4-tv-guide \
        settings-5-port; do
        xdotool key ctrl+Tab
        shot "$dialog" "$name"
    done
    # Cancel, then the exit key.
    xdotool mousemove --window "$dialog" 219 509 click 1
    gui_exit_by_key "$panel" "$program"
    exit 0
fi

cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/screenshots}")
scripts/setup.sh test
command -v import >/dev/null || { echo "import (imagemagick) is missing: run scripts/setup.sh as root" >&2; exit 1; }
[[ -d build ]] || cmake --preset dev >/dev/null
cmake --build --preset dev --target orbel-controler tvsim-cli >/dev/null
mkdir -p "$out"
ORBEL_XVFB_WM=openbox tests/app/xvfb-run-test.sh "$PWD/scripts/screenshots.sh" --take "$out" \
    "$PWD/build/bin/orbel-controler" "$PWD/build/bin/tvsim"
