#!/usr/bin/env bash
# Checks the board tool as a package installed it on this system, as root:
# its postinst gave /usr/bin/pinpulse CAP_SYS_NICE in the permitted set and
# nothing else, and on a machine that is not a Raspberry Pi the tool
# refuses in one line on standard error and exits 1, touching nothing
# (strace: no file opened for writing or created, removed, renamed or
# changed; no write but that line's). On a Raspberry Pi it is skipped (exit
# 77): its pins are not the test's to change; and so it is on an
# architecture that no Raspberry Pi runs, where the distribution builds no
# board tool (the source package's autopkgtest installs all it built).
#   check-board-tool.sh
set -euo pipefail
test_name=board_tool
. "$(dirname "$0")/../support/skip_and_fail.sh"
tool=/usr/bin/pinpulse

if [ ! -e "$tool" ]; then
    case $(dpkg --print-architecture) in
    arm64 | armel | armhf) fail "no $tool" ;;
    *) skip "no board tool on $(dpkg --print-architecture): pinpulse is built for arm64, armel and armhf" ;;
    esac
fi
[ "$(id -u)" = 0 ] || fail "needs root, as the package's postinst ran"
capability=$(getcap "$tool")
[ "$capability" = "$tool cap_sys_nice=p" ] || fail "getcap $tool: '$capability', want cap_sys_nice=p"
echo "ok: getcap $tool: $capability"

for compatible in /proc/device-tree/compatible /sys/firmware/devicetree/base/compatible; do
    if [ -r "$compatible" ] && grep -q '^raspberrypi,' <<<"$(tr '\0' '\n' <"$compatible")"; then
        skip "this machine is a Raspberry Pi ($compatible): its pins are not this test's to change"
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
(cd "$work" && exec strace -f -qq -o "$work/trace" -e trace=%file,%desc -e signal=none \
    "$tool" --pin 7 --mode 1 --value 1 2>"$work/err" >"$work/out") || status=$?
[ "$status" = 1 ] || fail "$tool --pin 7 --mode 1 --value 1 exited with $status, want 1: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "$tool printed on standard output: $(cat "$work/out")"
[ "$(wc -l <"$work/err")" = 1 ] && [[ $(cat "$work/err") == "pinpulse: "* ]] ||
    fail "$tool printed, on standard error: $(cat "$work/err")"
echo "ok: exit 1, one line: $(cat "$work/err")"

# What the run asked of the kernel that could change a file.
changes=$(grep -E 'O_(WRONLY|RDWR|CREAT|TRUNC)|^[0-9]+ +(creat|unlink|rename|mkdir|rmdir|link|symlink|chmod|fchmod|chown|fchown|lchown|truncate|ftruncate|mknod|utime|setxattr|removexattr|fsetxattr|fremovexattr)' \
    "$work/trace" || true)
[ -z "$changes" ] || fail "$tool changed files: $changes"
writes=$(grep -E '^[0-9]+ +(p?write|writev|pwritev|sendfile|copy_file_range|splice)' "$work/trace" || true)
[ "$(wc -l <<<"$writes")" = 1 ] && [[ $writes =~ ^[0-9]+\ +write\(2, ]] ||
    fail "$tool wrote other than its one line to standard error: $writes"
echo "ok: touched nothing ($(wc -l <"$work/trace") calls traced): one write, to standard error"
