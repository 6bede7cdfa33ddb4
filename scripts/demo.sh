#!/usr/bin/env bash
# Builds, starts the simulated television on a pseudo-terminal and starts the controller talking
# to it. Everything lives in a temporary folder: the user's own port links and settings are not
# touched.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target orbel-controler tvsim-cli

demo=$(mktemp -d -t orbel-demo.XXXXXX)
cleanup() {
    [[ -n "${tvsim_pid:-}" ]] && kill "$tvsim_pid" 2>/dev/null || true
    [[ -n "${xvfb_pid:-}" ]] && kill "$xvfb_pid" 2>/dev/null || true
    [[ -n "${dbus_pid:-}" ]] && kill "$dbus_pid" 2>/dev/null || true
    rm -rf "$demo"
}
trap cleanup EXIT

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
    dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/bus" &
    dbus_pid=$!
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
    for _ in $(seq 50); do [[ -S "$XDG_RUNTIME_DIR/bus" ]] && break; sleep 0.1; done
fi

# A copy of the program without a settings file: the demo starts as a first run, with the
# first-run message and the settings dialog, whose defaults name COM1, the simulator's port.
# Adapters plugged into this machine are numbered into the demo's own ports folder only.
cp build/bin/orbel-controler "$demo/"

build/bin/tvsim --port 1 --log "$demo/tvsim.log" &
tvsim_pid=$!
for _ in $(seq 50); do [[ -e "$XDG_CONFIG_HOME/orbel-controler/ports/com1" ]] && break; sleep 0.1; done

# Without a display (a server, CI), show the window on a virtual one and save a screenshot.
if [[ -z "${DISPLAY:-}" ]]; then
    Xvfb :77 -screen 0 1024x768x24 -nolisten tcp &
    xvfb_pid=$!
    export DISPLAY=:77
    sleep 1
fi

echo "tvsim log: $demo/tvsim.log (frames the controller sends)"
echo "Script it from another terminal, for example:"
echo "  DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS' $PWD/build/bin/orbel-controler --status"
"$demo/orbel-controler"
echo "Frames received by tvsim:"
cat "$demo/tvsim.log" || true
