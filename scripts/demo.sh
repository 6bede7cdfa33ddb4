#!/usr/bin/env bash
# Builds, starts the simulated television on a pseudo-terminal and starts the controller talking
# to it. Everything lives in a temporary folder: the user's own port links and settings are not
# touched.
#
# Without a display (neither DISPLAY nor WAYLAND_DISPLAY set: a server, an SSH session) nobody
# could see the panel, so the demo takes a short tour instead and ends by itself: keys pressed
# through the session bus, each exchange as `--monitor` prints it, and screenshots of the panel
# and the settings dialog in a folder it names.
#
#   scripts/demo.sh [--no-build BINDIR]    (BINDIR holds orbel-controler and tvsim, already built)
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ "${1:-}" == --no-build ]]; then
    bin=$(realpath "$2")
else
    scripts/setup.sh test
    cmake --preset dev >/dev/null
    cmake --build --preset dev --target orbel-controler tvsim-cli
    bin=$PWD/build/bin
fi

headless=false
[[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]] && headless=true

demo=$(mktemp -d -t orbel-demo.XXXXXX)
cleanup() {
    for pid in ${monitor_pid:-} ${program_pid:-} ${tvsim_pid:-} ${dbus_pid:-}; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$demo"
}
trap cleanup EXIT
# The tour's own output is the visitor's; what the helpers say goes to a file.
noise=/dev/stderr
$headless && noise=$demo/helpers.log

# The README's scripting examples reach the demo over your session bus. Find it before the
# runtime folder is replaced; without one (a server), the demo starts a bus of its own.
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
    user_bus="${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/bus"
    [[ -S "$user_bus" ]] && export DBUS_SESSION_BUS_ADDRESS="unix:path=$user_bus"
fi

export XDG_CONFIG_HOME="$demo/config"
export XDG_RUNTIME_DIR="$demo/run"
mkdir -p "$XDG_CONFIG_HOME/orbel-controler/ports" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
    dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/bus" 2>>"$noise" &
    dbus_pid=$!
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
    for _ in $(seq 50); do [[ -S "$XDG_RUNTIME_DIR/bus" ]] && break; sleep 0.1; done
fi

# A copy of the program without a settings file: with a display, the demo starts as a first run,
# with the first-run message and the settings dialog, whose defaults name COM1, the simulator's port.
# Adapters plugged into this machine are numbered into the demo's own ports folder only.
cp "$bin/orbel-controler" "$demo/"
program="$demo/orbel-controler"

"$bin/tvsim" --port 1 --log "$demo/tvsim.log" >>"$noise" 2>&1 &
tvsim_pid=$!
for _ in $(seq 50); do [[ -e "$XDG_CONFIG_HOME/orbel-controler/ports/com1" ]] && break; sleep 0.1; done

if ! $headless; then
    echo "tvsim log: $demo/tvsim.log (frames the controller sends)"
    echo "Script it from another terminal, for example:"
    echo "  DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS' $bin/orbel-controler --status"
    "$program"
    echo "Frames received by tvsim:"
    cat "$demo/tvsim.log" || true
    exit 0
fi

# --- The tour, for a machine without a display. ---

# client ARGS...: the program as its own client, shown as a user would type it.
client() {
    echo "\$ orbel-controler $*"
    "$program" "$@" || true
}
# wait_for PATTERN FILE: up to ten seconds for an extended regular expression to match a line.
wait_for() {
    for _ in $(seq 100); do
        grep -qE -- "$1" "$2" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "demo: '$1' did not appear in $2" >&2
    exit 1
}

echo "No display here: a short tour of ORBEL Controler against the simulated television."
# Past the first run: the settings a user would have chosen, COM1 (the simulator) and a number
# for the fourth channel key on the digital band.
printf '[CHNUMBER]\r\nCH4DN=041\r\n[COMM]\r\nPORT=1\r\nTIMEOUT=0\r\n' >"$program.INI"
QT_QPA_PLATFORM=offscreen "$program" >"$demo/program.log" 2>&1 &
program_pid=$!
for _ in $(seq 100); do
    "$program" --status >/dev/null 2>&1 && break
    sleep 0.1
done
# The start-up asks for the power and then the volume; the tour begins after both.
wait_for '-> VOLM\?' "$demo/tvsim.log"
sleep 0.3

echo "Each exchange on the line, as 'orbel-controler --monitor' prints it in a second terminal:"
echo "time the frame went out, command, reply as received, outcome, duration."
echo
mkfifo "$demo/monitor.fifo"
tee "$demo/monitor.out" <"$demo/monitor.fifo" | sed -u 's/^/    /' &
printer_pid=$!
"$program" --monitor >"$demo/monitor.fifo" 2>"$demo/monitor.err" &
monitor_pid=$!
wait_for Ctrl-C "$demo/monitor.err"

client --press Power   # off
client --press Power   # and on again
client --press ModeIN1 # an input, then the volume query that follows it
client --press CH4     # a channel on the digital band
client --volume 25     # the slider; its command follows a moment later
wait_for ' VOLM 0?0?25 ' "$demo/monitor.out"
kill -INT "$monitor_pid"
wait "$monitor_pid" || true
monitor_pid=
wait "$printer_pid"
kill "$program_pid" 2>/dev/null || true
wait "$program_pid" 2>/dev/null || true
program_pid=

echo
shots=$(mktemp -d -t orbel-demo-screenshots.XXXXXX)
echo "Screenshots of the panel and the settings dialog's tabs, on a virtual display:"
ORBEL_XVFB_WM=openbox tests/app/xvfb-run-test.sh "$PWD/scripts/screenshots.sh" --take "$shots" \
    "$bin/orbel-controler" "$bin/tvsim" | sed 's/^/    /'
echo
echo "To see the panel live, run scripts/demo.sh where there is a display (a desktop, or"
echo "'ssh -X' from one); here, look at the screenshots in $shots"
