/*
 * A GPIO library for Raspberry Pi boards that drives the SoC's GPIO
 * registers directly, so pinpulse needs nothing beyond the kernel.
 *
 * The register block is reached through /dev/gpiomem where the kernel offers
 * it (Raspberry Pi OS: no root needed, members of the gpio group may open
 * it); elsewhere through /dev/mem at the address the device tree gives
 * (root, and on mainline kernels the boot parameter iomem=relaxed, since
 * the kernel's own pin driver has claimed the block).
 *
 * Nothing is unmapped or reset at exit: the pins keep the function and level
 * they were given. The kernel's GPIO character device cannot promise that,
 * since on these SoCs a released line returns to input.
 */
#include <wiringPi.h>

#include "bcm_registers.h"
#include "wait.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

const char gpiomem_path[] = "/dev/gpiomem";
const char mem_path[] = "/dev/mem";
const char ranges_path[] = "/proc/device-tree/soc/ranges";

volatile uint32_t *gpio_block;

// One line on standard error, as "program: what failed (what to try)".
__attribute__((format(printf, 1, 2))) void complain(const char *format, ...)
{
    fprintf(stderr, "%s: ", program_invocation_short_name);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
}

// Reads a small device tree property; returns its size, or -1 with errno.
ssize_t read_property(const char *path, uint8_t *data, size_t size)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t length = 0;
    while (length < size) {
        const ssize_t n = read(fd, data + length, size - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        length += static_cast<size_t>(n);
    }
    const int saved = errno;
    close(fd);
    errno = saved;
    return static_cast<ssize_t>(length);
}

// A node's #address-cells or #size-cells; absent means the device tree
// default.
int cells_property(const char *path, int fallback)
{
    uint8_t cell[4];
    if (read_property(path, cell, sizeof cell) != 4)
        return fallback;
    return (cell[0] << 24) | (cell[1] << 16) | (cell[2] << 8) | cell[3];
}

void *map_block(int fd, off_t offset)
{
    void *block = mmap(nullptr, bcm::block_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    return block == MAP_FAILED ? nullptr : block;
}

volatile uint32_t *map_through_gpiomem(bool *absent)
{
    const int fd = open(gpiomem_path, O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        *absent = errno == ENOENT;
        if (!*absent)
            complain("cannot open %s: %s (add your user to the gpio group, or run as root)",
                     gpiomem_path, strerror(errno));
        return nullptr;
    }
    *absent = false;
    void *block = map_block(fd, 0);
    if (block == nullptr)
        complain("cannot map %s: %s", gpiomem_path, strerror(errno));
    close(fd); // the mapping outlives the descriptor
    return static_cast<volatile uint32_t *>(block);
}

volatile uint32_t *map_through_mem()
{
    uint8_t ranges[256];
    const ssize_t size = read_property(ranges_path, ranges, sizeof ranges);
    if (size < 0) {
        complain("no Raspberry Pi GPIO here: cannot read %s: %s (this build drives Broadcom "
                 "GPIO registers; elsewhere use pinpulse-sim)",
                 ranges_path, strerror(errno));
        return nullptr;
    }
    const int parent_cells = cells_property("/proc/device-tree/#address-cells", 2);
    const int child_cells = cells_property("/proc/device-tree/soc/#address-cells", 2);
    const int size_cells = cells_property("/proc/device-tree/soc/#size-cells", 1);
    uint64_t base = 0;
    if (!bcm::peripheral_base_from_ranges(ranges, static_cast<size_t>(size), child_cells,
                                          parent_cells, size_cells, &base)) {
        complain("no Raspberry Pi GPIO here: %s maps no peripheral bus at 0x%08x (this build "
                 "drives Broadcom GPIO registers; elsewhere use pinpulse-sim)",
                 ranges_path, bcm::peripheral_bus_address);
        return nullptr;
    }
    const unsigned long long address = base + bcm::gpio_offset;
    const int fd = open(mem_path, O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        complain("cannot open %s: %s (%s is missing; run as root)", mem_path, strerror(errno),
                 gpiomem_path);
        return nullptr;
    }
    void *block = map_block(fd, static_cast<off_t>(address));
    if (block == nullptr)
        complain("cannot map GPIO registers at 0x%llx through %s: %s (boot with iomem=relaxed, "
                 "or use a kernel that provides %s)",
                 address, mem_path, strerror(errno), gpiomem_path);
    close(fd);
    return static_cast<volatile uint32_t *>(block);
}

} // namespace

extern "C" int wiringPiSetup(void)
{
    precise_wait_init();
    if (gpio_block != nullptr)
        return 0;
    bool gpiomem_absent = false;
    gpio_block = map_through_gpiomem(&gpiomem_absent);
    if (gpio_block == nullptr && gpiomem_absent)
        gpio_block = map_through_mem();
    return gpio_block != nullptr ? 0 : -1;
}

// OUTPUT and INPUT; other modes (pulls, PWM, clocks) are not offered.
extern "C" void pinMode(int pin, int mode)
{
    if (gpio_block != nullptr)
        bcm::pin_mode(gpio_block, pin, mode);
}

extern "C" void digitalWrite(int pin, int value)
{
    if (gpio_block != nullptr)
        bcm::digital_write(gpio_block, pin, value);
}

extern "C" void delayMicroseconds(unsigned int howLong)
{
    precise_wait_us(howLong);
}
