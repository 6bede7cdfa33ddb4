#!/usr/bin/env bash
# The program as a media player, driven by a real MPRIS client (playerctl) on a private session
# bus, as a desktop's media keys and a phone drive it; no display. The program runs on the
# offscreen platform and talks to tvsim; the program's own --send and --press stand in for the
# panel's keys.
# Usage: mpris-playerctl.sh PATH-OF-orbel-controler PATH-OF-tvsim
set -uo pipefail

for tool in dbus-daemon playerctl gdbus; do
    command -v "$tool" >/dev/null || {
        echo "SKIPPED: mpris-playerctl (missing $tool; scripts/setup.sh installs it)" >&2
        exit 77
    }
done

# shellcheck source=scratch-lib.sh
source "$(dirname "$0")/scratch-lib.sh"
scratch_folder mpris

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

scratch_program "$1"
# Half a second for the first reply byte; channel key 1 of terrestrial digital is "NHK" on 011.
printf '[CAPTION]\r\nCH1D=NHK\r\n[CHNUMBER]\r\nCH1DN=011\r\n[COMM]\r\nPORT=1\r\nTIMEOUT=-5\r\n' \
    >"$program.INI"

wait_for() { # wait_for TEXT FILE
    for _ in $(seq 100); do
        grep -qF -- "$1" "$2" 2>/dev/null && return 0
        sleep 0.1
    done
    fail "'$1' did not appear in $2: $(cat "$2" 2>/dev/null)"
}
# player ARGS...: playerctl for this program only; sets rc, out and err.
player() {
    playerctl -p orbel_controler "$@" >"$scratch/out" 2>"$scratch/err"
    rc=$?
    out=$(cat "$scratch/out")
    err=$(cat "$scratch/err")
}
# player_until TEXT ARGS...: playerctl ARGS until it prints TEXT (a property's change reaches a
# reader through the bus a moment after the command's reply).
player_until() {
    local want=$1
    shift
    for _ in $(seq 100); do
        player "$@"
        [[ $out == "$want" ]] && return 0
        sleep 0.1
    done
    fail "playerctl $* printed '$out' (stderr '$err'), never '$want'"
}
client() {
    env -u DISPLAY -u QT_QPA_PLATFORM "$program" "$@" >/dev/null 2>&1
}
# frames_of LOG CODEPARAM: how many times the frame reached the set.
frames_of() {
    grep -cF -- "-> $2" "$1"
}

dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/bus" \
    --print-address=1 >"$scratch/bus.address" 2>"$scratch/bus.log" &
pids+=($!)
wait_for "unix:" "$scratch/bus.address"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"

"$2" --port 1 --log "$scratch/tv.log" >"$scratch/tvsim.out" 2>&1 &
tv_pid=$!
pids+=("$tv_pid")
wait_for "ready" "$scratch/tv.log"
QT_QPA_PLATFORM=offscreen "$program" >"$scratch/program.log" 2>&1 &
program_pid=$!
pids+=("$program_pid")
wait_for "-> VOLM?   " "$scratch/tv.log"

# Every change announced, as a desktop's media controls take them: one line for each.
playerctl -p orbel_controler --follow status >"$scratch/follow-status" 2>&1 &
pids+=($!)
playerctl -p orbel_controler --follow volume >"$scratch/follow-volume" 2>&1 &
pids+=($!)
playerctl -p orbel_controler --follow metadata --format '{{xesam:title}}|{{xesam:album}}' \
    >"$scratch/follow-metadata" 2>&1 &
pids+=($!)

player -l
[[ $rc -eq 0 && $out == "orbel_controler" ]] || fail "playerctl -l printed '$out' ($err)"
# The set was on at the start-up's query; tvsim's volume is 20 of 60.
player_until "Playing" status
player_until "0.333333" volume
player metadata --format '{{mpris:trackid}}'
# playerctl prints an object path as GLib writes one, in quotes.
[[ $out == "'/org/mpris/MediaPlayer2/TrackList/NoTrack'" ]] || fail "trackid at start: '$out'"

# The media keys: each is the panel's key, one frame on the line.
player next
[[ $rc -eq 0 ]] || fail "playerctl next: $rc ($err)"
[[ $(frames_of "$scratch/tv.log" "CHUP-   ") -eq 1 ]] || fail "next sent no CHUP"
player previous
[[ $rc -eq 0 ]] || fail "playerctl previous: $rc ($err)"
[[ $(frames_of "$scratch/tv.log" "CHDW-   ") -eq 1 ]] || fail "previous sent no CHDW"
player play-pause
[[ $rc -eq 0 ]] || fail "playerctl play-pause: $rc ($err)"
[[ $(frames_of "$scratch/tv.log" "MUTE0   ") -eq 1 ]] || fail "play-pause sent no MUTE"
# Play, pause and stop have nothing to act on: no frame.
before=$(grep -c -- "-> " "$scratch/tv.log")
for nothing in play pause stop; do
    player "$nothing"
    [[ $rc -eq 0 ]] || fail "playerctl $nothing: $rc ($err)"
done
[[ $(grep -c -- "-> " "$scratch/tv.log") -eq $before ]] || fail "play, pause or stop sent a frame"

# The volume as a fraction of 60: 0.5 is 30, sent as the slider sends it.
player volume 0.5
[[ $rc -eq 0 ]] || fail "playerctl volume 0.5: $rc ($err)"
wait_for "-> VOLM0030" "$scratch/tv.log"
player_until "0.500000" volume

# A channel key on the panel: its caption and band become the metadata.
client --press CH1
wait_for "-> CTBD011 " "$scratch/tv.log"
player_until "NHK|地上D" metadata --format '{{xesam:title}}|{{xesam:album}}'
player metadata --format '{{mpris:trackid}}'
[[ $out == "'/org/orbel/Controler/Track/Digital/CH1'" ]] || fail "trackid after CH1: '$out'"
# A step up leaves the channel unknown: no guess is shown.
player next
player_until "'/org/mpris/MediaPlayer2/TrackList/NoTrack'" metadata --format '{{mpris:trackid}}'

# The set switched off: stopped.
client --send POWR 0
client --send POWR '?'
player_until "Stopped" status

wait_for "Stopped" "$scratch/follow-status"
wait_for "0.500000" "$scratch/follow-volume"
wait_for "NHK|地上D" "$scratch/follow-metadata"
mapfile -t statuses <"$scratch/follow-status"
[[ "${statuses[*]}" == "Playing Stopped" ]] || fail "--follow status printed: ${statuses[*]}"
mapfile -t titles <"$scratch/follow-metadata"
[[ ${titles[-1]} == "|" ]] || fail "--follow metadata after next: ${titles[*]}"

# The line lost: every call that would reach the set fails at once with the line's reason.
kill -USR1 "$tv_pid"
wait "$tv_pid" 2>/dev/null
# CanGoNext turns false with the loss.
lost=false
for _ in $(seq 100); do
    [[ $(gdbus call --session -d org.mpris.MediaPlayer2.orbel_controler \
        -o /org/mpris/MediaPlayer2 -m org.freedesktop.DBus.Properties.Get \
        org.mpris.MediaPlayer2.Player CanGoNext 2>/dev/null) == "(<false>,)" ]] && lost=true && break
    sleep 0.1
done
$lost || fail "CanGoNext stayed true on a lost line"
# playerctl reads CanGoNext and CanControl and leaves the player alone.
player next
[[ $rc -ne 0 ]] || fail "playerctl next on a lost line succeeded"
# A client that calls all the same hears why.
mpris_call() { # mpris_call METHOD ARGS...
    gdbus call --session -d org.mpris.MediaPlayer2.orbel_controler -o /org/mpris/MediaPlayer2 \
        -m "$@" >"$scratch/out" 2>"$scratch/err"
    rc=$?
    err=$(cat "$scratch/err")
}
mpris_call org.mpris.MediaPlayer2.Player.Next
[[ $rc -ne 0 && $err == *"Error.Failed: COM1 との接続が切れました."* ]] ||
    fail "Next on a lost line: rc $rc, '$err'"
mpris_call org.freedesktop.DBus.Properties.Set org.mpris.MediaPlayer2.Player Volume '<0.2>'
[[ $rc -ne 0 && $err == *"Error.Failed: COM1 との接続が切れました."* ]] ||
    fail "Volume set on a lost line: rc $rc, '$err'"

kill "$program_pid"
wait "$program_pid" 2>/dev/null
player -l
[[ -z $out ]] || fail "the player is still listed after the program ended: '$out'"
echo "PASS"
