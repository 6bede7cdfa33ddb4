# Helpers for GUI test scripts run by xvfb-run-test.sh; source "$GUI_LIB" from a script that runs
# with `set -euo pipefail`, so that a failing helper inside $(...) ends the script too. Every wait
# is bounded: it polls every 0.1 s for up to GUI_WAIT seconds (default 20) and then fails.

GUI_WAIT=${GUI_WAIT:-20}

gui_fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# gui_sandbox PROGRAM: a folder with a copy of PROGRAM in bin/ and its own XDG_CONFIG_HOME and
# XDG_RUNTIME_DIR (mode 0700), all exported. Sets SANDBOX and PROGRAM (the copy's path).
gui_sandbox() {
    SANDBOX=$(mktemp -d "$GUI_TMPDIR/sandbox.XXXXXX")
    mkdir -p "$SANDBOX/bin" "$SANDBOX/config" "$SANDBOX/runtime"
    chmod 700 "$SANDBOX/runtime"
    cp "$1" "$SANDBOX/bin/"
    PROGRAM="$SANDBOX/bin/$(basename "$1")"
    export XDG_CONFIG_HOME="$SANDBOX/config" XDG_RUNTIME_DIR="$SANDBOX/runtime"
}

# gui_unused_port: prints a COM port number with neither a link in the ports folder nor a
# /dev/ttyS device behind it.
gui_unused_port() {
    local n
    for ((n = 250; n < 1000; n++)); do
        if [[ ! -e "/dev/ttyS$((n - 1))" && ! -L "$XDG_CONFIG_HOME/orbel-controler/ports/com$n" ]]; then
            echo "$n"
            return 0
        fi
    done
    return 1
}

# gui_find_window TITLE-REGEX [PID]: prints the first visible window whose title matches (of
# process PID when given), at once, or nothing.
gui_find_window() {
    if [[ -n "${2:-}" ]]; then
        { xdotool search --all --onlyvisible --pid "$2" --name "$1" 2>/dev/null || true; } | head -n1
    else
        { xdotool search --onlyvisible --name "$1" 2>/dev/null || true; } | head -n1
    fi
}

# gui_wait_window TITLE-REGEX [PID]: waits for such a window and prints its id; fails the test
# when none comes.
gui_wait_window() {
    local w i
    for ((i = 0; i < GUI_WAIT * 10; i++)); do
        w=$(gui_find_window "$@")
        if [[ -n "$w" ]]; then
            echo "$w"
            return 0
        fi
        sleep 0.1
    done
    gui_fail "no window titled /$1/${2:+ of process $2} within $GUI_WAIT s"
}

# gui_press WINDOW KEY...: sends the keys to that window. The window may be gone before the key's
# release is sent (the press closed it); that is no error.
gui_press() {
    local w=$1
    shift
    xdotool key --window "$w" "$@" 2>/dev/null || true
}

# gui_alive PID: true while the process runs (a child that ended but is not yet reaped counts as
# ended).
gui_alive() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [[ ${stat%% *} != Z ]]
}

# gui_wait_exit PID: waits for a child process of this script to end and sets GUI_EXIT_CODE to
# its exit code; fails the test when it does not end. Call it directly, not inside $(...): only
# the script itself can collect its child's exit code.
gui_wait_exit() {
    local i
    for ((i = 0; i < GUI_WAIT * 10; i++)); do
        if ! gui_alive "$1"; then
            wait "$1" && GUI_EXIT_CODE=0 || GUI_EXIT_CODE=$?
            return 0
        fi
        sleep 0.1
    done
    gui_fail "process $1 did not end within $GUI_WAIT s"
}

# gui_expect_running PID WHAT: fails the test when PID has ended.
gui_expect_running() {
    gui_alive "$1" || gui_fail "$2 is no longer running"
}
