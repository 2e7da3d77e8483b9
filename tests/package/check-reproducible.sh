#!/usr/bin/env bash
# Builds the Debian package twice from two clones of this checkout's commit,
# at paths of different lengths and under different umasks (077 and 002),
# with SOURCE_DATE_EPOCH unset, as the documented commands do, and compares
# the two .deb files byte for byte: a rebuild of one commit gives the same
# package whoever makes it, wherever. Uncommitted changes are not in it.
#   check-reproducible.sh WORK_DIR [TOOLCHAIN_FILE]   (none: native)
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
toolchain=${2:-}
rm -rf "$1"
work=$(mkdir -p "$1" && cd "$1" && pwd)
fail() { echo "FAIL: $*"; exit 1; }

# build NAME UMASK: prints the package's path.
build() {
    local tree=$work/$1
    git clone -q "$src" "$tree" >&2
    (
        umask "$2"
        unset SOURCE_DATE_EPOCH
        cd "$tree"
        cmake -S . -B build -DBUILD_TESTING=OFF -DPINPULSE_GPIO=board \
            ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$tree/$toolchain"} >build.log 2>&1 &&
            cmake --build build -j"$(nproc)" --target deb >>build.log 2>&1
    ) || { cat "$tree/build.log" >&2; fail "the build in $tree"; }
    ls "$tree"/build/package/pinpulse_*.deb
}
first=$(build a 077)
second=$(build another/checkout 002)

if ! cmp "$first" "$second"; then
    for part in -I -c; do
        diff <(dpkg-deb "$part" "$first") <(dpkg-deb "$part" "$second") || true
    done
    fail "two builds of one commit gave different packages"
fi
echo "reproducible: $(basename "$first"), $(stat -c %s "$first") bytes, sha256 $(sha256sum "$first" | cut -c1-16)…," \
    "the same from $work/a (umask 077) and $work/another/checkout (umask 002)"
