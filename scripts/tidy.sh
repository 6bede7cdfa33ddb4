#!/usr/bin/env bash
# The static checks: clang-tidy (.clang-tidy, with tests/.clang-tidy for the tests) and clazy (the
# checks below) over every source the dev build compiles. Fails on any finding. Installs what is
# missing first (scripts/setup.sh tidy).
#
#   scripts/tidy.sh [FILE.cpp...]
#
# Not part of scripts/test.sh: over the whole tree it takes minutes (about 3 with 8 processors).
# ORBEL_TIDY_JOBS: files at once (default: the processors this process may use).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh tidy
# The dev build's own commands; built first, so that moc's output exists.
cmake --preset dev -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build --preset dev >/dev/null

jobs=${ORBEL_TIDY_JOBS:-$(nproc)}
db=build/static-checks
mkdir -p "$db"
# clang cannot read the precompiled headers that g++ made: the commands without them, which also
# shows a source that leans on them for an include of its own. The files asked for (all: every
# source of ours) that the build compiles; the benchmarks are not in the dev build.
mapfile -t files < <(python3 - "$db" "$@" <<'PY'
import json, os, re, sys
db, asked = sys.argv[1], sys.argv[2:]
entries = json.load(open("build/compile_commands.json"))
ours = []
for e in entries:
    e["command"] = re.sub(r" -include \S+cmake_pch\.hxx| -Winvalid-pch", "", e["command"])
    if "cmake_pch" not in e["file"] and "/build/" not in e["file"]:
        ours.append(e["file"])
json.dump(entries, open(os.path.join(db, "compile_commands.json"), "w"), indent=1)
wanted = {os.path.realpath(f) for f in asked}
print("\n".join(sorted({f for f in ours if not wanted or os.path.realpath(f) in wanted})))
PY
)
[[ ${#files[@]} -gt 0 ]] || { echo "tidy.sh: none of those files is in the dev build" >&2; exit 2; }

log=$(mktemp)
trap 'rm -f "$log"' EXIT
found=false
# Our headers only: not moc's output, not Qt's.
headers='/(app|panel|exchange|link|settings|common|tools/tvsim|bench|tests/[a-z]+)/[A-Za-z0-9_]+\.h$'

# run-clang-tidy takes regular expressions: each file's whole path, escaped.
patterns=()
for f in "${files[@]}"; do
    patterns+=("^$(sed 's/[.+]/\\&/g' <<<"$f")\$")
done
run-clang-tidy -quiet -p "$db" -j "$jobs" "${patterns[@]}" >"$log" 2>&1 || true
if sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '(warning|error): ' | sort -u | grep .; then
    echo "clang-tidy: the findings above" >&2
    found=true
else
    echo "clang-tidy: clean (${#files[@]} files)"
fi

# clazy: Qt's own pitfalls, levels 0 and 1, without those that only restate how this code is
# written:
#  non-pod-global-static: the constant texts and tables at namespace scope, none of which depends
#    on another's order of construction;
#  connect-3arg-lambda, lambda-in-connect: the lambdas connected without a context capture values
#    or QPointer guards, and those capturing locals have a local event loop as their context,
#    which drops the connection with it;
#  qproperty-without-notify: the bus's properties, announced by PropertiesChanged by hand
#    (PublishedProperties).
# The tests, besides: use-static-qregularexpression (a pattern made for each case).
checks=level1,no-non-pod-global-static,no-connect-3arg-lambda,no-lambda-in-connect
checks+=,no-qproperty-without-notify
clazy() { # CHECKS FILE...
    local c=$1
    shift
    printf '%s\n' "$@" | xargs -r -P "$jobs" -n 4 \
        clazy-standalone -p "$db" -checks="$c" -header-filter="$headers" >>"$log" 2>&1 || true
}
: >"$log"
mapfile -t tests < <(printf '%s\n' "${files[@]}" | grep '/tests/' || true)
mapfile -t rest < <(printf '%s\n' "${files[@]}" | grep -v '/tests/' || true)
[[ ${#rest[@]} -eq 0 ]] || clazy "$checks" "${rest[@]}"
[[ ${#tests[@]} -eq 0 ]] || clazy "$checks,no-use-static-qregularexpression" "${tests[@]}"
if grep -E '(warning|error): ' "$log" | sort -u | grep .; then
    echo "clazy: the findings above" >&2
    found=true
else
    echo "clazy: clean (${#files[@]} files)"
fi

! $found
