#!/usr/bin/env bash
# Builds the Debian package orbel-controler_<version>_<architecture>.deb into this folder, from a
# clean build of its own in build-package/ with Debian's compiler flags (hardening included).
# Installs what is missing first. Install the package with: apt install ./orbel-controler_…deb
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh build package

# The staging folders take their modes from the umask, and the package keeps them: a builder's
# umask of 002 would give group-writable folders on every machine that installs it.
umask 022

build=build-package
rm -rf "$build"

# The same bytes from the same commit: the man page's date and gzip's come from here.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

echo "== package build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBEL_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && cpack -G DEB >/dev/null)

deb=$(basename "$(ls "$build"/*.deb)")
mv "$build/$deb" .
echo "Built $PWD/$deb"
