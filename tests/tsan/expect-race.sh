#!/usr/bin/env bash
# Runs the deliberate race with the repository's suppressions and passes only when
# ThreadSanitizer reports it, naming both functions of ours that take part.
# Usage: expect-race.sh PATH-OF-tst_race_visible PATH-OF-tsan.supp
set -uo pipefail

# The preset's options, with the suppressions under test named explicitly, so that the run proves
# what that file lets through even when the test runs outside the preset.
export TSAN_OPTIONS="${TSAN_OPTIONS:-} suppressions=$2 halt_on_error=1"
report=$("$1" 2>&1 >/dev/null)
status=$?
printf '%s\n' "$report"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
[ "$status" -ne 0 ] || fail "the deliberate race ran to the end unreported"
grep -q 'WARNING: ThreadSanitizer: data race' <<<"$report" || fail "no data race reported"
for name in RaceProbe::ReadCountInHandler WriteCountAfterNotifying; do
    grep -q "$name" <<<"$report" || fail "the report does not name $name"
done
echo "PASS: the deliberate race is reported"
