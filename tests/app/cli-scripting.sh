#!/usr/bin/env bash
# The executable as a client of the running program, as a scheduled job or an SSH session runs
# it: no display, no QT_QPA_PLATFORM, only a session bus (here a private dbus-daemon on "bus" in
# the runtime folder). The program itself runs on the offscreen platform and talks to tvsim.
# Usage: cli-scripting.sh PATH-OF-orbel-controler PATH-OF-tvsim
set -uo pipefail

command -v dbus-daemon >/dev/null || {
    echo "SKIPPED: cli-scripting (missing dbus-daemon; scripts/setup.sh installs it)" >&2
    exit 77
}

# shellcheck source=scratch-lib.sh
source "$(dirname "$0")/scratch-lib.sh"
scratch_folder cli

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

scratch_program "$1"
unset DBUS_SESSION_BUS_ADDRESS
# TIMEOUT=-5: half a second for the first reply byte.
printf '[COMM]\r\nPORT=1\r\nTIMEOUT=-5\r\n' >"$program.INI"

# client ARGS...: runs the client with no display at all; sets rc, and out and err to its output.
client() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$@" \
        >"$scratch/out" 2>"$scratch/err"
    rc=$?
    out=$(cat "$scratch/out")
    err=$(cat "$scratch/err")
}
# expect CODE WHAT: the last client run ended with CODE.
expect() {
    [[ $rc -eq $1 ]] || fail "$2: exit code $rc, not $1 (stdout: '$out', stderr: '$err')"
}
# one_line WHAT: the last client run wrote exactly one line to standard error.
one_line() {
    [[ $(wc -l <"$scratch/err") -eq 1 && -n "$err" ]] || fail "$1: not one line on stderr: '$err'"
}
wait_for() { # wait_for TEXT FILE
    for _ in $(seq 100); do
        grep -qF -- "$1" "$2" 2>/dev/null && return 0
        sleep 0.1
    done
    fail "'$1' did not appear in $2"
}

# Usage, without any bus.
client --help
expect 0 "--help"
[[ $out == *"--press KEY"* ]] || fail "--help does not print the usage"
client --version
expect 0 "--version"
[[ $out == "ORBEL Controler "* ]] || fail "--version prints '$out'"
for args in "--send" "--volume loud" "--volume 300" "--volume +61" "--press" "--status extra" \
    "--bogus"; do
    # shellcheck disable=SC2086 # split on purpose
    client $args
    expect 2 "$args"
    [[ $err == *"使い方:"* ]] || fail "$args: no usage on stderr"
    [[ -z $out ]] || fail "$args: printed '$out' on stdout"
done

# No bus.
client --status
expect 2 "no bus"
one_line "no bus"
DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/nothing" client --status
expect 2 "bus address that leads nowhere"
one_line "bus address that leads nowhere"

dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/bus" \
    --print-address=1 >"$scratch/bus.address" 2>"$scratch/bus.log" &
pids+=($!)
wait_for "unix:" "$scratch/bus.address"

# A bus, but no program.
client --status
expect 2 "no program running"
one_line "no program running"
[[ $err == *"起動していません"* ]] || fail "no program running: '$err'"
client --monitor
expect 2 "--monitor with no program running"
one_line "--monitor with no program running"

"$2" --port 1 --log "$scratch/tv.log" >"$scratch/tvsim.out" 2>&1 &
tv_pid=$!
pids+=("$tv_pid")
wait_for "ready" "$scratch/tv.log"
QT_QPA_PLATFORM=offscreen "$program" >"$scratch/program.log" 2>&1 &
program_pid=$!
pids+=("$program_pid")
for _ in $(seq 200); do
    client --status
    [[ $rc -eq 0 ]] && break
    sleep 0.1
done
expect 0 "--status once the program runs"
grep -qx "port: COM1" "$scratch/out" || fail "--status does not name the line"
wait_for "-> VOLM?   \r" "$scratch/tv.log"

client --send POWR '?'
expect 0 "--send POWR ?"
[[ $out == "1" ]] || fail "--send POWR ? printed '$out'"
client --send xxxx
expect 1 "--send xxxx"
[[ $out == "ERR" ]] || fail "--send xxxx printed '$out'"
wait_for "-> XXXX    \r" "$scratch/tv.log"
client --send POWR $'?\r'
expect 2 "--send with a carriage return"
one_line "--send with a carriage return"

client --press ModeIN2
expect 0 "--press ModeIN2"
[[ $out == "OK" ]] || fail "--press ModeIN2 printed '$out', not the input command's reply"
grep -qF -- "-> IAVD2   \r" "$scratch/tv.log" || fail "--press ModeIN2 sent no IAVD2"
# A set that is off refuses the input but answers the volume query after it: the key's own
# outcome is what the script is told.
client --send POWR 0
client --press input3
expect 1 "--press input3 refused by a set that is off"
[[ $out == "ERR" ]] || fail "--press input3 printed '$out', not the input command's ERR"
wait_for "-> IAVD3   \r" "$scratch/tv.log"
client --send POWR 1
client --press Nope
expect 2 "--press Nope"
one_line "--press Nope"
[[ $err == *Nope* ]] || fail "--press Nope: '$err'"
client --press BS
expect 0 "--press BS"
# A key that says why it sent nothing: the program's kind for it, not its text, fails the call.
client --press CH2
expect 1 "--press CH2 with no channel number"
[[ $out == "チャンネル番号未定義です." ]] || fail "--press CH2 printed '$out'"

client --volume 30
expect 0 "--volume 30"
wait_for "-> VOLM0030\r" "$scratch/tv.log"
client --volume +5
expect 0 "--volume +5"
wait_for "-> VOLM0035\r" "$scratch/tv.log"
client --volume -5
expect 0 "--volume -5"
[[ $(grep -cF -- "-> VOLM0030\r" "$scratch/tv.log") -eq 2 ]] || fail "--volume -5 did not set 30"

# As a scheduled job has it: no DBUS_SESSION_BUS_ADDRESS... (above), or no runtime folder.
expected=$'power: on\nvolume: 30\nband: BS\nresult: OK\nport: COM1\nline: open'
for _ in $(seq 200); do # until the volume command's reply is shown, at most 20 s
    DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$scratch/bus.address") XDG_RUNTIME_DIR= client --status
    expect 0 "--status by the address alone"
    [[ $out == "$expected" ]] && break
    sleep 0.1
done
[[ $out == "$expected" ]] || fail "--status printed '$out'"

# --monitor sees three exchanges, from whoever starts them, and ends with 0 on SIGINT.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --monitor \
    >"$scratch/monitor.out" 2>"$scratch/monitor.err" &
monitor_pid=$!
pids+=("$monitor_pid")
wait_for "Ctrl-C" "$scratch/monitor.err"
client --send POWR '?'
client --press Mute
client --send xxxx
for _ in $(seq 200); do
    [[ $(wc -l <"$scratch/monitor.out") -ge 3 ]] && break
    sleep 0.1
done
[[ $(wc -l <"$scratch/monitor.out") -ge 3 ]] ||
    fail "--monitor printed fewer than three exchanges within 20 s: $(cat "$scratch/monitor.out")"
kill -INT "$monitor_pid"
wait "$monitor_pid"
monitor_rc=$?
[[ $monitor_rc -eq 0 ]] || fail "--monitor ended with $monitor_rc on SIGINT"
time='[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\.[0-9][0-9][0-9]'
mapfile -t seen <"$scratch/monitor.out"
[[ ${#seen[@]} -eq 3 ]] || fail "--monitor printed ${#seen[@]} lines: ${seen[*]}"
[[ ${seen[0]} =~ ^$time\ \ POWR\ \?\ \ reply\ \"1\\r\"\ \ 1\ \ [0-9]+\ ms$ ]] ||
    fail "--monitor line 1: '${seen[0]}'"
[[ ${seen[1]} =~ ^$time\ \ MUTE\ 0\ \ reply\ \"OK\\r\"\ \ OK\ \ [0-9]+\ ms$ ]] ||
    fail "--monitor line 2: '${seen[1]}'"
[[ ${seen[2]} =~ ^$time\ \ XXXX\ \ reply\ \"ERR\\r\"\ \ ERR\ \ [0-9]+\ ms$ ]] ||
    fail "--monitor line 3: '${seen[2]}'"
# SIGTERM, as a service manager stops it, ends it as cleanly.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --monitor \
    >/dev/null 2>"$scratch/monitor-term.err" &
monitor_pid=$!
pids+=("$monitor_pid")
wait_for "Ctrl-C" "$scratch/monitor-term.err"
kill -TERM "$monitor_pid"
wait "$monitor_pid"
monitor_rc=$?
[[ $monitor_rc -eq 0 ]] || fail "--monitor ended with $monitor_rc on SIGTERM"
# The television goes away, as an adapter pulled out, and comes back as a new one on COM1.
# status_until LINE: --status until it prints LINE.
status_until() {
    for _ in $(seq 100); do
        client --status
        [[ $out == *$'\n'"$1" ]] && return 0
        sleep 0.1
    done
    fail "--status never printed '$1': '$out'"
}
kill -USR1 "$tv_pid" # its link is left leading nowhere, as a pulled adapter's by-id link
wait "$tv_pid" 2>/dev/null
status_until "line: lost"
client --send MUTE 1
expect 1 "--send while the line is lost"
[[ $out == "COM1 との接続が切れました." ]] || fail "--send while lost printed '$out'"
"$2" --port 1 --log "$scratch/tv2.log" >"$scratch/tvsim2.out" 2>&1 &
pids+=($!)
status_until "line: open"
wait_for "-> VOLM?   \r" "$scratch/tv2.log"
client --send POWR '?'
expect 0 "--send after the line came back"
wait_for "-> POWR?   \r" "$scratch/tv2.log"

kill "$program_pid"
wait "$program_pid" 2>/dev/null
client --send POWR '?'
expect 2 "after the program ended"
one_line "after the program ended"
echo "PASS"
