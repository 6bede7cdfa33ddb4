#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh built, with Debian's own checkers: lintian,
# desktop-file-validate, appstreamcli, man; then its contents list, its control fields, and the
# program taken out of it (never installed) answering --version, and the owner and mode of every
# file and folder in it. Ends on one PASS or FAIL line.
set -uo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project(orbel-controler VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
deb=orbel-controler_${version}_$(dpkg --print-architecture).deb
failures=()
fail() {
    failures+=("$1")
    echo "package check: $1" >&2
}
if [[ ! -f $deb ]]; then
    echo "package check: FAIL: no $deb (scripts/package.sh builds it)"
    exit 1
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp/root"
id=org.orbel.Controler

# A warning that has to stay is overridden in the package (usr/share/lintian/overrides), with its
# reason; today none does.
lintian --fail-on error,warning --tag-display-limit 0 "$deb" || fail "lintian"
desktop-file-validate "$tmp/root/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$tmp/root/usr/share/metainfo/$id.metainfo.xml" \
    >"$tmp/appstream" 2>&1 || { cat "$tmp/appstream"; fail "appstreamcli validate"; }

man_warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    man --warnings -E UTF-8 -l "$tmp/root/usr/share/man/man1/orbel-controler.1.gz" 2>&1 >/dev/null)
[[ -z $man_warnings ]] || { echo "$man_warnings"; fail "the man page renders with warnings"; }

# Exactly these files, nothing more and nothing less.
expected=$(sort <<LIST
./usr/bin/orbel-controler
./usr/share/applications/$id.desktop
./usr/share/doc/orbel-controler/changelog.gz
./usr/share/doc/orbel-controler/copyright
./usr/share/icons/hicolor/16x16/apps/$id.png
./usr/share/icons/hicolor/22x22/apps/$id.png
./usr/share/icons/hicolor/24x24/apps/$id.png
./usr/share/icons/hicolor/32x32/apps/$id.png
./usr/share/icons/hicolor/48x48/apps/$id.png
./usr/share/icons/hicolor/64x64/apps/$id.png
./usr/share/icons/hicolor/scalable/apps/$id.svg
./usr/share/man/man1/orbel-controler.1.gz
./usr/share/metainfo/$id.metainfo.xml
LIST
)
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
diff <(echo "$expected") <(echo "$actual") || fail "contents differ from the list (< expected, > in the package)"

# Owned by root, nobody else may write: folders 0755, the program 0755, every other file 0644.
modes=$(dpkg-deb -c "$deb" | awk '
    $2 != "root/root" { print "owner " $2 ": " $6 }
    $1 ~ /^d/ && $1 != "drwxr-xr-x" { print "folder " $1 ": " $6 }
    $1 ~ /^-/ && $6 == "./usr/bin/orbel-controler" && $1 != "-rwxr-xr-x" { print "program " $1 ": " $6 }
    $1 ~ /^-/ && $6 != "./usr/bin/orbel-controler" && $1 != "-rw-r--r--" { print "file " $1 ": " $6 }
    $1 !~ /^[-d]/ { print "not a file or folder " $1 ": " $6 }')
[[ -z $modes ]] || { echo "$modes"; fail "owners or modes differ"; }

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)', not $version"
[[ $(field Depends) == *libqt6widgets6* ]] || fail "Depends '$(field Depends)' lacks Qt's widgets"
[[ $(field Recommends) == "fonts-ipafont-gothic, dbus-user-session" ]] ||
    fail "Recommends is '$(field Recommends)'"

answer=$(env -i PATH=/usr/bin:/bin "$tmp/root/usr/bin/orbel-controler" --version 2>&1)
[[ $answer == "ORBEL Controler $version" ]] || fail "the packaged program's --version said '$answer'"

if [[ ${#failures[@]} -eq 0 ]]; then
    echo "package check: PASS: $deb (lintian, desktop entry, metainfo, man page, contents, modes, control, --version)"
else
    echo "package check: FAIL: $deb: $(IFS=';'; echo "${failures[*]}")"
    exit 1
fi
