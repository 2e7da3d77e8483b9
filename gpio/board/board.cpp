/*
 * A GPIO library for Raspberry Pi boards that drives the GPIO registers
 * directly, so pinpulse needs nothing beyond the kernel.
 *
 * It first learns from the device tree which SoC it runs on, and refuses
 * anything but the Raspberry Pi SoCs before any device is opened: the same
 * register addresses mean something else on other machines. Then it
 * chooses the driver of the chip that carries the header pins, once:
 *   BCM2835, BCM2836, BCM2837, BCM2711: the SoC's own GPIO block, through
 *     /dev/gpiomem where the kernel offers it (Raspberry Pi OS: the gpio
 *     group may open it), elsewhere through /dev/mem at the address the
 *     device tree gives (root, and on mainline kernels the boot parameter
 *     iomem=relaxed, since the kernel's own pin driver has claimed the block).
 *   BCM2712 (Raspberry Pi 5, 500, CM5): RP1's GPIO, through /dev/gpiomem0
 *     (/dev/rp1-gpiomem on the first Pi 5 kernels) only. Its /dev/mem holds
 *     no Broadcom GPIO block where the older SoCs have theirs, so it is
 *     never mapped there.
 *
 * Nothing is unmapped or reset at exit: the pins keep the function and level
 * they were given. Registers give that on every kernel; a line of the
 * kernel's GPIO character device goes back to input when released on some
 * kernels and stays as it was on others.
 */
#include "board.h"

#include <wiringPi.h>

#include "bcm_registers.h"
#include "rp1_registers.h"
#include "wait.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

namespace board {

struct chip {
    // Maps the chip's registers through its device under root, filling
    // registers, size and fd; false after one line on standard error.
    bool (*map)(const char *root, const identity &id, gpio *g);
    void (*set_mode)(const gpio &g, int gpio, int mode);
    void (*write_level)(volatile uint32_t *registers, int gpio, int value);
};

namespace {

const char elsewhere[] = "this build drives Raspberry Pi GPIO only; elsewhere use pinpulse-sim";
const char group_hint[] = "add your user to the gpio group, or run as root";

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

// A device tree string fit to quote in a message: it comes from firmware.
const char *printable(const char *s, char *out, size_t size)
{
    size_t i = 0;
    for (; s[i] != '\0' && i + 1 < size; ++i)
        out[i] = s[i] >= 0x20 && s[i] < 0x7f ? s[i] : '?';
    out[i] = '\0';
    return out;
}

// Opens a device for reading and writing, never as descriptor 0, 1 or 2:
// with standard output closed at start, open would hand out 1, and a later
// printf would write into the registers.
int open_device(const char *path)
{
    const int fd = open(path, O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int saved = errno;
    close(fd);
    errno = saved;
    return high;
}

bool map_device(int fd, size_t size, off_t offset, gpio *g)
{
    void *block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    if (block == MAP_FAILED)
        return false;
    g->registers = static_cast<volatile uint32_t *>(block);
    g->size = size;
    return true;
}

// --- Broadcom GPIO block (BCM2835, BCM2836, BCM2837, BCM2711)

// A node's #address-cells or #size-cells; absent or malformed means the
// device tree default. Counts beyond 2 come back as 3, which
// peripheral_base_from_ranges refuses.
int cells_property(const char *tree, const char *name, int fallback)
{
    uint32_t cells = 0;
    if (!dt::read_cell(tree, name, &cells))
        return fallback;
    return cells <= 2 ? static_cast<int>(cells) : 3;
}

bool broadcom_map_mem(const char *root, const identity &id, gpio *g, const char *gpiomem)
{
    const char hint[] = "use a kernel that provides";
    char soc_node[64];
    if (!dt::find_soc_node(id.tree, soc_node, sizeof soc_node)) {
        complain("cannot find the GPIO registers: %s is missing and %s has no soc node (%s %s)",
                 gpiomem, id.tree, hint, gpiomem);
        return false;
    }
    char name[dt::path_size];
    uint8_t ranges[256];
    snprintf(name, sizeof name, "%s/ranges", soc_node);
    const ssize_t size = dt::read_property(id.tree, name, ranges, sizeof ranges);
    if (size < 0) {
        complain("cannot find the GPIO registers: cannot read %s/%s: %s (%s %s)", id.tree, name,
                 strerror(errno), hint, gpiomem);
        return false;
    }
    const int parent_cells = cells_property(id.tree, "#address-cells", 2);
    snprintf(name, sizeof name, "%s/#address-cells", soc_node);
    const int child_cells = cells_property(id.tree, name, 2);
    snprintf(name, sizeof name, "%s/#size-cells", soc_node);
    const int size_cells = cells_property(id.tree, name, 1);
    uint64_t base = 0;
    if (!bcm::peripheral_base_from_ranges(ranges, static_cast<size_t>(size), child_cells,
                                          parent_cells, size_cells, &base)) {
        complain("cannot find the GPIO registers: %s/%s/ranges maps no peripheral bus at 0x%08x "
                 "(%s %s)",
                 id.tree, soc_node, bcm::peripheral_bus_address, hint, gpiomem);
        return false;
    }
    const uint64_t address = base + bcm::gpio_offset;
    char mem[dt::path_size];
    if (!dt::join_path(mem, sizeof mem, root, "dev/mem"))
        return false;
    const int fd = open_device(mem);
    if (fd < 0) {
        complain("cannot open %s: %s (%s is missing; run as root)", mem, strerror(errno), gpiomem);
        return false;
    }
    if (address > static_cast<uint64_t>(INT64_MAX) ||
        !map_device(fd, bcm::block_size, static_cast<off_t>(address), g)) {
        complain("cannot map GPIO registers at 0x%llx through %s: %s (boot with iomem=relaxed, "
                 "or %s %s)",
                 static_cast<unsigned long long>(address), mem, strerror(errno), hint, gpiomem);
        close(fd);
        return false;
    }
    g->fd = fd;
    return true;
}

bool broadcom_map(const char *root, const identity &id, gpio *g)
{
    char gpiomem[dt::path_size];
    if (!dt::join_path(gpiomem, sizeof gpiomem, root, "dev/gpiomem"))
        return false;
    const int fd = open_device(gpiomem);
    if (fd < 0 && errno == ENOENT)
        return broadcom_map_mem(root, id, g, gpiomem);
    if (fd < 0) {
        complain("cannot open %s: %s (%s)", gpiomem, strerror(errno), group_hint);
        return false;
    }
    if (!map_device(fd, bcm::block_size, 0, g)) {
        complain("cannot map %s: %s", gpiomem, strerror(errno));
        close(fd);
        return false;
    }
    g->fd = fd;
    return true;
}

// A GPFSEL register holds the functions of ten pins and has no set/clear
// twins, so changing one pin is a read-modify-write of the others' too:
// two processes doing it at once can revert each other. It is done under
// an exclusive flock on the mapped device file, which other runs of
// pinpulse take as well, and scripts can with flock(1). Level writes go
// through GPSET/GPCLR, which touch only the pin named, and need no lock.
void broadcom_set_mode(const gpio &g, int gpio, int mode)
{
    int locked = -1;
    while ((locked = flock(g.fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    // Without the lock (no lock support) the update is still made: the pin
    // must change either way.
    bcm::set_mode(g.registers, gpio, mode);
    if (locked == 0)
        flock(g.fd, LOCK_UN);
}

const chip broadcom = {broadcom_map, broadcom_set_mode, bcm::write_level};

// --- RP1 (BCM2712)

// RP1's GPIO window, through the Raspberry Pi kernel's gpiomem driver. It
// names the device after its device tree node: /dev/gpiomem0 today,
// /dev/rp1-gpiomem on the first Pi 5 kernels (autumn 2023), the same node
// and window (RP1's 0x400d0000, 0x30000 bytes) under its first name.
bool rp1_map(const char *root, const identity & /*id*/, gpio *g)
{
    char gpiomem0[dt::path_size], first_name[dt::path_size];
    if (!dt::join_path(gpiomem0, sizeof gpiomem0, root, "dev/gpiomem0") ||
        !dt::join_path(first_name, sizeof first_name, root, "dev/rp1-gpiomem"))
        return false;
    const char *device = gpiomem0;
    int fd = open_device(gpiomem0);
    if (fd < 0 && errno == ENOENT) {
        device = first_name;
        fd = open_device(first_name);
    }
    if (fd < 0 && errno == ENOENT) {
        complain("cannot open %s: %s (nor %s; BCM2712 boards reach their header pins through "
                 "RP1 with this device, which Raspberry Pi OS kernels provide)",
                 gpiomem0, strerror(errno), first_name);
        return false;
    }
    if (fd < 0) {
        complain("cannot open %s: %s (%s)", device, strerror(errno), group_hint);
        return false;
    }
    const bool mapped = map_device(fd, rp1::window_size, 0, g);
    if (!mapped)
        complain("cannot map %s: %s", device, strerror(errno));
    close(fd); // the mapping outlives the descriptor, and RP1 needs no lock
    return mapped;
}

// No lock here: output enables and levels change through RP1's set and
// clear aliases, which touch only the bits written as 1, and the function
// and pad of a GPIO are words of its own.
void rp1_set_mode(const gpio &g, int gpio, int mode)
{
    rp1::set_mode(g.registers, gpio, mode);
}

const chip rp1_chip = {rp1_map, rp1_set_mode, rp1::write_level};

// The boards of the BCM2712 family: Pi 5, Pi 500, CM5.
const char *const bcm2712_boards[] = {"raspberrypi,5-model-b", "raspberrypi,500",
                                      "raspberrypi,5-compute-module", nullptr};

// The SoCs this library drives. The next one is one more row, and its chip
// one more driver above if it is new.
const soc socs[] = {
    {"brcm,bcm2835", "BCM2835", &broadcom, false, nullptr},
    {"brcm,bcm2836", "BCM2836", &broadcom, false, nullptr},
    {"brcm,bcm2837", "BCM2837", &broadcom, false, nullptr},
    {"brcm,bcm2711", "BCM2711", &broadcom, false, nullptr},
    {"brcm,bcm2712", "BCM2712", &rp1_chip, true, bcm2712_boards},
};

bool is_stepping_of(const char *s, const char *soc_string)
{
    const size_t length = strlen(soc_string);
    return strncmp(s, soc_string, length) == 0 && s[length] >= 'a' && s[length] <= 'z' &&
           s[length + 1] >= '0' && s[length + 1] <= '9' && s[length + 2] == '\0';
}

// The SoC one compatible string names, or nullptr.
const soc *soc_named_by(const char *s)
{
    for (const soc &c : socs) {
        if (strcmp(s, c.compatible) == 0 || (c.steppings && is_stepping_of(s, c.compatible)))
            return &c;
        for (const char *const *board = c.boards; board != nullptr && *board != nullptr; ++board)
            if (strcmp(s, *board) == 0)
                return &c;
    }
    return nullptr;
}

} // namespace

bool identify(const char *root, identity *id)
{
    if (!dt::find_tree(root, id->tree, sizeof id->tree)) {
        char where[dt::path_size];
        dt::join_path(where, sizeof where, root, "proc/device-tree");
        complain("no Raspberry Pi GPIO here: no device tree at %s (%s)", where, elsewhere);
        return false;
    }
    // Real lists are well under 100 bytes: one board string or a few, then
    // the SoC.
    char compatible[256];
    const ssize_t size = dt::read_property(
        id->tree, "compatible", reinterpret_cast<uint8_t *>(compatible), sizeof compatible);
    if (size < 0) {
        complain("no Raspberry Pi GPIO here: cannot read %s/compatible: %s (%s)", id->tree,
                 strerror(errno), elsewhere);
        return false;
    }
    const size_t length = static_cast<size_t>(size);
    if (!dt::is_string_list(compatible, length)) {
        complain("no Raspberry Pi GPIO here: %s/compatible is not a list of strings (%s)", id->tree,
                 elsewhere);
        return false;
    }
    // Most specific first: the first string that names a SoC decides.
    for (size_t at = 0; at < length && id->found == nullptr; at += strlen(compatible + at) + 1)
        id->found = soc_named_by(compatible + at);
    if (id->found == nullptr) {
        const char *soc_string = dt::last_string(compatible, length);
        char board_text[128], soc_text[128];
        complain("no Raspberry Pi GPIO here: the device tree names board '%s' with SoC '%s' (%s)",
                 printable(compatible, board_text, sizeof board_text),
                 printable(soc_string, soc_text, sizeof soc_text), elsewhere);
        return false;
    }
    uint32_t revision = 0;
    const bool has_revision = dt::read_cell(id->tree, "system/linux,revision", &revision);
    id->header = pin_map::header_of(compatible, length, has_revision ? &revision : nullptr);
    return true;
}

int setup(const char *root, gpio *g)
{
    identity id;
    if (!identify(root, &id))
        return -1;
    gpio found;
    found.driver = id.found->driver;
    found.header = id.header;
    if (!found.driver->map(root, id, &found))
        return -1;
    *g = found;
    return 0;
}

void pin_mode(const gpio &g, int pin, int mode)
{
    const int gpio = pin_map::gpio_of_wiringpi_pin(pin, g.header);
    if (g.driver != nullptr && gpio >= 0)
        g.driver->set_mode(g, gpio, mode);
}

void digital_write(const gpio &g, int pin, int value)
{
    const int gpio = pin_map::gpio_of_wiringpi_pin(pin, g.header);
    if (g.driver != nullptr && gpio >= 0)
        g.driver->write_level(g.registers, gpio, value);
}

} // namespace board

namespace {

board::gpio the_board; // set up once by wiringPiSetup

} // namespace

extern "C" int wiringPiSetup(void)
{
    if (the_board.driver == nullptr && board::setup("/", &the_board) != 0)
        return -1;
    // Only for a board it drives: a refused run changes nothing, its
    // scheduling included.
    precise_wait_init();
    return 0;
}

// OUTPUT and INPUT; other modes (pulls, PWM, clocks) are not offered.
extern "C" void pinMode(int pin, int mode)
{
    board::pin_mode(the_board, pin, mode);
}

extern "C" void digitalWrite(int pin, int value)
{
    board::digital_write(the_board, pin, value);
}

extern "C" void delayMicroseconds(unsigned int howLong)
{
    precise_wait_us(howLong);
}
