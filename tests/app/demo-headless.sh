#!/usr/bin/env bash
# scripts/demo.sh on a machine without a display: the tour ends by itself with 0, shows each key's
# exchanges as --monitor prints them, and leaves the screenshots in the folder it names.
# Usage: demo-headless.sh BINDIR (holding the built orbel-controler and tvsim)
set -uo pipefail

for tool in dbus-daemon Xvfb xdotool import; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed" >&2; exit 77; }
done

here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/orbel-demo-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAIL: $*" >&2
    echo "--- the demo printed:" >&2
    cat "$scratch/out" >&2
    exit 1
}

mkdir -m 700 "$scratch/run"
# As on a server: no display, no session bus; the demo's folders go to the scratch folder.
env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u QT_QPA_PLATFORM \
    XDG_RUNTIME_DIR="$scratch/run" TMPDIR="$scratch" \
    timeout 120 "$here/../../scripts/demo.sh" --no-build "$1" >"$scratch/out" 2>"$scratch/err"
rc=$?
[[ $rc -eq 0 ]] || fail "exit code $rc; stderr: $(cat "$scratch/err")"

# Each key's exchanges, in order, as --monitor prints them.
time='[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}'
expected=(
    "POWR 0  reply \"OK\\\\r\"  OK" # the power key, off
    "POWR 1  reply \"OK\\\\r\"  OK" # and on again
    "IAVD 1  reply \"OK\\\\r\"  OK"
    "CTBD 041  reply \"OK\\\\r\"  OK"
    "VOLM 0025  reply \"OK\\\\r\"  OK"
)
mapfile -t seen < <(grep -E "^    $time  " "$scratch/out")
next=0
for line in "${seen[@]}"; do
    [[ $next -lt ${#expected[@]} ]] || break
    [[ $line =~ ^\ \ \ \ $time\ \ ${expected[$next]}\ \ [0-9]+\ ms$ ]] && next=$((next + 1))
done
[[ $next -eq ${#expected[@]} ]] || fail "no monitor line for '${expected[$next]}' in its place"

# The screenshots, where the last line says.
shots=$(tail -n 1 "$scratch/out" | grep -oE '/[^ ]*orbel-demo-screenshots\.[A-Za-z0-9]+$') ||
    fail "the last line names no screenshot folder"
for name in panel settings-1-input-names settings-5-port; do
    [[ $(head -c 4 "$shots/$name.png" 2>/dev/null | od -An -c | tr -d ' ') == '211PNG' ]] ||
        fail "no screenshot $shots/$name.png"
done
echo "PASS"
