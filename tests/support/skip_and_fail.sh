# What the test scripts that ctest runs share. Sourced, after the script
# has set test_name to its ctest name.

# The end of a test that this machine cannot run: the reason on standard
# output and, for ctest's summary, in $PINPULSE_SKIP_REASONS/<test name>;
# exit 77, which ctest counts as skipped. Where skip_is_failure names the
# setting that asks for every test to run (CI's), the skip fails instead.
skip() {
    echo "skipped: $*"
    if [ -n "${PINPULSE_SKIP_REASONS:-}" ]; then
        mkdir -p "$PINPULSE_SKIP_REASONS"
        echo "$test_name skipped: $*" >"$PINPULSE_SKIP_REASONS/$test_name"
    fi
    if [ -n "${skip_is_failure:-}" ]; then
        echo "$skip_is_failure: a skip is a failure"
        exit 1
    fi
    exit 77
}

fail() {
    echo "FAIL: $*"
    exit 1
}
