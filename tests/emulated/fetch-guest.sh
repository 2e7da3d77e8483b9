#!/usr/bin/env bash
# Fetches what the emulated Raspberry Pi boards boot, from Debian's arm64
# archive: the kernel, its device trees for the Pi 3 B and the Pi 4 B, the
# headers that build modules for that very kernel, and a static busybox.
#   fetch-guest.sh DIR -> DIR/vmlinuz, DIR/bcm2837-rpi-3-b.dtb,
#                         DIR/bcm2711-rpi-4-b.dtb, DIR/busybox,
#                         DIR/headers-arm64/build (make -C it, M=module)
# Needs root once, to enable the arm64 architecture for apt.
set -euo pipefail
dir=$1
files=(vmlinuz bcm2837-rpi-3-b.dtb bcm2711-rpi-4-b.dtb busybox headers-arm64/build/Makefile)
mkdir -p "$dir"
missing=0
for file in "${files[@]}"; do
    [ -s "$dir/$file" ] || missing=1
done
[ "$missing" = 1 ] || exit 0

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    dpkg --add-architecture arm64
    apt-get update -q
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# apt's sandbox user must be able to write where it downloads.
chmod 777 "$work"

# fetch_kernel ARCH FLAVOUR: the kernel that linux-image-FLAVOUR:ARCH points
# to, unpacked in $work/kernel-ARCH, and its headers in DIR/headers-ARCH.
# Every package comes at the image's exact version, so a module built
# against the headers loads into that kernel. The headers' Makefile names
# the common part by an absolute path, made relative here so that DIR can
# move; their scripts are kbuild's host programs (Multi-Arch: foreign, so
# the build machine's own architecture).
fetch_kernel() {
    local arch=$1 flavour=$2 image version release headers depends common kbuild
    image=$(apt-cache depends "linux-image-$flavour:$arch" | awk '/Depends: linux-image-/ { print $2; exit }')
    [ -n "$image" ] || { echo "no $arch kernel package found; run apt-get update" >&2; exit 1; }
    image=${image%:"$arch"}
    version=$(apt-cache show --no-all-versions "$image:$arch" | awk '/^Version:/ { print $2; exit }')
    release=${image#linux-image-}
    headers=linux-headers-$release
    depends=$(apt-cache show "$headers:$arch=$version" | sed -n 's/^Depends: //p')
    common=$(grep -o 'linux-headers-[^ ,]*-common' <<<"$depends" || true)
    kbuild=$(grep -o 'linux-kbuild-[0-9.]*' <<<"$depends" || true)
    [ -n "$common" ] && [ -n "$kbuild" ] || { echo "no headers found for $image $version" >&2; exit 1; }
    (cd "$work" && apt-get download -q "$image:$arch=$version" "$headers:$arch=$version" \
        "$common=$version" "$kbuild=$version")
    dpkg-deb -x "$work/${image}_${version}_$arch.deb" "$work/kernel-$arch"
    rm -rf "$dir/headers-$arch"
    for deb in "$work/${headers}_${version}_$arch.deb" "$work/${common}_${version}"_*.deb \
        "$work/${kbuild}_${version}"_*.deb; do
        dpkg-deb -x "$deb" "$dir/headers-$arch"
    done
    sed -i 's|^include /usr/src/|include ../|' "$dir/headers-$arch/usr/src/$headers/Makefile"
    ln -s "usr/src/$headers" "$dir/headers-$arch/build"
    echo "$image $version" >"$dir/kernel-$arch"
}

fetch_kernel arm64 arm64
(cd "$work" && apt-get download -q busybox-static:arm64)
dpkg-deb -x "$work"/busybox-static_*.deb "$work/busybox"
# The kernel and its device trees come from one package, so they always match.
cp "$work"/kernel-arm64/boot/vmlinuz-* "$dir/vmlinuz"
cp "$work"/kernel-arm64/usr/lib/linux-image-*/broadcom/{bcm2837-rpi-3-b,bcm2711-rpi-4-b}.dtb "$dir/"
cp "$work/busybox/bin/busybox" "$dir/busybox"
echo "guest files for the emulated Raspberry Pi boards in $dir ($(cat "$dir/kernel-arm64"))"
