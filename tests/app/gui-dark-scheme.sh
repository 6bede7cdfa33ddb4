#!/usr/bin/env bash
# The panel on a desktop with a dark colour scheme (qt6ct's "darker", as a dark KDE or GNOME theme
# gives), read off the screen: the text on the areas that the settings colour reads on them
# whatever the scheme (dark on the light defaults, light on a dark colour of the user's), while
# the keys keep the scheme's own dark face.
# Usage (through xvfb-run-test.sh): gui-dark-scheme.sh PATH-OF-orbel-controler PATH-OF-tvsim
set -euo pipefail
source "$GUI_LIB"

scheme=/usr/share/qt6ct/colors/darker.conf
for need in "$scheme:qt6ct" "$(command -v import || echo /none):imagemagick"; do
    [[ -f ${need%:*} ]] || {
        echo "SKIPPED: $(basename "$0" .sh) (missing ${need##*:}; scripts/setup.sh installs it)" >&2
        exit 77
    }
done

gui_sandbox "$1"
tvsim=$2
# The manual panel navy (blue 128), the other two areas as they come.
printf '[COMM]\r\nPORT=1\r\nTIMEOUT=0\r\n[COLOR]\r\nMANUAL=8388608\r\n' >"${PROGRAM}.INI"
mkdir -p "$XDG_CONFIG_HOME/qt6ct"
printf '[Appearance]\ncolor_scheme_path=%s\ncustom_palette=true\nstyle=Fusion\n' "$scheme" \
    >"$XDG_CONFIG_HOME/qt6ct/qt6ct.conf"
export QT_QPA_PLATFORMTHEME=qt6ct
gui_start_session_bus
gui_start_tvsim "$tvsim" 1 "$SANDBOX/tv.log" --volume 20

"$PROGRAM" >"$SANDBOX/program.log" 2>&1 &
program=$!
panel=$(gui_wait_window '^ORBEL Controler$' "$program")
gui_wait_frame "$SANDBOX/tv.log" 'VOLM?   \r'

# expect_readable WHAT X Y WIDTH HEIGHT AREA: the rectangle's background is AREA ("rgb(r,g,b)")
# and its text contrasts with it at least 4.5 to 1 (WCAG's level for body text), once the panel
# has painted it.
expect_readable() {
    local what=$1 area=$6 shown="" i
    for ((i = 0; i < GUI_WAIT * 10; i++)); do
        shown=$(gui_contrast "$panel" "$2" "$3" "$4" "$5")
        read -r ratio behind text <<<"$shown"
        [[ $behind == "$area" ]] && awk -v r="$ratio" 'BEGIN { exit !(r >= 4.5) }' && return 0
        sleep 0.1
    done
    gui_fail "$what: text $text on $behind (contrast $ratio), not readable on $area"
}

# "音量：" on the panel's light blue.
expect_readable '"音量："' 4 281 38 14 'rgb(200,200,255)'
# The volume query's reply in the result area's light red, inside its sunken frame.
expect_readable 'the result area' 8 435 213 42 'rgb(255,200,200)'
# "マニュアルコントロール" on the navy of the settings.
expect_readable 'the manual panel caption' 6 308 217 14 'rgb(0,0,128)'

# The mute key keeps the scheme's dark face and light caption.
read -r ratio face caption <<<"$(gui_contrast "$panel" 64 279 38 18)"
awk -v c="$face" 'BEGIN { gsub(/[^0-9,]/, "", c); split(c, v, ","); exit !(v[1] < 96 && v[2] < 96 && v[3] < 96) }' ||
    gui_fail "the mute key's face is $face, not the dark scheme's"
awk -v r="$ratio" 'BEGIN { exit !(r >= 4.5) }' || gui_fail "the mute key's caption $caption on $face"

gui_exit_by_key "$panel" "$program"
echo "PASS"
