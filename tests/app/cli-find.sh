#!/usr/bin/env bash
# --ports and --find as a new user runs them from a terminal: no display, no running program, no
# session bus. The ports folder holds a television, a silent set and a link that leads nowhere.
# Usage: cli-find.sh PATH-OF-orbel-controler PATH-OF-tvsim
set -uo pipefail

# shellcheck source=scratch-lib.sh
source "$(dirname "$0")/scratch-lib.sh"
scratch_folder find

fail() {
    echo "FAIL: $*" >&2
    echo "--- output:" >&2
    cat "$scratch/out" "$scratch/err" >&2
    exit 1
}

scratch_program "$1"
# TIMEOUT=-5: half a second for the first reply byte.
printf '[COMM]\r\nPORT=2\r\nTIMEOUT=-5\r\n' >"$program.INI"

client() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u DBUS_SESSION_BUS_ADDRESS \
        "$program" "$@" >"$scratch/out" 2>"$scratch/err"
    rc=$?
}

# wait_for FILE: until it exists (a link tvsim makes), at most 10 s.
wait_for() {
    for _ in $(seq 100); do [ -e "$1" ] && return 0; sleep 0.1; done
    fail "$1 never appeared"
}

"$2" --port 1 --silent --ports-dir "$ports" --log /dev/null & pids+=($!)
"$2" --port 2 --ports-dir "$ports" --log /dev/null & tv=$!; pids+=($tv)
ln -s /nowhere/ttyUSB4 "$ports/com4"
wait_for "$ports/com1"
wait_for "$ports/com2"

client --ports
[ "$rc" = 0 ] || fail "--ports exited with $rc"
grep -qx "COM1: リンク先: /dev/pts/[0-9]*" "$scratch/out" || fail "--ports: COM1"
grep -qx "COM2: リンク先: /dev/pts/[0-9]*" "$scratch/out" || fail "--ports: COM2"
grep -qx "COM4: リンク先がありません: /nowhere/ttyUSB4" "$scratch/out" || fail "--ports: COM4"
grep -q "^COM3:" "$scratch/out" && fail "--ports lists COM3, where nothing is"

client --find
[ "$rc" = 0 ] || fail "--find with a television exited with $rc"
[ "$(head -1 "$scratch/out")" = "COM2: テレビが応答しました (電源 入)" ] ||
    fail "--find: the first line does not name the television's port"
grep -qx "COM1: 応答がありません" "$scratch/out" || fail "--find: COM1"
grep -q "^COM4: 開けません: COM4 のリンク .* の先 /nowhere/ttyUSB4 がありません" "$scratch/out" ||
    fail "--find: COM4's reason"

# The program itself holds COM2: --find says so, and --ports still only looks.
QT_QPA_PLATFORM=offscreen "$program" >"$scratch/program.log" 2>&1 & program_pid=$!
pids+=($program_pid)
# Its first lock is the single-instance guard's: wait for the lock on COM2's own device, by its
# inode (/proc/locks gives the device in hex and the inode in decimal).
com2_inode=$(stat -L -c %i "$ports/com2")
held=false
for _ in $(seq 200); do
    if grep -Eq "FLOCK.* $program_pid [0-9a-f]+:[0-9a-f]+:$com2_inode " /proc/locks; then
        held=true
        break
    fi
    kill -0 "$program_pid" 2>/dev/null || fail "the program ended before it opened COM2"
    sleep 0.1
done
$held || fail "the program did not lock COM2 within 20 s"
client --find
[ "$rc" = 1 ] || fail "--find with the port held exited with $rc"
grep -qx "COM2: 開けません: /dev/pts/[0-9]* は ORBEL Controler (pid $program_pid) が使っています." \
    "$scratch/out" || fail "--find: COM2 held by the running program"
tail -1 "$scratch/out" | grep -q "^テレビは見つかりませんでした。" || fail "--find: no closing line"
kill "$program_pid"

client --find extra
[ "$rc" = 2 ] || fail "--find with an argument exited with $rc"

echo "cli-find: passed"
