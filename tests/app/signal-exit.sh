#!/usr/bin/env bash
# SIGTERM, SIGINT and SIGHUP end the built program as a confirmed exit does, with no box: in the
# middle of an exchange with a silent television (abandoned at once, not after its time-out),
# and in the first run's message before the settings dialog (nothing written). Each time the exit
# code is 0, the port is closed, and the program's folder holds nothing new.
# Usage: signal-exit.sh PATH-OF-orbel-controler PATH-OF-tvsim
set -uo pipefail

# shellcheck source=scratch-lib.sh
source "$(dirname "$0")/scratch-lib.sh"
scratch_folder signal

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

scratch_program "$1"
export QT_QPA_PLATFORM=offscreen
# No bus: the program runs unscriptable, and no adapter of this machine is numbered.
unset DBUS_SESSION_BUS_ADDRESS
mkdir -p "$scratch/adapters"
export ORBEL_ADAPTER_FOLDER="$scratch/adapters"
tvsim=$2
log="$scratch/tv.log"

"$tvsim" --port 4 --silent --log "$log" >"$scratch/tv.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [[ -L "$XDG_CONFIG_HOME/orbel-controler/ports/com4" ]] && break
    sleep 0.1
done
[[ -L "$XDG_CONFIG_HOME/orbel-controler/ports/com4" ]] || fail "tvsim did not start: $(cat "$scratch/tv.out")"

# count TEXT: lines of tvsim's log with TEXT after their time stamp.
count() { T="$1" awk 'index($0, " " ENVIRON["T"]) == 13 { n++ } END { print n + 0 }' "$log"; }
wait_count() { # wait_count TEXT N
    for _ in $(seq 100); do
        (($(count "$1") >= $2)) && return 0
        sleep 0.1
    done
    fail "tvsim's log has no $2 lines of '$1': $(cat "$log")"
}
# catches PID SIGNAL: waits until the program has its handler for SIGNAL, so that the signal
# reaches the program's own exit rather than ending it at once.
catches() {
    local number mask
    number=$(kill -l "$2")
    for _ in $(seq 200); do
        mask=$(awk '/^SigCgt:/ { print $2 }' "/proc/$1/status" 2>/dev/null) ||
            fail "the program ended before it handled SIG$2: $(cat "$scratch/program.log")"
        [[ -n $mask ]] && (((0x$mask >> (number - 1)) & 1)) && return 0
        sleep 0.1
    done
    fail "the program did not handle SIG$2 within 20 s"
}
# ends_within PID SECONDS: waits for the program's end; sets rc to its exit code.
ends_within() {
    for _ in $(seq $(($2 * 10))); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$1" 2>/dev/null && fail "still running $2 s after the signal"
    wait "$1"
    rc=$?
}

settings=$'[COMM]\r\nPORT=4\r\nTIMEOUT=4\r\n'
closes=0
for signal in TERM INT HUP; do
    # In an exchange: the television stays silent, so the start-up query waits its 5 s.
    printf '%s' "$settings" >"$program.INI"
    frames=$(count '-> ')
    "$program" >"$scratch/program.log" 2>&1 &
    pid=$!
    wait_count '-> ' $((frames + 1))
    kill -"$signal" "$pid"
    ends_within "$pid" 3
    [[ $rc -eq 0 ]] || fail "SIG$signal in an exchange: exit code $rc: $(cat "$scratch/program.log")"
    closes=$((closes + 1))
    wait_count '-- port closed' "$closes"
    [[ $(count '-> ') -eq $((frames + 1)) ]] || fail "SIG$signal: the second query went out"
    [[ $(printf '%s' "$settings") == "$(cat "$program.INI")" ]] || fail "SIG$signal: the file changed"
    [[ $(ls -A "$scratch/bin" | tr '\n' ' ') == "orbel-controler orbel-controler.INI " ]] ||
        fail "SIG$signal: stray files: $(ls -A "$scratch/bin")"

    # A first run, its message on screen: nothing is written and no port is opened.
    rm "$program.INI"
    "$program" >"$scratch/program.log" 2>&1 &
    pid=$!
    catches "$pid" "$signal"
    # The message is shown from the event loop's first turn; no window to watch for offscreen.
    sleep 1
    kill -0 "$pid" 2>/dev/null || fail "the first run ended by itself: $(cat "$scratch/program.log")"
    kill -"$signal" "$pid"
    ends_within "$pid" 3
    [[ $rc -eq 0 ]] || fail "SIG$signal in the first run: exit code $rc"
    [[ $(ls -A "$scratch/bin") == "orbel-controler" ]] ||
        fail "SIG$signal in the first run: stray files: $(ls -A "$scratch/bin")"
    [[ $(count '-- port opened') -eq $closes ]] || fail "SIG$signal: the first run opened the port"
done
echo "PASS"
