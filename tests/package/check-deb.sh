#!/usr/bin/env bash
# Builds the Debian package from a build tree with CPack and checks it as a
# user would meet it: its control fields, its file list, binaries that need
# only the C library it depends on and carry no build paths, a man page that
# renders without warnings, and pinpulse-sim --help run from the unpacked
# tree (under the build's emulator when cross-built).
#   check-deb.sh BUILD_DIR ARCHITECTURE [EMULATOR...]
# Exit 77 (skipped) without dpkg-deb, groff or man.
set -euo pipefail
build=$1 arch=$2
shift 2
emulator=("$@")

for tool in cpack dpkg-deb readelf groff man; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool not found"; exit 77; }
done
fail() { echo "FAIL: $*"; exit 1; }

out=$build/package
rm -rf "$out"
(cd "$build" && cpack -G DEB -B "$out" >"$out.log" 2>&1) || { cat "$out.log"; fail "cpack"; }
debs=("$out"/pinpulse_*_"$arch".deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "no pinpulse_*_$arch.deb in $out"
deb=${debs[0]}
echo "package: $deb"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = pinpulse ] || fail "Package: $(field Package)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture), want $arch"
[ "$(field Section)" = electronics ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Version)" ] || fail "no Version"
[ -z "$(field Homepage)" ] || fail "a Homepage field, and there is no homepage"
depends=$(field Depends)
[[ $depends =~ ^libc6\ \(\>=\ ([0-9.]+)\)$ ]] || fail "Depends: '$depends', want libc6 (>= x.y) alone"
glibc=${BASH_REMATCH[1]}
dpkg-deb -f "$deb" Description | awk 'length > 80 { exit 1 }' || fail "a Description line over 80 columns"

contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
for path in ./usr/bin/pinpulse ./usr/bin/pinpulse-sim ./usr/share/man/man1/pinpulse.1.gz \
    ./usr/share/man/man1/pinpulse-sim.1.gz ./usr/share/doc/pinpulse/README.md \
    ./usr/share/doc/pinpulse/copyright ./usr/share/bash-completion/completions/pinpulse \
    ./usr/share/bash-completion/completions/pinpulse-sim; do
    grep -qxF "$path" <<<"$contents" || fail "$path missing from the package"
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
for binary in pinpulse pinpulse-sim; do
    file=$root/usr/bin/$binary
    needed=$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    for lib in $needed; do
        [[ $lib == libc.so.6 || $lib == ld-linux* ]] || fail "$binary needs $lib, which Depends does not name"
    done
    ! readelf -d "$file" | grep -qE '\((RUNPATH|RPATH)\)' || fail "$binary has a RUNPATH: $(readelf -d "$file" | grep PATH)"
    newest=$(readelf -V -W "$file" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -n 1)
    dpkg --compare-versions "$newest" le "$glibc" || fail "$binary needs glibc $newest, Depends says $glibc"
    echo "$binary: needs $(echo $needed), glibc $newest at most, no RUNPATH"
done

page=$root/usr/share/man/man1/pinpulse.1.gz
warnings=$(zcat "$page" | groff -ww -z -man 2>&1)
[ -z "$warnings" ] || fail "groff warns on the man page: $warnings"
warnings=$(MANWIDTH=80 man -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns on the man page: $warnings"
rendered=$(cd "$root/usr/share/man" && MANWIDTH=80 man -l man1/pinpulse-sim.1.gz 2>/dev/null)
grep -q '^NAME' <<<"$rendered" || fail "pinpulse-sim's man page does not lead to pinpulse's"

help=$(PINPULSE_SIM_TRACE=/dev/null "${emulator[@]}" "$root/usr/bin/pinpulse-sim" --help)
[ "$(head -n 1 <<<"$help")" = "Parameter: " ] || fail "unpacked pinpulse-sim --help printed: $help"
echo "package ok: $(field Package) $(field Version) $arch, Depends: $depends"
