#!/usr/bin/env bash
# Installs the package that debian_package built into a scratch root with
# dpkg, its postinst run on this machine (chrootless), and checks the file
# capability it gives: CAP_SYS_NICE, permitted only, on the board tool and
# nothing else, whether libcap2-bin (setcap's package, a dependency) comes
# before or after it, as dpkg sets the package up only once its dependency
# is; the install going on, with one line saying what was skipped, where
# setcap is missing; and the administrator's opt-out, a
# dpkg-statoverride entry, that takes the capability away at once and keeps
# it away through an upgrade.
#   check-postinst.sh BUILD_DIR ARCHITECTURE
# Exit 77 (skipped) without root or a file system that holds capabilities;
# the reason also goes to $PINPULSE_SKIP_REASONS/debian_package_postinst.
set -euo pipefail
build=$(cd "$1" && pwd) arch=$2
test_name=debian_package_postinst
. "$(dirname "$0")/../support/skip_and_fail.sh"

[ "$(id -u)" = 0 ] || skip "needs root, to set file capabilities"
for tool in dpkg dpkg-statoverride setcap getcap; do
    command -v "$tool" >/dev/null || skip "$tool not found"
done
deb=$(echo "$build"/package/pinpulse_*_"$arch".deb)
[ -f "$deb" ] || fail "no package $deb: debian_package builds it"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/probe"
setcap cap_sys_nice=p "$work/probe" 2>/dev/null || skip "the file system of $work holds no file capabilities"
# setcap lives in /usr/sbin: without it in PATH there is none.
no_setcap_path=/usr/bin:/bin
! PATH=$no_setcap_path command -v setcap >/dev/null || skip "setcap is in $no_setcap_path too"

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"

# libcap2-bin in the scratch root's database: a stand-in, as the postinst
# runs on this machine and takes this machine's setcap.
mkdir -p "$work/libcap2-bin/DEBIAN"
printf '%s\n' "Package: libcap2-bin" "Version: 1:99" "Architecture: all" "Multi-Arch: foreign" \
    "Maintainer: pinpulse tests <tests@pinpulse.invalid>" "Description: stand-in for setcap's package" \
    >"$work/libcap2-bin/DEBIAN/control"
dpkg-deb --root-owner-group --build "$work/libcap2-bin" "$work/libcap2-bin.deb" >/dev/null

# Runs dpkg in the scratch root, as the install's steps.
in_root() {
    dpkg --root="$root" --force-script-chrootless --force-architecture --force-bad-path "$@"
}
# Installs (again: an upgrade) and prints what the postinst printed.
install_package() {
    local log=$work/dpkg.log
    "$@" dpkg --root="$root" --force-script-chrootless --force-architecture --force-bad-path \
        -i "$deb" >"$log" 2>&1 || { cat "$log"; fail "dpkg -i exited with $?"; }
    sed -n '/^Setting up pinpulse/,$p' "$log" | grep '^pinpulse: ' || true
}
capabilities() {
    echo "pinpulse: $(getcap "$root/usr/bin/pinpulse" | awk '{ print $2 }')"
    echo "pinpulse-sim: $(getcap "$root/usr/bin/pinpulse-sim" | awk '{ print $2 }')"
}
expect() { # WHAT PRINTED CAPABILITY
    [ "$2" = "$3" ] || fail "$1: the postinst printed '$2', want '$3'"
    got=$(capabilities)
    [ "$got" = "$4" ] || fail "$1: $(tr '\n' ' ' <<<"$got"), want: $(tr '\n' ' ' <<<"$4")"
    echo "ok: $1"
}
given="pinpulse: cap_sys_nice=p
pinpulse-sim: "
none="pinpulse: 
pinpulse-sim: "
skipped="pinpulse: /usr/bin/pinpulse not given CAP_SYS_NICE"
root_only="only root's pulses get real-time priority"

# pinpulse first: dpkg unpacks it and leaves it unconfigured, then sets it
# up when libcap2-bin is there.
! in_root -i "$deb" >"$work/dpkg.log" 2>&1 || fail "dpkg -i set pinpulse up without libcap2-bin"
grep -qE '^ pinpulse(:[a-z0-9]+)? depends on libcap2-bin' "$work/dpkg.log" || { cat "$work/dpkg.log"; fail "dpkg -i without libcap2-bin"; }
expect "unpacked before libcap2-bin" "" "" "$none"
in_root -i "$work/libcap2-bin.deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "libcap2-bin"; }
in_root --configure -a >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --configure -a"; }
expect "set up after libcap2-bin came" "$(grep '^pinpulse: ' "$work/dpkg.log" || true)" "" "$given"
in_root --purge pinpulse >/dev/null
# libcap2-bin first.
expect "install" "$(install_package)" "" "$given"
expect "upgrade without setcap" "$(install_package env PATH=$no_setcap_path)" \
    "$skipped (setcap not found: package libcap2-bin): $root_only" "$none"
expect "upgrade" "$(install_package)" "" "$given"
dpkg-statoverride --root="$root" --update --add root root 0755 /usr/bin/pinpulse
expect "stat override added" "" "" "$none"
expect "upgrade with the stat override" "$(install_package)" \
    "$skipped (it has a dpkg-statoverride entry): $root_only" "$none"
dpkg-statoverride --root="$root" --remove /usr/bin/pinpulse
expect "upgrade, the stat override removed" "$(install_package)" "" "$given"
