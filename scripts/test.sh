#!/usr/bin/env bash
# Builds everything and runs every test: the unit and widget tests and the tests that drive the
# built program under Xvfb; before them, each fuzzer for a few seconds from its seeds (clang,
# AddressSanitizer with UndefinedBehaviorSanitizer), and the tests without the Xvfb ones under
# AddressSanitizer with UndefinedBehaviorSanitizer, and under ThreadSanitizer; the Debian package
# and its checks. Installs what is missing first. This is what CI runs.
#
#   scripts/test.sh [--quick]
#
# --quick: the dev build and its tests only, for the inner loop.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=false
[[ "${1:-}" == --quick ]] && quick=true
# The full run also builds the benchmarks (not run), so that a change that breaks them shows.
dev_configure=(-DORBEL_BENCHMARKS=ON)

run_preset() {
    local preset=$1
    shift
    echo "== $preset build"
    cmake --preset "$preset" "$@" >/dev/null
    cmake --build --preset "$preset"
}

if $quick; then
    scripts/setup.sh test
    dev_configure=()
else
    scripts/setup.sh build test fuzz bench package

    run_preset fuzz
    ctest --preset fuzz -j2

    # The sanitizer presets leave out by themselves what they cannot run (see their descriptions):
    # the Xvfb tests, and under the thread sanitizer the bus tests.
    run_preset asan
    ctest --preset asan

    run_preset tsan
    ctest --preset tsan

    # The Debian package from a clean build, through Debian's checkers.
    scripts/package.sh
    scripts/check-package.sh
fi

# The plain build last, so that its summary closes the output. A test that skipped for a missing
# tool says so in its own output, which ctest keeps to its log: repeat those lines here, loudly.
run_preset dev "${dev_configure[@]}"
status=0
ctest --preset dev || status=$?
if grep -h '^SKIPPED: ' build/Testing/Temporary/LastTest*.log 2>/dev/null | sort -u | grep .; then
    echo "== some tests were SKIPPED for a missing tool (above)"
fi
exit "$status"
