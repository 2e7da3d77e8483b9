#!/usr/bin/env bash
# Cross-builds pinpulse for aarch64 with the register-level GPIO library,
# boots it in an emulated Raspberry Pi 3 (qemu raspi3b) and checks the pins
# through the kernel's pin driver. Exit 77 (skipped) where the tools or the
# guest files are missing, unless PINPULSE_REQUIRE_RPI3=1.
#   run-emulated-test.sh SOURCE_DIR WORK_DIR GUEST_DIR
set -uo pipefail
src=$1 work=$2 guest=$3
limit=${PINPULSE_RPI3_TIMEOUT:-180}

skip() {
    echo "skipped: $*"
    if [ "${PINPULSE_REQUIRE_RPI3:-0}" = 1 ]; then
        echo "PINPULSE_REQUIRE_RPI3=1: a skip is a failure"
        exit 1
    fi
    exit 77
}
for tool in aarch64-linux-gnu-g++ qemu-system-aarch64 cpio gzip; do
    command -v "$tool" >/dev/null || skip "$tool not found (apt-get install g++-aarch64-linux-gnu qemu-system-arm cpio)"
done
for file in vmlinuz bcm2837-rpi-3-b.dtb busybox; do
    [ -s "$guest/$file" ] || skip "$guest/$file missing (run tests/rpi3/fetch-guest.sh $guest)"
done

set -e
mkdir -p "$work"
cmake -S "$src" -B "$work/aarch64" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/aarch64-linux-gnu.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXE_LINKER_FLAGS=-static -DPINPULSE_GPIO=board \
    -DBUILD_TESTING=OFF >"$work/aarch64-configure.log" ||
    { cat "$work/aarch64-configure.log"; exit 1; }
cmake --build "$work/aarch64" --target pinpulse -j"$(nproc)" >"$work/aarch64-build.log" ||
    { cat "$work/aarch64-build.log"; exit 1; }

root=$work/initramfs
rm -rf "$root"
mkdir -p "$root"/{bin,proc,sys,dev}
cp "$guest/busybox" "$root/bin/busybox"
ln -s busybox "$root/bin/sh" # for /init's own interpreter line
cp "$work/aarch64/pinpulse" "$root/bin/pinpulse"
cp "$src/tests/rpi3/guest-init" "$root/init"
chmod 755 "$root/bin/busybox" "$root/bin/pinpulse" "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet) | gzip -1 >"$work/initramfs.gz"
set +e

console=$work/console.log
: >"$console"
qemu-system-aarch64 -M raspi3b -display none -monitor none -serial "file:$console" \
    -kernel "$guest/vmlinuz" -dtb "$guest/bcm2837-rpi-3-b.dtb" -initrd "$work/initramfs.gz" \
    -append "console=ttyAMA0 rdinit=/init iomem=relaxed panic=-1 loglevel=4" </dev/null &
qemu=$!
trap 'kill $qemu 2>/dev/null' EXIT

started=$SECONDS
while ! grep -q PINPULSE-GUEST-END "$console"; do
    if ! kill -0 $qemu 2>/dev/null; then
        echo "qemu ended before the guest finished"; cat "$console"; exit 1
    fi
    if grep -q 'Kernel panic' "$console"; then
        echo "the guest kernel panicked"; tr -d '\r' <"$console"; exit 1
    fi
    if ((SECONDS - started > limit)); then
        echo "no end marker after ${limit}s"; cat "$console"; exit 1
    fi
    sleep 0.5
done
kill $qemu 2>/dev/null
wait $qemu 2>/dev/null

results=$(tr -d '\r' <"$console" | grep '^result ')
passed=$(grep -c '^result [^ ]* ok' <<<"$results")
failed=$(grep -c -v '^result [^ ]* ok' <<<"$results")
echo "$results"
echo "emulated Raspberry Pi 3: $passed checks passed, $failed failed, in $((SECONDS - started))s"
if [ "$failed" -ne 0 ] || [ "$passed" -eq 0 ]; then
    echo "--- guest console"; tr -d '\r' <"$console"
    exit 1
fi
