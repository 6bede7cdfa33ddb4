#!/usr/bin/env bash
# Runs one GUI test script against a private virtual X display, and always takes it down again.
#
#   xvfb-run-test.sh TEST-SCRIPT [ARGS...]
#
# - Starts Xvfb on a free display number (-displayfd picks it, so tests may run in parallel),
#   1024x768, 24 bits, no TCP; exports DISPLAY and QT_QPA_PLATFORM=xcb (the test presets set
#   "offscreen" for every test, which would hide the windows from X).
# - With ORBEL_XVFB_WM set to a window manager's command (e.g. "openbox"), starts it too, for
#   tests that need minimising, activation or a tray host; without it there is no window manager.
# - Makes a scratch folder and exports it as GUI_TMPDIR; exports GUI_LIB, the path of gui-lib.sh
#   (bounded waits for windows and processes, key presses, a sandbox for the program) for the
#   script to source: `source "$GUI_LIB"`.
# - Runs TEST-SCRIPT ARGS in a process group of its own, under a time limit (ORBEL_GUI_TIMEOUT
#   seconds, default 240); its exit code is this script's. Then kills whatever is left of that
#   group (programs the script started and left running), the window manager and Xvfb, and
#   removes the scratch folder.
# - Exits 77 (ctest's skip code, see orbel_gui_test) when Xvfb or xdotool is not installed.
#
# In CMake: orbel_gui_test(name script args...) in tests/CMakeLists.txt adds such a test with the
# label "gui"; `ctest -L gui` runs them all. A script gets the program's path as an argument,
# e.g. orbel_gui_test(gui_x ${CMAKE_CURRENT_SOURCE_DIR}/gui-x.sh $<TARGET_FILE:orbel-controler>).
set -uo pipefail

if [[ $# -lt 1 ]]; then
    echo "usage: $0 TEST-SCRIPT [ARGS...]" >&2
    exit 2
fi
for tool in Xvfb xdotool timeout setsid; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIPPED: $(basename "$1" .sh) (missing $tool; scripts/setup.sh installs it)" >&2
        exit 77
    fi
done

here=$(cd "$(dirname "$0")" && pwd)
GUI_TMPDIR=$(mktemp -d "${TMPDIR:-/tmp}/orbel-gui.XXXXXX")
export GUI_TMPDIR
export GUI_LIB="$here/gui-lib.sh"

xvfb_pid=""
wm_pid=""
test_pid=""

cleanup() {
    if [[ -n "$test_pid" ]]; then
        kill -TERM -- "-$test_pid" 2>/dev/null
        sleep 0.2
        kill -KILL -- "-$test_pid" 2>/dev/null
    fi
    [[ -n "$wm_pid" ]] && kill "$wm_pid" 2>/dev/null
    if [[ -n "$xvfb_pid" ]]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -rf "$GUI_TMPDIR"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Xvfb writes its display number to fd 3 once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
    3>"$GUI_TMPDIR/display" 2>"$GUI_TMPDIR/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 200); do
    [[ -s "$GUI_TMPDIR/display" ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
if [[ ! -s "$GUI_TMPDIR/display" ]]; then
    echo "Xvfb did not start:" >&2
    cat "$GUI_TMPDIR/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$(head -n1 "$GUI_TMPDIR/display")"
export QT_QPA_PLATFORM=xcb

if [[ -n "${ORBEL_XVFB_WM:-}" ]]; then
    $ORBEL_XVFB_WM >"$GUI_TMPDIR/wm.log" 2>&1 &
    wm_pid=$!
    # A window manager announces itself on the root window.
    for _ in $(seq 200); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        sleep 0.1
    done
    if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
        echo "the window manager ($ORBEL_XVFB_WM) did not start within 20 s:" >&2
        cat "$GUI_TMPDIR/wm.log" >&2
        exit 1
    fi
fi

# setsid makes the script the leader of a new process group, so that everything it starts can be
# found and ended afterwards.
setsid timeout --kill-after=5 "${ORBEL_GUI_TIMEOUT:-240}" "$@" &
test_pid=$!
wait "$test_pid"
status=$?
if [[ $status -eq 124 ]]; then
    echo "FAIL: the test script ran out of time (${ORBEL_GUI_TIMEOUT:-240} s)" >&2
fi
exit "$status"
