#!/usr/bin/env bash
# The tvsim program as a person uses it: started with a port number, it answers a frame written
# to its link by plain shell commands, logs it, and removes its link when told to stop.
set -euo pipefail
tvsim=$1

tmp=$(mktemp -d -t tvsim-cli.XXXXXX)
pid=
cleanup() {
    [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [[ -f $tmp/log ]] && cat "$tmp/log" >&2; exit 1; }

export XDG_CONFIG_HOME=$tmp/config
link=$XDG_CONFIG_HOME/orbel-controler/ports/com1

# Starts tvsim with its log (standard output by default) on fd 4, and waits for the first log
# line, which says it is ready.
start_tvsim() {
    rm -f "$tmp/out"
    mkfifo "$tmp/out"
    "$tvsim" "$@" >"$tmp/out" 2>"$tmp/err" &
    pid=$!
    exec 4<"$tmp/out"
    read -r -t 20 -u 4 ready || fail "no ready line"
    [[ $ready == *"-- ready: COM1 is $link -> /dev/pts/"* ]] || fail "ready line: $ready"
    [[ -L $link ]] || fail "no link $link"
}

# Reads log lines from fd 4 until one ends with $1.
expect_log() {
    local line
    while read -r -t 10 -u 4 line; do
        [[ $line == *"$1" ]] && return 0
    done
    fail "not logged: $1"
}

start_tvsim --port 1
exec 3<>"$link"
stty -F "$link" raw -echo
printf 'POWR?   \r' >&3
# Not bash's read: on a terminal it turns CR into NL.
reply=$(timeout 10 head -c 2 <&3 | od -An -c | tr -d ' ')
[[ $reply == '1\r' ]] || fail "reply to POWR?: '$reply'"

printf 'VOLM0025\rVOLM?   \r' >&3
reply=$(timeout 10 head -c 6 <&3 | od -An -c | tr -d ' ')
[[ $reply == 'OK\r25\r' ]] || fail "replies to VOLM: '$reply'"
exec 3>&-

# The frames are in the log, bytes shown as they crossed the line.
expect_log '-> VOLM?   \r'

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[[ $status == 0 ]] || fail "exit status $status after SIGTERM"
[[ ! -e $link && ! -L $link ]] || fail "link left behind"

# A link that is not its own stays, and the program says why it will not start.
mkdir -p "$(dirname "$link")"
ln -s /dev/null "$link"
status=0
"$tvsim" --port 1 --log "$tmp/log" 2>"$tmp/err" || status=$?
[[ $status == 1 ]] || fail "started over a foreign link (status $status)"
grep -q "already exists" "$tmp/err" || fail "message: $(cat "$tmp/err")"
[[ $(readlink "$link") == /dev/null ]] || fail "foreign link changed"

# Bad arguments: usage and status 2.
status=0
"$tvsim" --overlong 3 2>"$tmp/err" || status=$?
[[ $status == 2 ]] && grep -q "usage:" "$tmp/err" || fail "bad argument (status $status)"

# --hangup-after: it hangs up by itself and exits, removing its link.
rm "$link"
start_tvsim --port 1 --hangup-after 1
exec 3<>"$link"
stty -F "$link" raw -echo
printf 'POWR?   \r' >&3
status=0
timeout 20 tail --pid="$pid" -f /dev/null || fail "still running after its hang-up"
wait "$pid" || status=$?
pid=
exec 3>&-
[[ $status == 0 ]] || fail "exit status $status after hang-up"
[[ ! -L $link ]] || fail "link left behind after hang-up"
expect_log '-- hanging up after 1 frames'

# Network mode: the port bound is on one line of standard output, and a login is asked.
rm -f "$tmp/out"
mkfifo "$tmp/out"
"$tvsim" --listen 127.0.0.1:0 --login ann:pw --log "$tmp/log" >"$tmp/out" 2>"$tmp/err" &
pid=$!
exec 4<"$tmp/out"
read -r -t 20 -u 4 ready || fail "no listening line"
[[ $ready =~ ^tvsim:\ listening\ on\ (127\.0\.0\.1:[0-9]+)$ ]] || fail "listening line: $ready"
address=${BASH_REMATCH[1]}
[[ ${address##*:} != 0 ]] || fail "port 0 shown, not the one bound"
exec 3<>"/dev/tcp/${address%:*}/${address##*:}"
prompt=$(timeout 10 head -c 7 <&3)
[[ $prompt == 'login: ' ]] || fail "login prompt: '$prompt'"
printf 'ann\r\n' >&3
prompt=$(timeout 10 head -c 10 <&3)
[[ $prompt == 'Password: ' ]] || fail "password prompt: '$prompt'"
printf 'pw\r\nPOWR?   \r' >&3
reply=$(timeout 10 head -c 2 <&3 | od -An -c | tr -d ' ')
[[ $reply == '1\r' ]] || fail "reply to POWR? after the login: '$reply'"
exec 3>&-
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[[ $status == 0 ]] || fail "exit status $status after SIGTERM on the network"

# Network options that make no sense are refused with the usage.
for bad in "--listen 192.168.1.2:23" "--listen 127.0.0.1:65536" "--login ann:pw" \
    "--listen 127.0.0.1:0 --idle-close 0" "--listen 127.0.0.1:0 --login :pw"; do
    status=0
    # shellcheck disable=SC2086
    "$tvsim" $bad >/dev/null 2>"$tmp/err" || status=$?
    [[ $status == 2 ]] && grep -q "usage:" "$tmp/err" || fail "$bad: status $status"
done
echo "tvsim CLI: all good"
