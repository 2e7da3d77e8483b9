#!/usr/bin/env bash
# Fetches what the emulated Raspberry Pi 3 boots, from Debian's arm64
# archive: the kernel, its device tree for the Pi 3 B, and a static busybox.
#   fetch-guest.sh DIR   -> DIR/vmlinuz, DIR/bcm2837-rpi-3-b.dtb, DIR/busybox
# Needs root once, to enable the arm64 architecture for apt.
set -euo pipefail
dir=$1
mkdir -p "$dir"
if [ -s "$dir/vmlinuz" ] && [ -s "$dir/bcm2837-rpi-3-b.dtb" ] && [ -s "$dir/busybox" ]; then
    exit 0
fi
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
cp "$work"/kernel/boot/vmlinuz-* "$dir/vmlinuz"
cp "$work"/kernel/usr/lib/linux-image-*/broadcom/bcm2837-rpi-3-b.dtb "$dir/"
cp "$work/busybox/bin/busybox" "$dir/busybox"
echo "guest files for the emulated Raspberry Pi 3 in $dir ($kernel)"
