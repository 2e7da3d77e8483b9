# Cross build for 32-bit Raspberry Pi OS (Debian architecture armhf) that
# also runs on the ARMv6 boards (Pi 1, Zero, Zero W, CM1), with Debian's
# g++-arm-linux-gnueabi; test binaries run under qemu-user on an ARM1176.
#
# Not the armhf cross compiler: Debian's armhf C and C++ libraries are built
# for ARMv7 with Thumb-2, and their code lands in every binary linked against
# them, whatever -march says. The armel libraries are ARMv5TE, so with
# -march=armv6 -marm the whole binary is ARMv6. Their float ABI is soft, so
# our code passes floats in core registers but computes them on the VFP
# every Pi has (softfp). The shipped binaries are static, so that ABI never
# meets the armhf system's libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv6l)

set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_C_FLAGS_INIT "-march=armv6 -marm -mfpu=vfp -mfloat-abi=softfp")
# -Wno-psabi: GCC notes that GCC 7.1 changed how some C++ arguments are
# passed on ARM; everything here is built by one compiler, so it cannot bite.
set(CMAKE_CXX_FLAGS_INIT "-march=armv6 -marm -mfpu=vfp -mfloat-abi=softfp -Wno-psabi")

set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The ARM1176 of the Pi 1 and Zero: an ARMv7 instruction stops a test there.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu arm1176 -L /usr/arm-linux-gnueabi)
