#!/usr/bin/env bash
# ctest reports a GoogleTest test as skipped only when it skipped: the
# probe's tests, registered as the suite's are (gtest_tests.cmake), run
# through ctest itself, and each must get its verdict. The fault: a skip
# read from the output (gtest_discover_tests' "[  SKIPPED ]" pattern), which
# reported a failing test that printed that line as skipped.
#   check-skip-sign.sh CTEST PROBE_TESTS_FILE
set -uo pipefail
test_name=skip_sign
# shellcheck source=tests/support/skip_and_fail.sh
. "$(dirname "$0")/skip_and_fail.sh"
ctest=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
echo "include([==[$2]==])" >"$dir/CTestTestfile.cmake"
# The probe's skips leave their reasons here, not in the suite's summary.
output=$(cd "$dir" && PINPULSE_SKIP_REASONS=$dir/skipped "$ctest" 2>&1)
echo "$output"
failures=0

# verdict TEST WANT: WANT is how ctest's progress line ends its name
# (Passed, ***Failed, ***Skipped, ignoring the padding).
verdict() {
    local got
    got=$(grep -F " $1 " <<<"$output" | sed -n 's/.*Test *#[0-9]*: [^ ]* [. ]*\**\([A-Za-z]*\).*/\1/p')
    if [ "$got" != "$2" ]; then
        echo "FAIL: $1: ctest says '$got', want '$2'"
        failures=$((failures + 1))
    fi
}

verdict Planted.PrintsTheSkipLineThenFails Failed
verdict Planted.FailsThenSkips Failed
verdict Planted.ExitsWithTheSkipStatus Failed
verdict Planted.PrintsTheSkipLineAndPasses Passed
verdict Table/Probe.Skips/short Skipped
[ "$failures" -eq 0 ] || fail "$failures of ctest's verdicts wrong"
