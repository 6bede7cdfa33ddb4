#!/usr/bin/env bash
# --find ADDRESS and --find with a network address in the settings, from a terminal: the
# simulated television on a loopback port (with a login, and with a greeting), a port where
# nothing listens, and an address that does not parse. Same exit codes as the search over the ports.
# Usage: cli-find-net.sh PATH-OF-orbel-controler PATH-OF-tvsim
set -uo pipefail

# shellcheck source=scratch-lib.sh
source "$(dirname "$0")/scratch-lib.sh"
scratch_folder find-net

fail() {
    echo "FAIL: $*" >&2
    echo "--- output:" >&2
    cat "$scratch/out" "$scratch/err" "$scratch/tv.out" >&2
    exit 1
}

scratch_program "$1"

client() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u DBUS_SESSION_BUS_ADDRESS \
        "$program" "$@" >"$scratch/out" 2>"$scratch/err"
    rc=$?
}

"$2" --listen 127.0.0.1:0 --log /dev/null >"$scratch/tv.out" 2>&1 & pids+=($!)
for _ in $(seq 100); do grep -q "^tvsim: listening on " "$scratch/tv.out" && break; sleep 0.1; done
address=$(sed -n 's/^tvsim: listening on //p' "$scratch/tv.out")
[ -n "$address" ] || fail "tvsim never listened"
# A port where nothing listens: bound once, then let go.
closed=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# TIMEOUT=-5: half a second for the first reply byte; COM2 has nothing behind it.
printf '[COMM]\r\nPORT=2\r\nTIMEOUT=-5\r\n' >"$program.INI"

client --find "$address"
[ "$rc" = 0 ] || fail "--find $address exited with $rc"
[ "$(cat "$scratch/out")" = "$address: テレビが応答しました (電源 入)" ] || fail "--find $address"

client --find "socket://127.0.0.1:$closed"
[ "$rc" = 1 ] || fail "--find on a closed port exited with $rc"
grep -q "^127.0.0.1:$closed: 開けません: 127.0.0.1:$closed が接続を拒みました" "$scratch/out" ||
    fail "--find on a closed port: its reason"
tail -1 "$scratch/out" | grep -q "^テレビは見つかりませんでした。" || fail "--find: no closing line"
# An address's advice is the network's, not the cable's.
tail -1 "$scratch/out" | grep -q "アドレスとポート番号、テレビのネットワーク設定" ||
    fail "--find on a closed port: no advice about the network"
! tail -1 "$scratch/out" | grep -q "通信速度" || fail "--find on a closed port: the cable's advice"

client --find "127.0.0.1:0"
[ "$rc" = 2 ] || fail "--find with a bad address exited with $rc"
grep -q "1 から 65535" "$scratch/err" || fail "--find with a bad address: no reason"

# The settings' address is asked beside the ports.
printf '[COMM]\r\nPORT=2\r\nTIMEOUT=-5\r\nADDRESS=%s\r\n' "$address" >"$program.INI"
client --find
[ "$rc" = 0 ] || fail "--find with the settings' address exited with $rc"
[ "$(head -1 "$scratch/out")" = "$address: テレビが応答しました (電源 入)" ] ||
    fail "--find: the settings' address first"

# A set that asks for a login: the settings' user is answered, and without a stored password
# (no secret store here) the outcome says so rather than sending none.
"$2" --listen 127.0.0.1:0 --login ann:secret --log /dev/null >"$scratch/login.out" 2>&1 & pids+=($!)
for _ in $(seq 100); do grep -q "^tvsim: listening on " "$scratch/login.out" && break; sleep 0.1; done
login=$(sed -n 's/^tvsim: listening on //p' "$scratch/login.out")
[ -n "$login" ] || fail "tvsim with a login never listened"
printf '[COMM]\r\nPORT=2\r\nTIMEOUT=-5\r\nADDRESS=%s\r\nUSER=ann\r\n' "$login" >"$program.INI"
client --find "$login"
[ "$rc" = 1 ] || fail "--find without a password exited with $rc"
grep -q "^$login: 開けません: .*パスワードがありません: --find はパスワードを尋ねません: " \
    "$scratch/out" || fail "--find without a password: not said"

# A set that greets each connection: the greeting goes by, and the set is found.
"$2" --listen 127.0.0.1:0 --log /dev/null --banner $'Welcome to the set\r\n' \
    >"$scratch/banner.out" 2>&1 & pids+=($!)
for _ in $(seq 100); do grep -q "^tvsim: listening on " "$scratch/banner.out" && break; sleep 0.1; done
greeter=$(sed -n 's/^tvsim: listening on //p' "$scratch/banner.out")
[ -n "$greeter" ] || fail "the greeting tvsim never listened"
client --find "$greeter"
[ "$rc" = 0 ] || fail "--find behind a greeting exited with $rc"
[ "$(cat "$scratch/out")" = "$greeter: テレビが応答しました (電源 入)" ] || fail "--find behind a greeting"

echo "cli-find-net: passed"
