#!/usr/bin/env bash
# Builds the Debian package from a build tree (its deb target, which runs
# cpack) and checks it as a user would meet it: its control fields, its file
# list and every entry's owner and mode, the documentation as Debian ships
# it, static binaries that need nothing from the system (so no C library
# floor: Raspberry Pi OS 11 has glibc 2.31), position-independent where the
# toolchain allows, 32-bit code that an ARMv6 board runs, a man page that
# renders without warnings under both names, and a traced pulse of
# pinpulse-sim run from the unpacked tree: under qemu-user on the oldest core
# of the package's boards (the Pi 1's ARM1176, the Pi 3's Cortex-A53) when
# cross-built.
#   check-deb.sh BUILD_DIR ARCHITECTURE
# Exit 77 (skipped) without one of the tools it needs; the reason also goes
# to $PINPULSE_SKIP_REASONS/debian_package, which ctest prints after its run.
set -euo pipefail
build=$(cd "$1" && pwd) arch=$2
test_name=debian_package
. "$(dirname "$0")/../support/skip_and_fail.sh"

case $arch in
"$(dpkg --print-architecture)") runner=() ;;
armhf) runner=(qemu-arm -cpu arm1176) ;;
arm64) runner=(qemu-aarch64 -cpu cortex-a53) ;;
*) skip "no way to run $arch binaries here" ;;
esac
for tool in cpack dpkg-deb readelf groff man gzip "${runner[@]:0:1}"; do
    command -v "$tool" >/dev/null || skip "$tool not found"
done

out=$build/package
rm -rf "$out"
cmake --build "$build" --target deb >"$out.log" 2>&1 || { cat "$out.log"; fail "cpack"; }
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
homepage=$(sed -n 's/^Homepage: //p' "$(dirname "$0")/../../debian/control")
[ "$(field Homepage)" = "$homepage" ] || fail "Homepage: '$(field Homepage)', want debian/control's '$homepage'"
# A program of the machine's own architecture serves a package of any.
[ "$(field Multi-Arch)" = foreign ] || fail "Multi-Arch: '$(field Multi-Arch)', want foreign"
[ "$(ar t "$deb" | sed -n 3p)" = data.tar.xz ] || fail "the files are not xz-compressed: $(ar t "$deb" | paste -sd ' ')"
# Static binaries need no library; setcap, for the board tool's capability,
# is set up before the postinst runs. The package holds the distribution's
# pinpulse-sim and takes its place.
[ "$(field Depends)" = libcap2-bin ] || fail "Depends: '$(field Depends)', want libcap2-bin alone"
for relation in Conflicts Replaces Provides; do
    [ "$(field $relation)" = pinpulse-sim ] || fail "$relation: '$(field $relation)', want pinpulse-sim"
done
awk 'length > 80 { exit 1 }' <<<"$(field Description)" || fail "a Description line over 80 columns"
# The C library linked into the static binaries, by its Debian source.
[[ $(field Built-Using) =~ ^glibc\ \(=\ [0-9][^\)]*\)$ ]] || fail "Built-Using: '$(field Built-Using)', want glibc (= VERSION)"

# Every entry as Debian installs it, whatever the packager's umask: owned by
# root, directories 0755, programs and the maintainer script 0755, other
# files 0644.
while read -r mode owner path; do
    case $mode:$path in
    d*) want=drwxr-xr-x ;;
    l*) want=lrwxrwxrwx ;;
    -*:./usr/bin/* | -*:./postinst) want=-rwxr-xr-x ;;
    *) want=-rw-r--r-- ;;
    esac
    [ "$mode" = "$want" ] || fail "$path is $mode, want $want"
    [ "$owner" = 0/0 ] || fail "$path is owned by $owner, want 0/0"
done < <(dpkg-deb --fsys-tarfile "$deb" | tar -tv --numeric-owner | awk '{ print $1, $2, $6 }'
    dpkg-deb --ctrl-tarfile "$deb" | tar -tv --numeric-owner | awk '$6 != "./" { print $1, $2, $6 }')

contents=$(dpkg-deb -c "$deb" | awk '{ print $6, $7, $8 }' | sed 's/ *$//')
doc=./usr/share/doc/pinpulse
for path in ./usr/bin/pinpulse ./usr/bin/pinpulse-sim ./usr/share/man/man1/pinpulse.1.gz \
    "./usr/share/man/man1/pinpulse-sim.1.gz -> pinpulse.1.gz" $doc/copyright $doc/changelog.gz \
    ./usr/share/bash-completion/completions/pinpulse \
    "./usr/share/bash-completion/completions/pinpulse-sim -> pinpulse" \
    ./usr/share/lintian/overrides/pinpulse; do
    grep -qxF "$path" <<<"$contents" || fail "$path missing from the package"
done
grep -qE "^$doc/README\.md(\.gz)?$" <<<"$contents" || fail "no README in $doc"
! grep -qE "^$doc/(LICENSE|changelog\.Debian)" <<<"$contents" ||
    fail "a second licence or a non-native changelog in $doc"

root=$(mktemp -d)
trap 'rm -rf "$root" "${debug_root:-}"' EXIT
dpkg-deb -x "$deb" "$root"
# Debian policy: the copyright file in the machine-readable format and never
# compressed, every other file over 4 kB compressed with gzip -9n (no name,
# no time stamp), the changelog readable by Debian's changelog parser.
[[ $(head -n 1 "$root/$doc/copyright") =~ ^Format:\ https://.*/copyright-format/1\.0/?$ ]] ||
    fail "the copyright file is not machine-readable (DEP-5)"
for file in "$root/$doc"/*; do
    if [[ $file = *.gz ]]; then
        [ "$(od -An -tu1 -j3 -N5 "$file" | tr -s ' ')" = " 0 0 0 0 0" ] ||
            fail "${file#"$root"} has a name or time stamp in its gzip header"
    elif [[ $file != */copyright ]]; then
        [ "$(stat -c %s "$file")" -le 4096 ] || fail "${file#"$root"} is over 4 kB and not compressed"
    fi
done
changelog=$(zcat "$root/$doc/changelog.gz")
[[ ${changelog%%$'\n'*} == "pinpulse ($(field Version)) "* ]] ||
    fail "the changelog's latest entry is not version $(field Version)"
# The installed README's links lead to what the package holds: one into the
# source tree (doc/*.md) would lead nowhere.
readme=$(zcat -f "$root/$doc"/README.md*)
while read -r target; do
    case $target in *://* | mailto:*) continue ;; esac
    [ -e "$root/$doc/${target%%#*}" ] || fail "the installed README links to $target, which the package does not hold"
done < <(grep -o '](\([^)]*\))' <<<"$readme" | sed 's/^](\(.*\))$/\1/')

# The debug symbols: stripped from the programs, in pinpulse-dbgsym under
# each program's build ID. The cpack of CMake 3.18 (Debian 11) splits them
# off but writes no dbgsym for a package without components; 3.25 does.
cpack_version=$(cpack --version | sed -n 's/^cpack version //p')
debug_root=""
if dpkg --compare-versions "$cpack_version" ge 3.25; then
    ddebs=("$out"/pinpulse-dbgsym_*_"$arch".ddeb)
    [ -f "${ddebs[0]}" ] || fail "no pinpulse-dbgsym_*_$arch.ddeb in $out"
    debug_root=$(mktemp -d)
    dpkg-deb -x "${ddebs[0]}" "$debug_root"
else
    echo "no dbgsym checked: cpack $cpack_version writes none"
fi
build_id() { readelf -n "$1" | sed -n 's/^ *Build ID: //p'; }

for binary in pinpulse pinpulse-sim; do
    file=$root/usr/bin/$binary
    # Static: no program interpreter and no library needed, so no library is
    # loaded and no GLIBC_ symbol version is asked for. A static-pie binary
    # has a dynamic section for relocating itself, with no NEEDED entry.
    # Each listing is read whole before it is searched: under pipefail, a
    # grep -q that stops at its match leaves readelf writing to a closed
    # pipe, and the pipeline fails as if nothing had matched.
    segments=$(readelf -l -W "$file") dynamic=$(readelf -d -W "$file") sections=$(readelf -S -W "$file")
    ! grep -q INTERP <<<"$segments" || fail "$binary has a program interpreter"
    ! grep -q NEEDED <<<"$dynamic" || fail "$binary is linked dynamically: $(grep NEEDED <<<"$dynamic")"
    ! grep -qE '\.gnu\.version_r ' <<<"$sections" || fail "$binary asks for symbol versions"
    ! grep -qF ' .debug_info ' <<<"$sections" || fail "$binary is not stripped"
    id=$(build_id "$file")
    [ -n "$id" ] || fail "$binary has no build ID"
    if [ -n "$debug_root" ]; then
        debug_sections=$(readelf -S -W "$debug_root/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" || true)
        grep -qF ' .debug_info ' <<<"$debug_sections" ||
            fail "pinpulse-dbgsym holds no debug symbols for $binary (build ID $id)"
    fi
    # amd64's and arm64's C libraries can start a static-pie binary, which the
    # kernel then loads at a random address.
    type=$(readelf -h "$file" | sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p')
    case $arch in amd64 | arm64) [ "$type" = DYN ] || fail "$binary is $type, not static-pie" ;; esac
    ! grep -qF ' .comment ' <<<"$sections" || fail "$binary has a .comment section"
    ! grep -qF "$build" "$file" || fail "$binary holds the build path $build"
    if [ "$arch" = armhf ]; then
        # Every object's attributes are merged into the binary's: one ARMv7
        # or Thumb-2 object anywhere (the C library included) shows here.
        attributes=$(readelf -A "$file")
        cpu=$(sed -n 's/^ *Tag_CPU_arch: //p' <<<"$attributes")
        thumb=$(sed -n 's/^ *Tag_THUMB_ISA_use: //p' <<<"$attributes")
        [[ $cpu =~ ^v[4-6](T|TE|TEJ|K|KZ)?$ ]] || fail "$binary is for $cpu, which the ARMv6 boards do not run"
        [ "$thumb" != Thumb-2 ] || fail "$binary holds Thumb-2 code"
        echo "$binary: static ($type), $cpu, Thumb: ${thumb:-none}"
    else
        echo "$binary: static ($type)"
    fi
done

# The man pages and the simulator's pulse, as installed.
bash "$(dirname "$0")/check-installed.sh" "$root" "${runner[@]}"

sizes=$(stat -c '%n %s' "$root"/usr/bin/* | sed "s|$root/usr/bin/||" | paste -sd ' ')
echo "package ok: $(field Package) $(field Version) $arch, $(stat -c %s "$deb") bytes," \
    "Installed-Size $(field Installed-Size) KiB; binaries (bytes): $sizes"
