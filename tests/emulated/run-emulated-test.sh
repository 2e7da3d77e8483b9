#!/usr/bin/env bash
# Cross-builds pinpulse for aarch64 with the register-level GPIO library,
# boots it in an emulated Raspberry Pi (qemu raspi3b or raspi4b) and checks
# every mode through the kernel's pin driver (guest-init holds the cases).
#   run-emulated-test.sh SOURCE_DIR WORK_DIR GUEST_DIR NAME BOARD ACCESS [WORD COMPATIBLE...]
# BOARD is 3 or 4. ACCESS is how pinpulse reaches the registers:
#   mem      as root through /dev/mem, the kernel booted with iomem=relaxed
#   gpiomem  through /dev/gpiomem of the project's module (gpiomem/, built
#            against the guest kernel's headers), as an ordinary user in
#            group gpio and as one outside it; the kernel keeps /dev/mem
#            away from the block its pin driver holds
# With COMPATIBLE strings (ACCESS mem only) the device tree's root compatible
# is replaced by them, so the board claims to be another machine, and the
# guest checks that pinpulse refuses it with one line holding WORD (a word
# without blanks: it travels on the kernel's command line).
# Boots run in parallel: each NAME has its own directory under WORK_DIR, and
# the one cross build is shared under a lock. Exit 77 (skipped) where tools
# or guest files are missing, unless PINPULSE_REQUIRE_EMULATED=1; the reason
# also goes to $PINPULSE_SKIP_REASONS/NAME, which ctest prints after its run.
set -uo pipefail
src=$1 work=$2 guest=$3 name=$4 board=$5 access=$6
shift 6
refusal=${1:-}
compatible=("${@:2}")
limit=${PINPULSE_EMULATED_TIMEOUT:-180}
dir=$work/$name console=$work/$name/console.log

# What differs between the boards. The Pi 4's kernel aborts on the HDMI and
# DVP blocks qemu lacks unless their drivers stay out and their clocks on;
# its second serial port, the mini UART, goes nowhere. The module builds
# against the guest kernel's headers (GUEST_DIR/$headers, from
# fetch-guest.sh) for the kernel's ARCH with the cross compiler's prefix.
case $board in
3)
    machine=raspi3b dtb=bcm2837-rpi-3-b.dtb pinctrl=3f200000.gpio-pinctrl-bcm2835
    headers=headers-arm64 karch=arm64 cross=aarch64-linux-gnu-
    serial=(-serial "file:$console")
    append="console=ttyAMA0"
    ;;
4)
    machine=raspi4b dtb=bcm2711-rpi-4-b.dtb pinctrl=fe200000.gpio-pinctrl-bcm2711
    headers=headers-arm64 karch=arm64 cross=aarch64-linux-gnu-
    serial=(-serial "file:$console" -serial null)
    append="earlycon=pl011,mmio32,0xfe201000 console=ttyAMA0 clk_ignore_unused"
    append+=" initcall_blacklist=brcmstb_l2_driver_init,brcmstb_i2c_driver_init"
    ;;
*)
    echo "unknown board '$board' (3 or 4)"
    exit 1
    ;;
esac
case $access in
mem) table=board iomem=iomem=relaxed ;;
gpiomem) table=gpiomem iomem= ;;
*)
    echo "unknown access '$access' (mem or gpiomem)"
    exit 1
    ;;
esac
if [ ${#compatible[@]} -gt 0 ]; then
    cases="refused /sys/kernel/debug/pinctrl/$pinctrl/pins $refusal"
else
    cases="$table /sys/kernel/debug/pinctrl/$pinctrl/pins"
fi

skip() {
    echo "skipped: $*"
    if [ -n "${PINPULSE_SKIP_REASONS:-}" ]; then
        mkdir -p "$PINPULSE_SKIP_REASONS"
        echo "$name skipped: $*" >"$PINPULSE_SKIP_REASONS/$name"
    fi
    if [ "${PINPULSE_REQUIRE_EMULATED:-0}" = 1 ]; then
        echo "PINPULSE_REQUIRE_EMULATED=1: a skip is a failure"
        exit 1
    fi
    exit 77
}
tools=(aarch64-linux-gnu-g++ qemu-system-aarch64 cpio gzip flock)
[ ${#compatible[@]} -eq 0 ] || tools+=(fdtput)
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null ||
        skip "$tool not found (apt-get install g++-aarch64-linux-gnu qemu-system-arm cpio device-tree-compiler)"
done
# qemu learnt the Raspberry Pi 4 in version 9.0 (bookworm-backports has 10).
if ! qemu-system-aarch64 -machine help | grep -q "^$machine "; then
    skip "qemu-system-aarch64 $(qemu-system-aarch64 --version | sed -n '1s/.* version \([^ ]*\).*/\1/p') has no $machine machine (apt-get install -t bookworm-backports qemu-system-arm qemu-user)"
fi
files=(vmlinuz "$dtb" busybox)
if [ "$access" = gpiomem ]; then
    # The kernel's Makefile names the compiler it was built with.
    command -v "${cross}gcc-12" >/dev/null ||
        skip "${cross}gcc-12 not found (apt-get install gcc-12-${cross%-})"
    command -v make >/dev/null || skip "make not found (apt-get install make)"
    files+=("$headers/build/Makefile")
fi
for file in "${files[@]}"; do
    [ -s "$guest/$file" ] || skip "$guest/$file missing (run tests/emulated/fetch-guest.sh $guest)"
done

set -e
rm -rf "$dir"
mkdir -p "$dir/root"/{bin,proc,sys,dev}
build() {
    cmake -S "$src" -B "$work/aarch64" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/aarch64-linux-gnu.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DPINPULSE_GPIO=board \
        -DBUILD_TESTING=OFF >"$work/aarch64-configure.log" ||
        { cat "$work/aarch64-configure.log"; return 1; }
    cmake --build "$work/aarch64" --target pinpulse -j"$(nproc)" >"$work/aarch64-build.log" ||
        { cat "$work/aarch64-build.log"; return 1; }
    cp "$work/aarch64/pinpulse" "$dir/root/bin/pinpulse"
}
# The module against the guest kernel's headers, in a copy of its sources
# (kbuild writes beside them); copies keep their times, so make redoes only
# what changed. map-check is the guest's probe of what the device maps.
build_module() {
    local out=$work/gpiomem-$karch
    mkdir -p "$out" "$dir/root/lib/modules"
    cp -p "$src"/tests/emulated/gpiomem/{Kbuild,gpiomem.c} "$out/"
    make -C "$guest/$headers/build" M="$out" ARCH="$karch" CROSS_COMPILE="$cross" KCFLAGS=-Werror \
        modules >"$out/build.log" 2>&1 || { cat "$out/build.log"; return 1; }
    "${cross}gcc" -static -O2 -Wall -Wextra -Werror -D_FILE_OFFSET_BITS=64 \
        -o "$out/map-check" "$src/tests/emulated/gpiomem/map-check.c"
    cp "$out/gpiomem.ko" "$dir/root/lib/modules/gpiomem.ko"
    cp "$out/map-check" "$dir/root/bin/gpiomem-map-check"
}
exec {lock}>"$work/aarch64.lock"
flock "$lock"
build
[ "$access" != gpiomem ] || build_module
flock -u "$lock"

root=$dir/root
cp "$guest/busybox" "$root/bin/busybox"
ln -s busybox "$root/bin/sh" # for /init's own interpreter line
cp "$src/tests/emulated/guest-init" "$root/init"
chmod 755 "$root/bin/busybox" "$root/bin/pinpulse" "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet) | gzip -1 >"$dir/initramfs.gz"
cp "$guest/$dtb" "$dir/$dtb"
[ ${#compatible[@]} -eq 0 ] || fdtput -t s "$dir/$dtb" / compatible "${compatible[@]}"
set +e

: >"$console"
# Everything after the kernel's "--" goes to /init as its arguments.
qemu-system-aarch64 -M "$machine" -display none -monitor none "${serial[@]}" \
    -kernel "$guest/vmlinuz" -dtb "$dir/$dtb" -initrd "$dir/initramfs.gz" \
    -append "$append rdinit=/init $iomem panic=-1 loglevel=4 -- $cases" \
    </dev/null 2>"$dir/qemu.log" &
qemu=$!
trap 'kill $qemu 2>/dev/null' EXIT

# A guest panic halts without ending qemu, so the console is watched for it.
started=$SECONDS
while ! grep -q PINPULSE-GUEST-END "$console"; do
    if ! kill -0 $qemu 2>/dev/null; then
        echo "qemu ended before the guest finished"; cat "$dir/qemu.log"; tr -d '\r' <"$console"; exit 1
    fi
    if grep -q 'Kernel panic' "$console"; then
        echo "the guest kernel panicked"; tr -d '\r' <"$console"; exit 1
    fi
    if ((SECONDS - started > limit)); then
        echo "no end marker after ${limit}s"; tr -d '\r' <"$console"; exit 1
    fi
    sleep 0.5
done
kill $qemu 2>/dev/null
wait $qemu 2>/dev/null

results=$(tr -d '\r' <"$console" | grep '^result ')
passed=$(grep -c '^result [^ ]* ok' <<<"$results")
failed=$(grep -c -v '^result [^ ]* ok' <<<"$results")
echo "$results"
echo "$name (qemu $machine, $access${compatible:+, root compatible ${compatible[*]}}): $passed checks passed, $failed failed, in $((SECONDS - started))s"
if [ "$failed" -ne 0 ] || [ "$passed" -eq 0 ]; then
    echo "--- guest console, results left out"; tr -d '\r' <"$console" | grep -v '^result '
    exit 1
fi
