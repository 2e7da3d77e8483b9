#!/usr/bin/env bash
# No symbolic link in a build tree points at nothing: the links the build
# makes (pinpulse-sim's man page and completion) are made beside their
# targets, by the step that makes those. Checks this build tree, and a tree
# only configured from the same source, where a link made at configure
# time would point at a file no step has made yet (a build of one program
# alone stops there).
#   check-build-links.sh SOURCE_DIR BUILD_DIR [TOOLCHAIN_FILE]
set -euo pipefail
test_name=build_tree_links
. "$(dirname "$0")/../support/skip_and_fail.sh"
src=$1 build=$2 toolchain=${3:-}

# emulated/ is the emulated boards' work: their guests' roots, and a build
# tree of its own for their binary, configured and built by the boots.
# emulated-guest/ is where the guests' files are fetched by default: the
# kernel headers unpacked from Debian's packages hold their lib/modules
# links into /usr/src, which point at something only where those packages
# are installed.
broken_in() {
    find "$1" \( -path "$1/emulated" -o -path "$1/emulated-guest" \) -prune -o -xtype l -printf '%p -> %l\n'
}

found=$(broken_in "$build")
[ -z "$found" ] || fail "broken links in $build:"$'\n'"$found"

configured=$(mktemp -d)
trap 'rm -rf "$configured"' EXIT
options=(-DBUILD_TESTING=OFF)
[ -z "$toolchain" ] || options+=("-DCMAKE_TOOLCHAIN_FILE=$toolchain")
cmake -S "$src" -B "$configured" "${options[@]}" >"$configured.log" 2>&1 ||
    fail "cannot configure $src: $(cat "$configured.log")"
rm -f "$configured.log"
found=$(broken_in "$configured")
[ -z "$found" ] || fail "broken links in a tree only configured:"$'\n'"$found"
echo "no broken link in $build, nor in a tree only configured"
