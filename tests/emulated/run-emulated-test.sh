#!/usr/bin/env bash
# Boots pinpulse in an emulated Raspberry Pi and checks every mode through
# the kernel's pin driver (guest-init holds the cases).
#   run-emulated-test.sh SOURCE_DIR WORK_DIR GUEST_DIR NAME BOARD ACCESS [WORD [COMPATIBLE...]]
# BOARD is one of the boards below: the BCM2837 and BCM2711 boards (qemu
# raspi3b, raspi3ap and raspi4b, the Debian arm64 kernel) run pinpulse
# cross-built here for aarch64; the 32-bit boards run the binary of the
# armhf package in PINPULSE_EMULATED_PACKAGE_DIR, as the package ships it. ACCESS is how pinpulse reaches the registers:
#   mem      as root through /dev/mem, the kernel booted with iomem=relaxed
#   gpiomem  through /dev/gpiomem of the project's module (gpiomem/, built
#            against the guest kernel's headers), as an ordinary user in
#            group gpio and as one outside it; the kernel keeps /dev/mem
#            away from the block its pin driver holds
# With WORD, ACCESS mem or gpiomem: header lines the kernel holds, a
# gpio-hog named WORD on GPIO6 and an LED of the gpio-leds driver on GPIO4
# (its module from GUEST_DIR/modules-NAME, loaded after the board's cases):
# runs on them refused naming the holder, as root and, through gpiomem, as
# pi once the GPIO chips are the gpio group's.
#   large-pages  the module on a kernel whose pages hold more than the GPIO
#            block (BOARD virt-16k): it must refuse to load
# and, on the Pi 3 and 4 only, booted with bookworm-backports' kernel (6.12),
# whose pin driver can keep a released output (GUEST_DIR/backports), with
# neither iomem=relaxed nor the module:
#   chardev          as root through the kernel's GPIO character device, the
#                    kernel booted with pinctrl_bcm2835.persist_gpio_outputs=1
#   chardev-user     the same as pi, in group gpio, with /dev/gpiochip* given
#                    to that group as Raspberry Pi OS's udev rule does, and
#                    as one outside it
#   chardev-refused  booted without the parameter: refused in one line
#                    holding WORD
#   chardev-held     the parameter on, and GPIO4 held by a gpio-hog named
#                    WORD added to the tree: pin 7 refused in one line
#                    naming it
# With COMPATIBLE strings (ACCESS mem only) the device tree's root compatible
# is replaced by them, so the board claims to be another machine, and the
# guest checks that pinpulse refuses it with one line holding WORD (a word
# without blanks: it travels on the kernel's command line).
# Boots run in parallel: each NAME has its own directory under WORK_DIR, and
# the cross builds are shared under a lock. Exit 77 (skipped) where tools
# or guest files are missing, unless PINPULSE_REQUIRE_EMULATED=1; the reason
# also goes to $PINPULSE_SKIP_REASONS/NAME, which ctest prints after its run.
set -uo pipefail
src=$1 work=$2 guest=$3 name=$4 board=$5 access=$6
shift 6
refusal=${1:-}
compatible=("${@:2}")
limit=${PINPULSE_EMULATED_TIMEOUT:-300}
dir=$work/$name console=$work/$name/console.log

# What the boards of one kernel share. clock: qemu's options for the
# guest's clock and for how its CPUs share the host's. binary: where
# pinpulse comes from
# (build: cross-built here; deb: the armhf package). The module builds
# against the guest kernel's headers (GUEST_DIR/$headers, from
# fetch-guest.sh) for the kernel's ARCH with the cross compiler's prefix.
#
# The arm64 kernel's four emulated CPUs take turns on one host thread
# (single-threaded TCG): given a thread each, on a host with fewer cores
# they spin against each other while the kernel waits for all of them, and
# a Pi 3 boot held to two busy cores took 38 s to come up and 86
# CPU-seconds in all; in turns, 2 s and 10 CPU-seconds, its cases as long
# as before (18 s against 19). So a boot needs one host core (PROCESSORS 1
# in tests/emulated/CMakeLists.txt).
arm64_kernel() {
    emulator=qemu-system-aarch64 kernel=vmlinuz busybox=busybox binary=build clock=(-accel 'tcg,thread=single')
    headers=headers-arm64 karch=arm64 cross=aarch64-linux-gnu-
    serial=(-serial "file:$console")
    append="console=ttyAMA0"
}
# The arm64 kernel of bookworm-backports, with its own trees.
backports_kernel() {
    kernel=backports/vmlinuz trees=backports/
}
# The armel kernel for the BCM2835 boards, which has every one of their
# trees. Its power-domain driver faults on qemu's missing power management
# block and the kernel panics, so that driver stays out. The BCM2835's only
# timer for the kernel's events is the system timer, whose compare qemu
# takes as a 32-bit distance from its clock: when the host stalls the
# emulated CPU between the kernel's read of the counter and its write of
# the compare, the compare is behind, the interrupt comes 71 minutes later,
# and the guest sleeps until then (two of eight boots on two busy cores).
# Counted in instructions (icount), the clock cannot run ahead between the
# two.
rpi_kernel() {
    emulator=qemu-system-arm kernel=vmlinuz-rpi busybox=busybox-armel binary=deb clock=(-icount shift=auto)
    headers=headers-armel karch=arm cross=arm-linux-gnueabi-
    pinctrl=20200000.gpio-pinctrl-bcm2835
    serial=(-serial "file:$console")
    append="console=ttyAMA0 initcall_blacklist=bcm2835_pm_driver_init"
}
# The armhf kernel for ARMv7 boards, with the Pi 2's tree. Kernel code is
# soft-float, so the armel cross compiler builds its modules. Its CPUs keep
# a host thread each: on one thread in turns (single-threaded TCG) this
# kernel crawls (17 s of its own clock in 45 s), and one such boot stopped
# before its init, qemu idle, until the limit of 300 s. It needs two host
# cores.
armmp_kernel() {
    emulator=qemu-system-arm kernel=vmlinuz-armmp busybox=busybox-armel binary=deb clock=()
    headers=headers-armhf karch=arm cross=arm-linux-gnueabi-
    serial=(-serial "file:$console")
    append="console=ttyAMA0"
}
# The BCM2711 boards on qemu's raspi4b. The kernel aborts on the HDMI and
# DVP blocks qemu lacks unless their drivers stay out and their clocks on;
# the second serial port, the mini UART, goes nowhere.
raspi4b_machine() {
    arm64_kernel
    machine=raspi4b pinctrl=fe200000.gpio-pinctrl-bcm2711 layout=forty-pin
    serial+=(-serial null)
    append="earlycon=pl011,mmio32,0xfe201000 console=ttyAMA0 clk_ignore_unused"
    append+=" initcall_blacklist=brcmstb_l2_driver_init,brcmstb_i2c_driver_init"
}
# The BCM2837 boards on qemu's raspi3b, whose SoC is theirs: the tree alone
# names the board.
raspi3b_machine() {
    arm64_kernel
    machine=raspi3b pinctrl=3f200000.gpio-pinctrl-bcm2835 layout=forty-pin
}
# What differs between the boards: the machine, the tree, and the pin
# numbering (a row of guest-init's layouts table). The BCM2835 boards other
# than the Zero run on qemu's A+: the SoC is theirs, and the tree alone
# names the board (qemu's revision code reaches no tree).
# hardware: qemu's options beyond the machine's own; tree: where the device
# tree comes from (guest: GUEST_DIR; qemu: the machine's own).
hardware=() tree=guest
case $board in
2)
    armmp_kernel
    machine=raspi2b dtb=bcm2836-rpi-2-b.dtb pinctrl=3f200000.gpio-pinctrl-bcm2835 layout=forty-pin
    ;;
3) raspi3b_machine; dtb=bcm2837-rpi-3-b.dtb ;;
3-b-plus) raspi3b_machine; dtb=bcm2837-rpi-3-b-plus.dtb ;;
zero-2-w) raspi3b_machine; dtb=bcm2837-rpi-zero-2-w.dtb ;;
cm3) raspi3b_machine; dtb=bcm2837-rpi-cm3-io3.dtb layout=compute-module ;;
3-a-plus)
    # qemu's own 3 A+, with 512 MB. The kernel's power-domain driver takes
    # an external abort on its power-management block, as on the BCM2835
    # machines, and the kernel panics: that driver stays out.
    raspi3b_machine
    machine=raspi3ap dtb=bcm2837-rpi-3-a-plus.dtb
    append+=" initcall_blacklist=bcm2835_pm_driver_init"
    ;;
4) raspi4b_machine; dtb=bcm2711-rpi-4-b.dtb ;;
400) raspi4b_machine; dtb=bcm2711-rpi-400.dtb ;;
cm4) raspi4b_machine; dtb=bcm2711-rpi-cm4-io.dtb ;;
virt-16k)
    # Debian's kernel with 16 KiB pages, which the Pi 3's and 4's CPUs lack
    # (it prints nothing there), on qemu's virt machine: its own tree, with
    # a BCM2835 GPIO controller added where nothing answers, for the
    # module to find. Its pin driver would probe that controller: it stays
    # out.
    arm64_kernel
    kernel=vmlinuz-16k headers=headers-arm64-16k
    machine=virt dtb=virt.dtb pinctrl=none layout=none tree=qemu
    hardware=(-cpu max -m 512M -nic none)
    append+=" initcall_blacklist=bcm2835_pinctrl_driver_init"
    ;;
zero)
    rpi_kernel
    machine=raspi0 dtb=bcm2835-rpi-zero.dtb layout=forty-pin
    ;;
a-plus)
    rpi_kernel
    machine=raspi1ap dtb=bcm2835-rpi-a-plus.dtb layout=forty-pin
    ;;
a)
    rpi_kernel
    machine=raspi1ap dtb=bcm2835-rpi-a.dtb layout=p5
    ;;
b)
    rpi_kernel
    machine=raspi1ap dtb=bcm2835-rpi-b.dtb layout=rev1
    ;;
b-rev2)
    rpi_kernel
    machine=raspi1ap dtb=bcm2835-rpi-b-rev2.dtb layout=p5
    ;;
cm1)
    # Its eMMC's supply is a fixed regulator, for which this kernel has no
    # driver: the SD host would wait for it and take GPIO 48..53 only when
    # the kernel stops waiting (10 s), in the middle of the cases.
    rpi_kernel
    machine=raspi1ap dtb=bcm2835-rpi-cm1-io1.dtb layout=compute-module
    append+=" fw_devlink=permissive"
    ;;
*)
    echo "unknown board '$board' (2, 3, 3-b-plus, 3-a-plus, zero-2-w, cm3, 4, 400, cm4, zero, a, a-plus, b, b-rev2, cm1 or virt-16k)"
    exit 1
    ;;
esac
trees=
case $access in
chardev*)
    [ "$emulator" = qemu-system-aarch64 ] || { echo "access $access is for boards 3 and 4"; exit 1; }
    backports_kernel
    ;;
esac
persist=pinctrl_bcm2835.persist_gpio_outputs=1
case $access in
mem) table=board iomem=iomem=relaxed ;;
gpiomem) table=gpiomem iomem= ;;
large-pages) table=large-pages iomem= ;;
chardev) table=board iomem=$persist ;;
chardev-user) table=chardev iomem=$persist ;;
chardev-refused) table=refused iomem= ;;
chardev-held) table=held iomem=$persist ;;
*)
    echo "unknown access '$access' (mem, gpiomem, large-pages, chardev, chardev-user, chardev-refused or chardev-held)"
    exit 1
    ;;
esac
[ ${#compatible[@]} -eq 0 ] || table=refused
# Header lines the kernel holds, for the register ways.
holders=
case $access in mem | gpiomem) [ -z "$refusal" ] || [ ${#compatible[@]} -ne 0 ] || holders=$refusal ;; esac
cases="$table /sys/kernel/debug/pinctrl/$pinctrl/pins $layout $refusal"

test_name=$name skip_is_failure=
[ "${PINPULSE_REQUIRE_EMULATED:-0}" != 1 ] || skip_is_failure=PINPULSE_REQUIRE_EMULATED=1
. "$(dirname "$0")/../support/skip_and_fail.sh"
tools=("$emulator" cpio gzip flock)
case $binary in
build) tools+=(aarch64-linux-gnu-g++) ;;
deb) tools+=(dpkg-deb) ;;
esac
[ ${#compatible[@]} -eq 0 ] && [ "$access" = mem ] && [ -z "$holders" ] || tools+=(fdtput fdtget)
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null ||
        skip "$tool not found (apt-get install g++-aarch64-linux-gnu qemu-system-arm cpio device-tree-compiler)"
done
# qemu learnt the Raspberry Pi 4 in version 9.0 (bookworm-backports has 10).
# The list is read whole first: a grep -q that stops at its match would leave
# qemu writing to a closed pipe, and under pipefail the machine would seem
# missing.
machines=$("$emulator" -machine help)
if ! grep -q "^$machine " <<<"$machines"; then
    skip "$emulator $("$emulator" --version | sed -n '1s/.* version \([^ ]*\).*/\1/p') has no $machine machine (apt-get install -t bookworm-backports qemu-system-arm qemu-user)"
fi
files=("$kernel" "$busybox")
[ "$tree" = qemu ] || files+=("$trees$dtb")
if [ "$access" = gpiomem ] || [ "$access" = large-pages ]; then
    # The kernel's Makefile names the compiler it was built with; map-check
    # is built with the same.
    command -v "${cross}gcc-12" >/dev/null ||
        skip "${cross}gcc-12 not found (apt-get install gcc-12-${cross%-})"
    command -v make >/dev/null || skip "make not found (apt-get install make)"
    files+=("$headers/build/Makefile")
fi
# The kernel's own LED driver, a module of that very kernel.
leds_module=modules-${headers#headers-}/leds-gpio.ko
[ -z "$holders" ] || files+=("$leds_module")
for file in "${files[@]}"; do
    [ -s "$guest/$file" ] || skip "$guest/$file missing (fetch the guest files as root: sudo bash tests/emulated/fetch-guest.sh $guest, which adds the arm64, armel and armhf dpkg architectures to apt; on Debian 12 the boards boot on QEMU from bookworm-backports; see doc/testing.md)"
done
if [ "$binary" = deb ]; then
    # The package is this build's own, made by its package test: missing, it
    # is a fault, not a reason to skip.
    debs=("${PINPULSE_EMULATED_PACKAGE_DIR:-}"/pinpulse_*_armhf.deb)
    deb=${debs[0]}
    if [ ${#debs[@]} != 1 ] || [ ! -s "$deb" ]; then
        echo "not one pinpulse_*_armhf.deb in PINPULSE_EMULATED_PACKAGE_DIR '${PINPULSE_EMULATED_PACKAGE_DIR:-}'"
        exit 1
    fi
fi

set -e
rm -rf "$dir"
mkdir -p "$dir/root"/{bin,proc,sys,dev}
# A tree configured by an older version of this script may hold linker
# flags it no longer passes (a -static that breaks the static-pie link), so
# they are cleared, not inherited.
build() {
    cmake -S "$src" -B "$work/aarch64" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/aarch64-linux-gnu.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DPINPULSE_GPIO=board \
        -DBUILD_TESTING=OFF -UCMAKE_EXE_LINKER_FLAGS >"$work/aarch64-configure.log" ||
        { cat "$work/aarch64-configure.log"; return 1; }
    cmake --build "$work/aarch64" --target pinpulse -j"$(nproc)" >"$work/aarch64-build.log" ||
        { cat "$work/aarch64-build.log"; return 1; }
    cp "$work/aarch64/pinpulse" "$dir/root/bin/pinpulse"
}
# The module against the guest kernel's headers, in a copy of its sources
# (kbuild writes beside them); copies keep their times, so make redoes only
# what changed. map-check is the guest's probe of what the device maps;
# file-capability gives pinpulse the package's capability there.
build_module() {
    local out=$work/gpiomem-${headers#headers-}
    mkdir -p "$out" "$dir/root/lib/modules"
    cp -p "$src"/tests/emulated/gpiomem/{Kbuild,gpiomem.c} "$out/"
    # No BTF for the module: a test module needs none, and 6.12's kbuild
    # would want pahole for it.
    make -C "$guest/$headers/build" M="$out" ARCH="$karch" CROSS_COMPILE="$cross" KCFLAGS=-Werror \
        CONFIG_DEBUG_INFO_BTF_MODULES= modules >"$out/build.log" 2>&1 || { cat "$out/build.log"; return 1; }
    "${cross}gcc-12" -static -O2 -Wall -Wextra -Werror -D_FILE_OFFSET_BITS=64 \
        -o "$out/map-check" "$src/tests/emulated/gpiomem/map-check.c"
    "${cross}gcc-12" -static -O2 -Wall -Wextra -Werror \
        -o "$out/file-capability" "$src/tests/emulated/gpiomem/file-capability.c"
    cp "$out/gpiomem.ko" "$dir/root/lib/modules/gpiomem.ko"
    cp "$out/map-check" "$dir/root/bin/gpiomem-map-check"
    cp "$out/file-capability" "$dir/root/bin/file-capability"
}
exec {lock}>"$work/build.lock"
flock "$lock"
[ "$binary" != build ] || build
[ "$access" != gpiomem ] && [ "$access" != large-pages ] || build_module
flock -u "$lock"
if [ "$binary" = deb ]; then
    dpkg-deb -x "$deb" "$dir/package"
    cp "$dir/package/usr/bin/pinpulse" "$dir/root/bin/pinpulse"
fi

root=$dir/root
cp "$guest/$busybox" "$root/bin/busybox"
ln -s busybox "$root/bin/sh" # for /init's own interpreter line
cp "$src/tests/emulated/guest-init" "$root/init"
chmod 755 "$root/bin/busybox" "$root/bin/pinpulse" "$root/init"
if [ -n "$holders" ]; then
    mkdir -p "$root/lib/modules"
    cp "$guest/$leds_module" "$root/lib/modules/"
fi
(cd "$root" && find . | cpio -o -H newc --quiet) | gzip -1 >"$dir/initramfs.gz"
if [ "$tree" = qemu ]; then
    "$emulator" -M "$machine" "${hardware[@]}" -machine dumpdtb="$dir/$dtb" >/dev/null 2>&1
else
    cp "$guest/$trees$dtb" "$dir/$dtb"
fi
[ ${#compatible[@]} -eq 0 ] || fdtput -t s "$dir/$dtb" / compatible "${compatible[@]}"
# gpio_hog TREE NAME GPIO: a gpio-hog child of the GPIO node (the first of
# the bus's gpio@ nodes, before any decoy is put first): the kernel itself
# makes GPIO an output, HIGH, at boot, and holds it under the hog's name.
gpio_hog() {
    local hog
    hog=/soc/$(fdtget -l "$1" /soc | awk '/^gpio@/ && !found++')/$2
    fdtput -c "$1" "$hog"
    fdtput "$1" "$hog" gpio-hog
    fdtput -t u "$1" "$hog" gpios "$3" 0
    fdtput "$1" "$hog" output-high
    fdtput -t s "$1" "$hog" line-name "$2"
}
if [ -n "$holders" ]; then
    gpio_hog "$dir/$dtb" "$holders" 6
    # An LED on GPIO4 (the 1-Wire default pin, wiringPi 7), lit, which the
    # gpio-leds driver takes when its module is loaded. The board's own
    # LEDs stay off: their heartbeat would change lines inside the board.
    gpio_node=/soc/$(fdtget -l "$dir/$dtb" /soc | awk '/^gpio@/ && !found++')
    fdtput -t s "$dir/$dtb" /leds status disabled
    fdtput -p -c "$dir/$dtb" /header-leds/led
    fdtput -t s "$dir/$dtb" /header-leds compatible gpio-leds
    fdtput -t s "$dir/$dtb" /header-leds/led label header-led
    fdtput -t s "$dir/$dtb" /header-leds/led default-state on
    fdtput -t u "$dir/$dtb" /header-leds/led gpios "$(fdtget "$dir/$dtb" "$gpio_node" phandle)" 4 0
fi
if [ "$access" = gpiomem ]; then
    # A disabled GPIO controller, first of the bus's nodes, at the block
    # after the GPIO block's (UART0's): the module must pass it by.
    decoy=/soc/gpio@7e201000
    fdtput -c "$dir/$dtb" "$decoy"
    fdtput -t s "$dir/$dtb" "$decoy" compatible brcm,bcm2835-gpio
    fdtput -t x "$dir/$dtb" "$decoy" reg 7e201000 1000
    fdtput -t s "$dir/$dtb" "$decoy" status disabled
fi
if [ "$access" = large-pages ]; then
    fdtput -c "$dir/$dtb" /gpio@c000000
    fdtput -t s "$dir/$dtb" /gpio@c000000 compatible brcm,bcm2835-gpio
    fdtput -t x "$dir/$dtb" /gpio@c000000 reg 0 c000000 0 b4
fi
[ "$access" != chardev-held ] || gpio_hog "$dir/$dtb" "$refusal" 4
set +e

: >"$console"
# Everything after the kernel's "--" goes to /init as its arguments.
"$emulator" -M "$machine" "${hardware[@]}" "${clock[@]}" -display none -monitor none "${serial[@]}" \
    -kernel "$guest/$kernel" -dtb "$dir/$dtb" -initrd "$dir/initramfs.gz" \
    -append "$append rdinit=/init $iomem panic=-1 loglevel=4 -- $cases" \
    </dev/null 2>"$dir/qemu.log" &
qemu=$!
# Killed outright: once the guest has written its end marker, qemu has
# nothing left to write (the console file takes each byte as it comes),
# and a raspi2b qemu sent SIGTERM once slept on, for the test's timeout.
trap 'kill -KILL $qemu 2>/dev/null' EXIT

# A guest panic halts without ending qemu, so the console is watched for it.
# The times, to the watch's half second: the boot (to the guest's first
# line) and the cases.
started=$SECONDS start=$EPOCHREALTIME ready=
while ! grep -q PINPULSE-GUEST-END "$console"; do
    [ -n "$ready" ] || ! grep -q '^guest ready' "$console" || ready=$EPOCHREALTIME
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
kill -KILL $qemu 2>/dev/null
wait $qemu 2>/dev/null

# A run that writes into the wrong block can put bytes of any value on the
# console: it is read as text all the same.
results=$(tr -d '\r' <"$console" | grep -a '^result ')
passed=$(grep -c '^result [^ ]* ok' <<<"$results")
failed=$(grep -c -v '^result [^ ]* ok' <<<"$results")
echo "$results"
times=$(awk -v start="$start" -v ready="${ready:-$EPOCHREALTIME}" -v end="$EPOCHREALTIME" \
    'BEGIN { printf "booted in %.1f s, cases in %.1f s", ready - start, end - ready }')
echo "$name (qemu $machine, $kernel, $dtb, $access${compatible:+, root compatible ${compatible[*]}}): $passed checks passed, $failed failed; $times"
if [ "$failed" -ne 0 ] || [ "$passed" -eq 0 ]; then
    echo "--- guest console, results left out"; tr -d '\r' <"$console" | grep -a -v '^result '
    exit 1
fi
