#!/usr/bin/env bash
# Builds everything and runs every test: the unit and widget tests and the tests that drive the
# built program under Xvfb; before them, each fuzzer for a few seconds from its seeds (clang,
# AddressSanitizer with UndefinedBehaviorSanitizer), and the tests without the Xvfb ones under
# AddressSanitizer with UndefinedBehaviorSanitizer, and under ThreadSanitizer; the Debian package
# and its checks. Installs what is missing first. This is what CI runs. Each stage prints the
# seconds it took.
#
#   scripts/test.sh [--quick [LABEL]]
#
# --quick: the inner loop. The dev build, incrementally, and its tests that need neither Xvfb nor
# a session bus (labels gui and dbus left out); with LABEL, that label's tests instead, all of
# them (a folder's name: one unit's tests).
#
# Tests run in parallel: ORBEL_TEST_JOBS at once (default: three times the processors this process
# may use, since most tests spend their time waiting for a line or a window, not computing; on two
# processors the dev tests took 151 s two at a time, 80 s four and 58 s six).
set -euo pipefail
cd "$(dirname "$0")/.."

quick=false
label=""
if [[ "${1:-}" == --quick ]]; then
    quick=true
    label=${2:-}
elif [[ $# -gt 0 ]]; then
    echo "usage: scripts/test.sh [--quick [LABEL]]" >&2
    exit 2
fi

cpus=$(nproc)
jobs=${ORBEL_TEST_JOBS:-$((3 * cpus))}

# stage NAME COMMAND...: runs COMMAND and says how long it took, failed or not.
stage() {
    local name=$1 start=$SECONDS rc=0
    shift
    echo "== $name"
    "$@" || rc=$?
    if ((rc)); then
        echo "== $name: $((SECONDS - start)) s, failed ($rc)"
    else
        echo "== $name: $((SECONDS - start)) s"
    fi
    timings+=("$(printf '%6d s  %s' $((SECONDS - start)) "$name")")
    return "$rc"
}
timings=()
summary() {
    [[ ${#timings[@]} -gt 0 ]] || return 0
    echo "== time per stage ($cpus processors, $jobs tests at once):"
    printf '%s\n' "${timings[@]}"
    echo "$(printf '%6d s' "$SECONDS")  in all"
}
trap summary EXIT

build_preset() {
    local preset=$1
    shift
    cmake --preset "$preset" "$@" >/dev/null
    cmake --build --preset "$preset"
}

if $quick; then
    scripts/setup.sh build test
    # The benchmarks stay out of the inner loop, even in a tree the full run configured.
    stage "dev build" build_preset dev -DORBEL_BENCHMARKS=OFF
    if [[ -n $label ]]; then
        stage "dev tests ($label)" ctest --preset dev -L "$label" -j "$jobs"
    else
        stage "quick tests" ctest --preset quick -j "$jobs"
    fi
    exit
fi

scripts/setup.sh build test fuzz bench package

# Fuzzers compute all the time: one per processor.
stage "fuzz build" build_preset fuzz
stage "fuzz run" ctest --preset fuzz -j "$cpus"

# The sanitizer presets leave out by themselves what they cannot run (see their descriptions):
# the Xvfb tests, and under the thread sanitizer the bus tests.
stage "asan build" build_preset asan
stage "asan tests" ctest --preset asan -j "$jobs"

stage "tsan build" build_preset tsan
stage "tsan tests" ctest --preset tsan -j "$jobs"

# The Debian package from a clean build of its own: Debian's compiler flags (hardening) are not
# the dev build's, so no tree here can stand in for it.
stage "package" scripts/package.sh
stage "package checks" scripts/check-package.sh

# The plain build last, so that its summary closes the output; it also builds the benchmarks (not
# run), so that a change that breaks them shows. A test that skipped for a missing tool says so
# in its own output, which ctest keeps to its log: repeat those lines here, loudly.
stage "dev build" build_preset dev -DORBEL_BENCHMARKS=ON
status=0
stage "dev tests" ctest --preset dev -j "$jobs" || status=$?
if grep -h '^SKIPPED: ' build/Testing/Temporary/LastTest*.log 2>/dev/null | sort -u | grep .; then
    echo "== some tests were SKIPPED for a missing tool (above)"
fi
exit "$status"
