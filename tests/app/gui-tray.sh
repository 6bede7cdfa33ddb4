#!/usr/bin/env bash
# Minimising to the tray as a user meets it, under a window manager and a tray host: the panel's
# window is unmapped and its icon embedded in the tray; the icon's menu reaches the power key; a
# double click on the icon with real input events brings the panel back at the same place, with
# no query sent.
# Usage (through xvfb-run-test.sh, ORBEL_XVFB_WM=openbox):
#   gui-tray.sh PATH-OF-orbel-controler PATH-OF-tvsim
set -euo pipefail
source "$GUI_LIB"

command -v trayer >/dev/null || { echo "SKIP: trayer is not installed" >&2; exit 77; }
gui_sandbox "$1"
tvsim=$2
printf '[COMM]\r\nPORT=1\r\nTIMEOUT=0\r\n' >"${PROGRAM}.INI"

trayer --edge top --align right --widthtype request --height 32 --transparent false \
    >"$SANDBOX/trayer.log" 2>&1 &
"$tvsim" --port 1 --log "$SANDBOX/tv.log" >"$SANDBOX/tvsim.out" 2>&1 &
for ((i = 0; i < GUI_WAIT * 10; i++)); do
    [[ -L "$XDG_CONFIG_HOME/orbel-controler/ports/com1" ]] && break
    sleep 0.1
done
host=$(gui_wait_window '^panel$')

"$PROGRAM" >"$SANDBOX/program.log" 2>&1 &
program=$!
panel=$(gui_wait_window '^ORBEL Controler$' "$program")
for ((i = 0; i < GUI_WAIT * 10; i++)); do
    grep -q -- '<- .*\\r' "$SANDBOX/tv.log" && [[ $(grep -c -- '^.*-> ' "$SANDBOX/tv.log") -ge 2 ]] && break
    sleep 0.1
done
sleep 0.5
place() { xdotool getwindowgeometry "$1" | sed -n 's/.*Position: \([0-9]*,[0-9]*\).*/\1/p'; }
before=$(place "$panel")

xdotool windowminimize "$panel"
for ((i = 0; i < GUI_WAIT * 10; i++)); do
    [[ -z $(gui_find_window '^ORBEL Controler$' "$program") ]] && break
    sleep 0.1
done
[[ -z $(gui_find_window '^ORBEL Controler$' "$program") ]] || gui_fail "the panel is still shown"
xwininfo -id "$panel" | grep -q 'Map State: IsUnMapped' || gui_fail "the panel's window is still mapped"

# The icon: a window of the program's inside the tray host.
icon=""
for ((i = 0; i < GUI_WAIT * 10; i++)); do
    icon=$(xwininfo -children -tree -id "$host" | sed -n 's/^ *\(0x[0-9a-f]*\) "[^"]*": ("orbel-controler".*/\1/p' | head -n1)
    [[ -n "$icon" ]] && break
    sleep 0.1
done
[[ -n "$icon" ]] || gui_fail "no tray icon in the tray host"
read -r x y w h < <(xwininfo -id "$icon" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}')
cx=$((x + w / 2))
cy=$((y + h / 2))

# The menu's power item, by its access key, while the panel is hidden.
frames=$(grep -c -- '-> ' "$SANDBOX/tv.log")
xdotool mousemove "$cx" "$cy" click 3
sleep 0.5
xdotool key p
for ((i = 0; i < GUI_WAIT * 10; i++)); do
    [[ $(grep -c -- '-> ' "$SANDBOX/tv.log") -ge $((frames + 2)) ]] && break
    sleep 0.1
done
tail -n +$((frames + 1)) "$SANDBOX/tv.log" | grep -q -- '-> POWR?   \\r' || gui_fail "the power item sent no query"
tail -n +$((frames + 1)) "$SANDBOX/tv.log" | grep -q -- '-> POWR0   \\r' || gui_fail "the power item did not switch"
[[ -z $(gui_find_window '^ORBEL Controler$' "$program") ]] || gui_fail "the menu showed the panel"

# A single click does nothing; a double click restores.
sleep 1
frames=$(grep -c -- '-> ' "$SANDBOX/tv.log")
xdotool mousemove "$cx" "$cy" click 1
sleep 1
[[ -z $(gui_find_window '^ORBEL Controler$' "$program") ]] || gui_fail "a single click restored the panel"
xdotool mousemove "$cx" "$cy" click --repeat 2 --delay 80 1
restored=$(gui_wait_window '^ORBEL Controler$' "$program")
[[ "$restored" == "$panel" ]] || gui_fail "another window came back"
sleep 0.5
after=$(place "$panel")
[[ "$after" == "$before" ]] || gui_fail "the panel came back at $after, not at $before"
[[ -z $(xwininfo -children -tree -id "$host" | grep '("orbel-controler"' || true) ]] ||
    gui_fail "the tray icon is still shown"
sleep 0.5
[[ $(grep -c -- '-> ' "$SANDBOX/tv.log") -eq $frames ]] || gui_fail "restoring sent a frame"
gui_expect_running "$program" "the program"
echo "PASS"
