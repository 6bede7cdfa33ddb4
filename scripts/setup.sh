#!/usr/bin/env bash
# Installs the Debian packages that a command needs, and only those that are missing. As root it
# installs them; as anyone else it names them and stops.
#
#   scripts/setup.sh [GROUP...]    GROUP: build test fuzz bench package tidy (none: all of them
#                                  but tidy)
#
# build: the program itself; test: the dev build's tests and the demo (GoogleTest, the font the
# panel is drawn with, Xvfb and the tools the tests drive it with, a secret store, and the real
# serial servers ser2net, sredird, pyserial's RFC 2217 server); fuzz: the newest clang the
# system has and its matching runtime (libFuzzer); bench: Google Benchmark, xcb and time(1) (a
# child's peak memory); package: Debian's packaging tools and checkers; tidy: clang-tidy and
# clazy for scripts/tidy.sh, which no test needs.
set -euo pipefail

declare -A groups=(
    [build]="cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev qtkeychain-qt6-dev libsecret-1-0 qt6-translations-l10n"
    [test]="fonts-ipafont-gothic libgtest-dev xvfb xdotool x11-utils openbox trayer dbus playerctl libglib2.0-bin imagemagick ser2net socat sredird python3-serial qt6ct gnome-keyring at-spi2-core python3-pyatspi"
    [fuzz]=""
    [bench]="libbenchmark-dev libxcb1-dev time"
    [package]="dpkg-dev file scdoc lintian desktop-file-utils appstream man-db"
    [tidy]="clang-tidy clazy"
)
# A group that builds the tests needs their packages too.
declare -A needs=([build]="" [test]="build" [fuzz]="build" [bench]="build test" [package]="build" [tidy]="build")

wanted=("$@")
[[ ${#wanted[@]} -gt 0 ]] || wanted=(build test fuzz bench package)

# The newest clang installed (clang++-NN), or none.
newest_clang() {
    compgen -G '/usr/bin/clang++-[0-9]*' | sed 's/.*-//' | sort -n | tail -1 || true
}

packages=()
fuzz=false
for g in "${wanted[@]}"; do
    [[ -v "groups[$g]" ]] || { echo "setup.sh: no group '$g' (build test fuzz bench package tidy)" >&2; exit 2; }
    [[ $g == fuzz ]] && fuzz=true
    for n in ${needs[$g]} "$g"; do
        read -ra more <<<"${groups[$n]}"
        packages+=("${more[@]}")
    done
done
if $fuzz; then
    # libFuzzer ships with the compiler's runtime, one package per clang version.
    version=$(newest_clang)
    if [[ -n $version ]]; then
        packages+=("clang-$version" "libclang-rt-$version-dev")
    else
        packages+=(clang)
    fi
fi

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if [[ ${#missing[@]} -eq 0 ]]; then
    exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
    echo "These Debian packages are missing; install them as root and run again:" >&2
    echo "  apt-get install ${missing[*]}" >&2
    if $fuzz && [[ -z $(newest_clang) ]]; then
        echo "  and then libclang-rt-NN-dev for the clang-NN that clang brings" >&2
    fi
    exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
if $fuzz && ! dpkg-query -W -f='${Status}' "libclang-rt-$(newest_clang)-dev" 2>/dev/null | grep -q 'ok installed'; then
    apt-get install -y -qq --no-install-recommends "libclang-rt-$(newest_clang)-dev"
fi
