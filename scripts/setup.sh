#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need, and only those
# that are missing. As root it installs them; as anyone else it names them and stops.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    clang libclang-rt-14-dev
    qt6-base-dev libgl-dev
    fonts-ipafont-gothic
    libgtest-dev libbenchmark-dev
    xvfb xdotool x11-utils openbox trayer
    dbus imagemagick qt6ct
    libxcb1-dev
    dpkg-dev file scdoc lintian desktop-file-utils appstream man-db
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if [[ ${#missing[@]} -eq 0 ]]; then
    exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
    echo "These Debian packages are missing; install them as root and run again:" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
