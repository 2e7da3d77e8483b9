#!/usr/bin/env bash
# Fetches what the emulated Raspberry Pi boards boot, from Debian's archive:
# the kernels, each with its device trees for the boards it boots and, where
# a module is built for it, the headers for that very kernel, and a static
# busybox for 64-bit and for 32-bit ARM.
#   fetch-guest.sh DIR -> in DIR:
#     vmlinuz, bcm2837-rpi-*.dtb, bcm2711-rpi-*.dtb         arm64 kernel: the BCM2837 and BCM2711 boards
#     vmlinuz-rpi, bcm2835-rpi-*.dtb                        armel rpi kernel: the BCM2835 boards
#     vmlinuz-armmp, bcm2836-rpi-2-b.dtb                    armhf armmp kernel: Pi 2 B
#     vmlinuz-16k                                           arm64 kernel with 16 KiB pages: no board, qemu's virt
#     headers-NAME/build for each (make -C it, M=module)
#     modules-arm64/leds-gpio.ko, modules-armel/...         their gpio-leds driver: an LED holds a header line
#     busybox (arm64), busybox-armel (runs on every 32-bit board)
#     backports/vmlinuz, backports/bcm2837-rpi-3-b.dtb,     arm64 kernel of bookworm-backports
#       backports/bcm2711-rpi-4-b.dtb                         (6.12): the character device boots
# Needs root once, to enable the arm64, armel and armhf architectures for apt.
set -euo pipefail
# Under pipefail a reader that stops early (awk's exit, grep -q, head) would
# fail its pipeline at random with the writer's SIGPIPE: every reader here
# reads to the end, or reads a string, not a pipe.
dir=$1
arm64_trees=(bcm2837-rpi-3-b bcm2837-rpi-3-b-plus bcm2837-rpi-3-a-plus bcm2837-rpi-zero-2-w
    bcm2837-rpi-cm3-io3 bcm2711-rpi-4-b bcm2711-rpi-400 bcm2711-rpi-cm4-io)
bcm2835_trees=(bcm2835-rpi-zero bcm2835-rpi-a bcm2835-rpi-a-plus bcm2835-rpi-b bcm2835-rpi-b-rev2 bcm2835-rpi-cm1-io1)
files=(vmlinuz "${arm64_trees[@]/%/.dtb}" busybox headers-arm64/build/Makefile
    vmlinuz-rpi "${bcm2835_trees[@]/%/.dtb}" headers-armel/build/Makefile
    vmlinuz-armmp bcm2836-rpi-2-b.dtb headers-armhf/build/Makefile busybox-armel
    vmlinuz-16k headers-arm64-16k/build/Makefile modules-arm64/leds-gpio.ko modules-armel/leds-gpio.ko
    backports/vmlinuz backports/bcm2837-rpi-3-b.dtb backports/bcm2711-rpi-4-b.dtb)
# What DIR holds, in one line: each kernel's package and version.
say_what_is_there() {
    local name list=""
    for name in arm64 armel armhf backports arm64-16k; do
        list+="$(cat "$dir/kernel-$name" 2>/dev/null || echo "$name kernel of unknown version"), "
    done
    echo "guest files for the emulated Raspberry Pi boards $1 $dir: ${list%, }"
}

mkdir -p "$dir"
missing=0
for file in "${files[@]}"; do
    [ -s "$dir/$file" ] || missing=1
done
# A second run into the same DIR fetches nothing, and says so.
[ "$missing" = 1 ] || { say_what_is_there "already in"; exit 0; }

added=0 foreign=$(dpkg --print-foreign-architectures)
for arch in arm64 armel armhf; do
    grep -qx "$arch" <<<"$foreign" || { dpkg --add-architecture "$arch"; added=1; }
done
[ "$added" = 0 ] || apt-get update -q
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# apt's sandbox user must be able to write where it downloads.
chmod 777 "$work"

# fetch_kernel NAME ARCH FLAVOUR: the kernel that linux-image-FLAVOUR:ARCH
# points to, unpacked in $work/kernel-NAME, and its headers in
# DIR/headers-NAME.
# Every package comes at the image's exact version, so a module built
# against the headers loads into that kernel. The headers' Makefile names
# the common part by an absolute path, made relative here so that DIR can
# move; their scripts are kbuild's host programs (Multi-Arch: foreign, so
# the build machine's own architecture).
fetch_kernel() {
    local name=$1 arch=$2 flavour=$3 image version release headers depends common kbuild
    image=$(apt-cache depends "linux-image-$flavour:$arch" | awk '/Depends: linux-image-/ && !found { print $2; found = 1 }')
    [ -n "$image" ] || { echo "no $arch kernel package found; run apt-get update" >&2; exit 1; }
    image=${image%:"$arch"}
    version=$(apt-cache show --no-all-versions "$image:$arch" | awk '/^Version:/ && !found { print $2; found = 1 }')
    release=${image#linux-image-}
    headers=linux-headers-$release
    depends=$(apt-cache show "$headers:$arch=$version" | sed -n 's/^Depends: //p')
    common=$(grep -o 'linux-headers-[^ ,]*-common' <<<"$depends" || true)
    kbuild=$(grep -o 'linux-kbuild-[^ ,]*' <<<"$depends" || true)
    [ -n "$common" ] && [ -n "$kbuild" ] || { echo "no headers found for $image $version" >&2; exit 1; }
    (cd "$work" && apt-get download -q "$image:$arch=$version" "$headers:$arch=$version" \
        "$common=$version" "$kbuild=$version")
    dpkg-deb -x "$work/${image}_${version}_$arch.deb" "$work/kernel-$name"
    rm -rf "$dir/headers-$name"
    for deb in "$work/${headers}_${version}_$arch.deb" "$work/${common}_${version}"_*.deb \
        "$work/${kbuild}_${version}"_*.deb; do
        dpkg-deb -x "$deb" "$dir/headers-$name"
    done
    sed -i 's|^include /usr/src/|include ../|' "$dir/headers-$name/usr/src/$headers/Makefile"
    ln -s "usr/src/$headers" "$dir/headers-$name/build"
    echo "$image $version" >"$dir/kernel-$name"
}

# The kernel that linux-image-arm64 of bookworm-backports points to, with
# the Pi 3's and Pi 4's trees from its own package, in DIR/backports: a
# kernel whose pin driver can keep a released line's output. No headers:
# its boots load no module.
fetch_backports_kernel() {
    local image version
    image=$(apt-cache show linux-image-arm64:arm64/bookworm-backports | sed -n 's/^Depends: \(linux-image-[^ ,]*\).*/\1/p')
    image=${image%%$'\n'*}
    [ -n "$image" ] || { echo "no arm64 kernel in bookworm-backports found; add it to apt's sources" >&2; exit 1; }
    version=$(apt-cache show "$image:arm64" | awk '/^Version:/ && !found { print $2; found = 1 }')
    (cd "$work" && apt-get download -q "$image:arm64=$version")
    dpkg-deb -x "$work/${image}_${version}_arm64.deb" "$work/kernel-backports"
    mkdir -p "$dir/backports"
    cp "$work"/kernel-backports/boot/vmlinuz-* "$dir/backports/vmlinuz"
    cp "$work"/kernel-backports/usr/lib/linux-image-*/broadcom/{bcm2837-rpi-3-b,bcm2711-rpi-4-b}.dtb "$dir/backports/"
    echo "$image $version" >"$dir/kernel-backports"
}

fetch_kernel arm64 arm64 arm64
fetch_kernel armel armel rpi
fetch_kernel armhf armhf armmp
# 16 KiB pages (bookworm-backports only), for the gpiomem module's refusal
# to load where a page holds more than the GPIO block.
fetch_kernel arm64-16k arm64 arm64-16k
fetch_backports_kernel
(cd "$work" && apt-get download -q busybox-static:arm64 busybox-static:armel)
dpkg-deb -x "$work"/busybox-static_*_arm64.deb "$work/busybox-arm64"
dpkg-deb -x "$work"/busybox-static_*_armel.deb "$work/busybox-armel"
# A kernel and its device trees come from one package, so they always match.
cp "$work"/kernel-arm64/boot/vmlinuz-* "$dir/vmlinuz"
for dtb in "${arm64_trees[@]}"; do
    cp "$work"/kernel-arm64/usr/lib/linux-image-*/broadcom/"$dtb.dtb" "$dir/"
done
cp "$work"/kernel-armel/boot/vmlinuz-* "$dir/vmlinuz-rpi"
for dtb in "${bcm2835_trees[@]}"; do
    cp "$work"/kernel-armel/usr/lib/linux-image-*/"$dtb.dtb" "$dir/"
done
cp "$work"/kernel-armhf/boot/vmlinuz-* "$dir/vmlinuz-armmp"
cp "$work"/kernel-arm64-16k/boot/vmlinuz-* "$dir/vmlinuz-16k"
cp "$work"/kernel-armhf/usr/lib/linux-image-*/bcm2836-rpi-2-b.dtb "$dir/"
# The gpio-leds driver of the kernels whose boots hold a header line with
# an LED, a module there.
for name in arm64 armel; do
    mkdir -p "$dir/modules-$name"
    cp "$work/kernel-$name"/lib/modules/*/kernel/drivers/leds/leds-gpio.ko "$dir/modules-$name/"
done
cp "$work/busybox-arm64/bin/busybox" "$dir/busybox"
cp "$work/busybox-armel/bin/busybox" "$dir/busybox-armel"
say_what_is_there "fetched into"
