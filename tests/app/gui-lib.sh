# Helpers for GUI test scripts run by xvfb-run-test.sh; source "$GUI_LIB" from a script that runs
# with `set -euo pipefail`, so that a failing helper inside $(...) ends the script too. Every wait
# is bounded: it polls every 0.1 s for up to GUI_WAIT seconds (default 20) and then fails.

GUI_WAIT=${GUI_WAIT:-20}

gui_fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# gui_sandbox PROGRAM: a folder with a copy of PROGRAM in bin/ and its own XDG_CONFIG_HOME,
# XDG_DATA_HOME (where a secret store the bus starts on demand keeps its keyrings) and
# XDG_RUNTIME_DIR (mode 0700), all exported, and no session bus but the one that
# gui_start_session_bus may start there. Sets SANDBOX and PROGRAM (the copy's path).
gui_sandbox() {
    SANDBOX=$(mktemp -d "$GUI_TMPDIR/sandbox.XXXXXX")
    mkdir -p "$SANDBOX/bin" "$SANDBOX/config" "$SANDBOX/data" "$SANDBOX/runtime"
    # The settings file lies beside the program only in a folder no one else may write.
    chmod 755 "$SANDBOX/bin"
    chmod 700 "$SANDBOX/runtime"
    cp "$1" "$SANDBOX/bin/"
    PROGRAM="$SANDBOX/bin/$(basename "$1")"
    export XDG_CONFIG_HOME="$SANDBOX/config" XDG_DATA_HOME="$SANDBOX/data"
    export XDG_RUNTIME_DIR="$SANDBOX/runtime"
    # The user's own bus is never reached.
    unset DBUS_SESSION_BUS_ADDRESS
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

# gui_wait_active WINDOW: waits until the window manager has given WINDOW the input focus, so that
# keys typed without naming a window reach it.
gui_wait_active() {
    local i
    for ((i = 0; i < GUI_WAIT * 10; i++)); do
        [[ $(xdotool getactivewindow 2>/dev/null) == "$1" ]] && return 0
        sleep 0.1
    done
    gui_fail "window $1 did not get the focus within $GUI_WAIT s"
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

# gui_start_tvsim TVSIM PORT LOG [ARGS...]: starts the simulated television (the tvsim program at
# TVSIM, with ARGS) on COM PORT of the sandbox, logging what crosses the line to LOG, and waits
# for its link in the ports folder. Sets GUI_TVSIM_PID. Call it directly, not inside $(...).
gui_start_tvsim() {
    local tvsim=$1 port=$2 log=$3 i
    shift 3
    "$tvsim" --port "$port" --log "$log" "$@" >"$log.out" 2>&1 &
    GUI_TVSIM_PID=$!
    for ((i = 0; i < GUI_WAIT * 10; i++)); do
        [[ -L "$XDG_CONFIG_HOME/orbel-controler/ports/com$port" ]] && return 0
        gui_alive "$GUI_TVSIM_PID" || gui_fail "tvsim on COM$port ended: $(cat "$log.out")"
        sleep 0.1
    done
    gui_fail "tvsim did not link COM$port within $GUI_WAIT s"
}

# gui_count LOG TEXT: prints how many lines of tvsim's log LOG begin with TEXT after their time
# stamp: "-> " counts the frames, "<- " the replies, "-- port closed" the closes. A frame is
# written as tvsim logs it, "-> POWR?   \r" with a backslash and an r.
gui_count() {
    # ENVIRON, not -v: awk would turn a "\r" into a carriage return.
    T="$2" awk 'index($0, " " ENVIRON["T"]) == 13 { n++ } END { print n + 0 }' "$1" 2>/dev/null || echo 0
}

# gui_wait_count LOG TEXT COUNT: waits until LOG holds at least COUNT lines with TEXT.
gui_wait_count() {
    local i
    for ((i = 0; i < GUI_WAIT * 10; i++)); do
        (($(gui_count "$1" "$2") >= $3)) && return 0
        sleep 0.1
    done
    gui_fail "fewer than $3 lines with '$2' in $1 within $GUI_WAIT s:
$(cat "$1")"
}

# gui_wait_exchange_end: after a reply was seen on the line, waits until its exchange has ended:
# 100 ms after the reply's last byte the panel shows the outcome and takes input again. The result
# area is empty from the exchange's start until then, so the program's --status shows that moment;
# it needs the session bus (gui_start_session_bus).
gui_wait_exchange_end() {
    local i shown
    [[ "${DBUS_SESSION_BUS_ADDRESS:-}" == "unix:path=$XDG_RUNTIME_DIR/bus" ]] ||
        gui_fail "waiting for an exchange's end needs the session bus: call gui_start_session_bus"
    for ((i = 0; i < GUI_WAIT * 10; i++)); do
        gui_client --status
        shown=$(sed -n 's/^result: //p' <<<"$GUI_CLIENT_OUT")
        [[ $GUI_CLIENT_CODE -eq 0 && -n "$shown" ]] && return 0
        sleep 0.1
    done
    gui_fail "the exchange did not end within $GUI_WAIT s: $GUI_CLIENT_OUT"
}

# gui_wait_frame LOG FRAME [COUNT]: waits until the television has answered the COUNT-th
# (default 1) frame FRAME of LOG, sets GUI_REPLY to its reply as logged ("OK\r", "ERR\r", "20\r"),
# then waits out the exchange's end (gui_wait_exchange_end). Call it directly, not inside $(...).
gui_wait_frame() {
    local log=$1 count=${3:-1} i
    for ((i = 0; i < GUI_WAIT * 10; i++)); do
        GUI_REPLY=$(F=" -> $2" N="$count" awk '
            index($0, ENVIRON["F"]) == 13 { if (++seen == ENVIRON["N"]) after = 1; next }
            after && index($0, " <- ") == 13 { print substr($0, 17); exit }' "$log" 2>/dev/null)
        if [[ -n "$GUI_REPLY" ]]; then
            gui_wait_exchange_end
            return 0
        fi
        sleep 0.1
    done
    gui_fail "no reply to '$2' (x$count) within $GUI_WAIT s:
$(cat "$log")"
}

# gui_expect_frame LOG FRAME REPLY [COUNT]: gui_wait_frame, then fails unless the reply is REPLY.
gui_expect_frame() {
    gui_wait_frame "$1" "$2" "${4:-1}"
    [[ "$GUI_REPLY" == "$3" ]] || gui_fail "'$2' was answered '$GUI_REPLY', not '$3'"
}

# gui_exchanges LOG START: prints the exchanges of tvsim's log LOG after its first START frames,
# one a line, "FRAME => REPLY" as logged; a frame not answered yet is left out.
gui_exchanges() {
    S="$2" awk '
        index($0, " -> ") == 13 { if (++n > ENVIRON["S"]) { frame = substr($0, 17); open = 1 } next }
        index($0, " <- ") == 13 && open { print frame " => " substr($0, 17); open = 0 }' "$1"
}

# gui_expect_exchanges LOG START FRAME REPLY [FRAME REPLY]...: waits until LOG holds, after its
# first START frames, as many answered exchanges as pairs are given, and fails unless they are
# exactly these, in this order; then waits out the end of the last exchange, as gui_wait_frame.
gui_expect_exchanges() {
    local log=$1 start=$2 want="" got="" count=$(($# / 2 - 1)) i
    shift 2
    while (($# >= 2)); do
        want+="$1 => $2"$'\n'
        shift 2
    done
    for ((i = 0; i < GUI_WAIT * 10; i++)); do
        got=$(gui_exchanges "$log" "$start")
        [[ -n "$got" ]] && got+=$'\n'
        (($(grep -c ' => ' <<<"$got") >= count)) && break
        sleep 0.1
    done
    [[ "$got" == "$want" ]] || gui_fail "expected on the line:
${want}but it carried:
${got}"
    gui_wait_exchange_end
}

# gui_start_session_bus: a private session bus (dbus-daemon) on "bus" in the sandbox's runtime
# folder, exported as DBUS_SESSION_BUS_ADDRESS for the program and its command-line client. Exits
# 77 (skip) when dbus-daemon is not installed. Call it after gui_sandbox, directly.
gui_start_session_bus() {
    local i
    command -v dbus-daemon >/dev/null || {
        echo "SKIPPED: $(basename "$0" .sh) (missing dbus-daemon; scripts/setup.sh installs it)" >&2
        exit 77
    }
    dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/bus" \
        >"$GUI_TMPDIR/dbus.log" 2>&1 &
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
    for ((i = 0; i < GUI_WAIT * 10; i++)); do
        [[ -S "$XDG_RUNTIME_DIR/bus" ]] && return 0
        sleep 0.1
    done
    gui_fail "dbus-daemon did not start: $(cat "$GUI_TMPDIR/dbus.log")"
}

# gui_client ARGS...: runs the program's command-line client as a shell or a scheduled job does,
# without a display; sets GUI_CLIENT_OUT to what it printed and GUI_CLIENT_CODE to its exit code.
# Call it directly, not inside $(...).
gui_client() {
    GUI_CLIENT_OUT=$(env -u DISPLAY -u QT_QPA_PLATFORM "$PROGRAM" "$@" 2>&1) &&
        GUI_CLIENT_CODE=0 || GUI_CLIENT_CODE=$?
}

# gui_expect_result TEXT: the panel's result area shows TEXT (without a reply's carriage return),
# as the running program tells its command-line client.
gui_expect_result() {
    gui_client --status
    [[ $GUI_CLIENT_CODE -eq 0 ]] || gui_fail "--status ended with $GUI_CLIENT_CODE: $GUI_CLIENT_OUT"
    local shown
    shown=$(sed -n 's/^result: //p' <<<"$GUI_CLIENT_OUT")
    [[ "$shown" == "$1" ]] || gui_fail "the result area shows '$shown', not '$1'"
}

# gui_start_tray_host: starts a tray host (trayer) at the top right of the screen and waits for
# its window; sets GUI_TRAY_HOST to it. Exits 77 (skip) when trayer is not installed.
gui_start_tray_host() {
    command -v trayer >/dev/null || {
        echo "SKIPPED: $(basename "$0" .sh) (missing trayer; scripts/setup.sh installs it)" >&2
        exit 77
    }
    trayer --edge top --align right --widthtype request --height 32 --transparent false \
        >"$GUI_TMPDIR/trayer.log" 2>&1 &
    GUI_TRAY_HOST=$(gui_wait_window '^panel$')
}

# gui_tray_icon: prints the program's icon window inside the tray host, at once, or nothing.
gui_tray_icon() {
    xwininfo -children -tree -id "$GUI_TRAY_HOST" |
        sed -n 's/^ *\(0x[0-9a-f]*\) "[^"]*": ("orbel-controler".*/\1/p' | head -n1
}

# gui_wait_tray_icon: waits for the program's icon in the tray host and prints its centre, "X Y"
# in screen coordinates.
gui_wait_tray_icon() {
    local icon="" i
    for ((i = 0; i < GUI_WAIT * 10; i++)); do
        icon=$(gui_tray_icon)
        [[ -n "$icon" ]] && break
        sleep 0.1
    done
    [[ -n "$icon" ]] || gui_fail "no tray icon in the tray host within $GUI_WAIT s"
    xwininfo -id "$icon" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
        /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x + int(w / 2), y + int(h / 2)}'
}

# gui_popup: prints the program's pop-up window (a drop-down list, a menu, a tool tip: a mapped
# override-redirect window), at once, or nothing.
gui_popup() {
    local w
    for w in $(xwininfo -root -children 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) "[^"]*": ("orbel-controler".*/\1/p'); do
        # A window may go between the listing and the question.
        if xwininfo -id "$w" 2>/dev/null | grep -q 'Override Redirect State: yes' &&
            xwininfo -id "$w" 2>/dev/null | grep -q 'Map State: IsViewable'; then
            echo "$w"
            return 0
        fi
    done
}

# gui_wait_popups COUNT: waits until COUNT pop-ups of the program are shown at once (a menu and
# its open submenu are two).
gui_wait_popups() {
    local i w n
    for ((i = 0; i < GUI_WAIT * 10; i++)); do
        n=0
        for w in $(xwininfo -root -children 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) "[^"]*": ("orbel-controler".*/\1/p'); do
            xwininfo -id "$w" 2>/dev/null | grep -q 'Override Redirect State: yes' &&
                xwininfo -id "$w" 2>/dev/null | grep -q 'Map State: IsViewable' && n=$((n + 1))
        done
        ((n >= $1)) && return 0
        sleep 0.1
    done
    gui_fail "fewer than $1 pop-ups were shown within $GUI_WAIT s"
}

# gui_wait_popup [gone]: waits until a pop-up of the program is shown, or with "gone" until none is.
gui_wait_popup() {
    local i
    for ((i = 0; i < GUI_WAIT * 10; i++)); do
        if [[ -n $(gui_popup) ]]; then
            [[ "${1:-}" != gone ]] && return 0
        else
            [[ "${1:-}" == gone ]] && return 0
        fi
        sleep 0.1
    done
    gui_fail "a pop-up was ${1:-not} shown within $GUI_WAIT s"
}

# gui_choose WINDOW X Y TEXT: picks the entry that begins with TEXT in the drop-down list at X, Y
# of WINDOW, as a user does with the keyboard: a click gives the list the focus and opens it,
# Escape closes it, and TEXT typed on the closed list selects the first entry that begins with
# it. (Typed into the open list, the entry is highlighted but Return does not take it under Xvfb.)
gui_choose() {
    xdotool mousemove --window "$1" "$2" "$3" click 1
    gui_wait_popup
    xdotool key Escape
    gui_wait_popup gone
    xdotool type "$4"
}

# gui_exit_by_key PANEL PID: the panel's exit key, Yes to "終了しますか？", and the program ends
# with exit code 0.
gui_exit_by_key() {
    local confirm
    # The exit key, at the bottom left of the fixed 229 x 521 client area.
    xdotool mousemove --window "$1" 30 500 click 1
    confirm=$(gui_wait_window '^終了確認$' "$2")
    gui_press "$confirm" Return
    gui_wait_exit "$2"
    [[ $GUI_EXIT_CODE -eq 0 ]] || gui_fail "the program ended with $GUI_EXIT_CODE, not 0"
}

# gui_contrast WINDOW X Y WIDTH HEIGHT: reads that rectangle of WINDOW's client area off the
# screen and prints "RATIO AREA TEXT": the commonest colour there (the area behind the text), the
# colour that contrasts most with it (the core of the text's strokes), and their contrast ratio
# as WCAG reckons it, from 1 (none) to 21 (black on white), rounded to one decimal.
gui_contrast() {
    import -window "$1" -crop "${4}x${5}+${2}+${3}" +repage -depth 8 txt:- | awk '
        function lin(c) { c /= 255; return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ^ 2.4 }
        function lum(rgb,   c) { split(rgb, c, ","); return 0.2126 * lin(c[1]) + 0.7152 * lin(c[2]) + 0.0722 * lin(c[3]) }
        function ratio(a, b) { return a > b ? (a + 0.05) / (b + 0.05) : (b + 0.05) / (a + 0.05) }
        /^#/ { next }
        {
            rgb = $2
            gsub(/[()]/, "", rgb)
            split(rgb, c, ",")
            rgb = c[1] "," c[2] "," c[3]
            if (++count[rgb] > most) { most = count[rgb]; area = rgb }
            seen[rgb] = 1
        }
        END {
            a = lum(area)
            best = 1; text = area
            for (rgb in seen) {
                r = ratio(a, lum(rgb))
                if (r > best) { best = r; text = rgb }
            }
            printf "%.1f rgb(%s) rgb(%s)\n", best, area, text
        }'
}
