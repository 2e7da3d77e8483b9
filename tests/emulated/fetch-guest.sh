#!/usr/bin/env bash
# Fetches what the emulated Raspberry Pi boards boot, from Debian's arm64
# archive: the kernel, its device trees for the Pi 3 B and the Pi 4 B, and a
# static busybox.
#   fetch-guest.sh DIR -> DIR/vmlinuz, DIR/bcm2837-rpi-3-b.dtb,
#                         DIR/bcm2711-rpi-4-b.dtb, DIR/busybox
# Needs root once, to enable the arm64 architecture for apt.
set -euo pipefail
dir=$1
files=(vmlinuz bcm2837-rpi-3-b.dtb bcm2711-rpi-4-b.dtb busybox)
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
kernel=$(apt-cache depends linux-image-arm64:arm64 | awk '/Depends: linux-image-/ { print $2; exit }')
[ -n "$kernel" ] || { echo "no arm64 kernel package found; run apt-get update" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# apt's sandbox user must be able to write where it downloads.
chmod 777 "$work"
(cd "$work" && apt-get download -q "$kernel" busybox-static:arm64)
dpkg-deb -x "$work"/linux-image-*.deb "$work/kernel"
dpkg-deb -x "$work"/busybox-static_*.deb "$work/busybox"
# The kernel and its device trees come from one package, so they always match.
cp "$work"/kernel/boot/vmlinuz-* "$dir/vmlinuz"
cp "$work"/kernel/usr/lib/linux-image-*/broadcom/{bcm2837-rpi-3-b,bcm2711-rpi-4-b}.dtb "$dir/"
cp "$work/busybox/bin/busybox" "$dir/busybox"
echo "guest files for the emulated Raspberry Pi boards in $dir ($kernel)"
