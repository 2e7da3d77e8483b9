#!/usr/bin/env bash
# Checks pinpulse as it is installed under ROOT: the system itself ("/", as
# the source package's autopkgtest runs it) or a package unpacked into a
# directory. The man page renders without warnings under each installed
# program's name, and pinpulse-sim answers --help and gives a traced pulse,
# run under RUNNER (qemu-user) when one is given.
#   check-installed.sh ROOT [RUNNER...]
set -euo pipefail
root=${1%/}
shift
runner=("$@")
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each installed program's page renders, from any directory: both, where
# one package holds both programs; pinpulse-sim's alone, where the
# distribution's packages hold no board tool (on every architecture that no
# Raspberry Pi runs).
[ -e "$root/usr/bin/pinpulse-sim" ] || fail "no $root/usr/bin/pinpulse-sim"
for page in pinpulse pinpulse-sim; do
    [ -e "$root/usr/bin/$page" ] || continue
    path=$root/usr/share/man/man1/$page.1.gz
    warnings=$(zcat "$path" | groff -ww -z -man 2>&1)
    [ -z "$warnings" ] || fail "groff warns on $page's man page: $warnings"
    rendered=$(cd "$work" && MANWIDTH=80 man -l "$path" 2>"$work/man.err")
    [ ! -s "$work/man.err" ] || fail "man -l warns on $page's man page: $(cat "$work/man.err")"
    grep -q '^NAME' <<<"$rendered" || fail "man -l $page.1.gz renders no NAME section"
done

sim=$root/usr/bin/pinpulse-sim
help=$(PINPULSE_SIM_TRACE=/dev/null "${runner[@]}" "$sim" --help)
[ "$(head -n 1 <<<"$help")" = "Parameter: " ] || fail "$sim --help printed: $help"

trace=$work/trace
PINPULSE_SIM_TRACE=$trace "${runner[@]}" "$sim" --pin 7 --mode 2 --delay 500 ||
    fail "$sim --pin 7 --mode 2 --delay 500 exited with $?"
calls=$(awk '{ $2 = ""; print }' "$trace")
[ "$calls" = "pinsim  wiringPiSetup 0
pinsim  pinMode 7 1
pinsim  digitalWrite 7 1
pinsim  delayMicroseconds 500
pinsim  digitalWrite 7 0" ] || fail "$sim traced: $(cat "$trace")"
width=$(awk '$3 == "digitalWrite" { t[++n] = $2 } END { print t[2] - t[1] }' "$trace")
[ "$width" -ge 500000 ] || fail "a 500 us pulse of $sim lasted $width ns"
echo "traced pulse of $sim: 500 us asked, $((width / 1000)) us traced${runner:+ under ${runner[*]}}"
