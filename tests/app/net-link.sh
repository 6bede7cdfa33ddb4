#!/usr/bin/env bash
# The television on another machine, as the README sets it up: tvsim stands for the set on the far
# machine's port, ser2net serves that port on the loopback address (our own ser2net, in the
# foreground, with its own configuration file: never the system's service), and socat makes the
# pseudo-terminal here that the ports folder links as COM5. The program, on a private session bus,
# sends a key through them; socat's connection is then dropped, the line is lost, and it is back
# once socat runs again, as the README's systemd unit makes it.
# Usage: net-link.sh PATH-OF-orbel-controler PATH-OF-tvsim
set -uo pipefail

for tool in ser2net socat dbus-daemon; do
    command -v "$tool" >/dev/null || {
        echo "SKIPPED: net-link (missing $tool; scripts/setup.sh installs it)" >&2
        exit 77
    }
done

# shellcheck source=scratch-lib.sh
source "$(dirname "$0")/scratch-lib.sh"
scratch_folder net

fail() {
    echo "FAIL: $*" >&2
    for log in "$scratch"/*.log; do echo "--- $log" >&2; tail -20 "$log" >&2; done
    exit 1
}

scratch_program "$1"
mkdir -p "$scratch/far"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
printf '[COMM]\r\nPORT=5\r\nTIMEOUT=0\r\n' >"$program.INI"

client() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$@" \
        >"$scratch/out" 2>"$scratch/err"
    rc=$?
    out=$(cat "$scratch/out")
}
# until_status TEXT: --status's last line reads TEXT, within 20 s.
until_status() {
    for _ in $(seq 200); do
        client --status
        [[ $rc -eq 0 && $(tail -1 "$scratch/out") == "$1" ]] && return 0
        sleep 0.1
    done
    fail "--status never said '$1' (last: '$out')"
}
wait_for() { # wait_for FILE
    for _ in $(seq 100); do [[ -e $1 ]] && return 0; sleep 0.1; done
    fail "$1 never appeared"
}

# The far machine: the set on a pseudo-terminal, served by ser2net on 127.0.0.1 only.
"$2" --port 1 --ports-dir "$scratch/far" --log "$scratch/tv.log" >/dev/null 2>&1 &
pids+=($!)
wait_for "$scratch/far/com1"
device=$(readlink "$scratch/far/com1")
# listening_inodes PORT: the inodes of the sockets that listen on 127.0.0.1:PORT.
listening_inodes() {
    local hex
    hex=$(printf '%04X' "$1")
    awk -v p="0100007F:$hex" '$2 == p && $4 == "0A" { print $10 }' /proc/net/tcp
}
# listens PID PORT: PID itself listens on 127.0.0.1:PORT.
listens() {
    local inode
    for inode in $(listening_inodes "$2"); do
        ls -l "/proc/$1/fd" 2>/dev/null | grep -q "socket:\[$inode\]" && return 0
    done
    return 1
}
# ser2net on a port no one else listens on, so that parallel runs never meet: a port taken
# between the look and ser2net's bind makes ser2net fail, and the next try takes another.
start_ser2net() {
    local try
    for try in 1 2 3 4 5; do
        tcp=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
        [[ -z $(listening_inodes "$tcp") ]] || continue
        cat >"$scratch/ser2net.yaml" <<YAML
connection: &tv
    accepter: tcp,127.0.0.1,$tcp
    connector: serialdev,$device,9600n81,local
    options:
      kickolduser: true
YAML
        ser2net -n -u -c "$scratch/ser2net.yaml" -P "$scratch/ser2net.pid" \
            >>"$scratch/ser2net.log" 2>&1 &
        ser2net_pid=$!
        for _ in $(seq 100); do
            listens "$ser2net_pid" "$tcp" && { pids+=("$ser2net_pid"); return 0; }
            kill -0 "$ser2net_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill "$ser2net_pid" 2>/dev/null
        wait "$ser2net_pid" 2>/dev/null
        echo "ser2net did not listen on $tcp (try $try)" >>"$scratch/ser2net.log"
    done
    fail "ser2net never listened on a free port"
}
start_ser2net

# Here: socat's pseudo-terminal as COM5, as the README's command makes it. The script holds the
# terminal open too, until the next socat's is in place: once socat has gone, its pts number
# would otherwise be free while the link still names it, and the program's next try could reach
# a terminal of another test running beside this one.
hold=""
start_socat() {
    local held
    socat "pty,link=$ports/com5,rawer,unlink-close=0" "tcp:127.0.0.1:$tcp" \
        >>"$scratch/socat.log" 2>&1 &
    socat_pid=$!
    pids+=("$socat_pid")
    for _ in $(seq 100); do [[ -e $ports/com5 ]] && break; sleep 0.1; done
    [[ -e $ports/com5 ]] || fail "socat made no link"
    exec {held}<"$ports/com5" || fail "cannot hold socat's terminal $(readlink "$ports/com5")"
    [[ -n $hold ]] && exec {hold}<&-
    hold=$held
}
start_socat

dbus-daemon --session --nofork --address="$DBUS_SESSION_BUS_ADDRESS" >"$scratch/bus.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -S $XDG_RUNTIME_DIR/bus ]] && break; sleep 0.1; done
[[ -S $XDG_RUNTIME_DIR/bus ]] || fail "the private session bus did not start within 10 s"
QT_QPA_PLATFORM=offscreen "$program" >"$scratch/program.log" 2>&1 &
pids+=($!)
until_status "line: open"

# A key goes through socat, ser2net and the far port to the set, and its reply comes back.
client --send VOLM 0033
[[ $rc -eq 0 && $out == "OK" ]] || fail "--send VOLM 0033 through the network: rc $rc, '$out'"
client --send VOLM '?'
[[ $rc -eq 0 && $out == "33" ]] || fail "the set's volume read back as '$out'"

# The connection drops: the line is lost, and the link leads nowhere (not to /dev/ttyS4).
# socat leaves its link (unlink-close=0). Whether its target is gone depends on who still holds
# the device and on another run taking the freed pseudo-terminal number, so the link is checked
# by what it says: still there, still to socat's old device.
socat_device=$(readlink "$ports/com5")
kill "$socat_pid"
until_status "line: lost"
[[ -L $ports/com5 && $(readlink "$ports/com5") == "$socat_device" ]] ||
    fail "socat's link was not left in place (was $socat_device, now '$(readlink "$ports/com5")')"
client --send POWR '?'
[[ $rc -eq 1 && $out == "COM5 との接続が切れました." ]] || fail "a key while lost: rc $rc, '$out'"

# socat runs again: the line is back by itself, and keys go through.
start_socat
until_status "line: open"
client --send POWR '?'
[[ $rc -eq 0 && $out == "1" ]] || fail "--send POWR ? after the line came back: rc $rc, '$out'"

echo "net-link: passed"
