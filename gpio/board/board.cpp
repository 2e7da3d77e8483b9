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
#include "report.h"
#include "rp1_registers.h"
#include "wait.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

// What to try when a device would not open: the gpio group where the
// permissions stopped it, nothing otherwise.
const char *open_hint(int error)
{
    return error == EACCES || error == EPERM ? group_hint : nullptr;
}

// Opens a device for reading and writing. Descriptors 0, 1 and 2 are the
// caller's to hold open (pinpulse's main does), or a later printf would
// write into the registers.
int open_device(const char *path)
{
    return open(path, O_RDWR | O_SYNC | O_CLOEXEC);
}

const char *kind_of(mode_t mode)
{
    return S_ISDIR(mode)    ? "directory"
           : S_ISFIFO(mode) ? "FIFO"
           : S_ISSOCK(mode) ? "socket"
           : S_ISBLK(mode)  ? "block device"
                            : "file of no known kind";
}

// Maps size bytes at offset of the device open as fd, once it is seen to
// hold them: the kernel's character device, or a regular file that long (a
// stand-in in tests). Anything else could not be mapped as registers: a
// file too short faults on the first store past its end (SIGBUS), or keeps
// no store made past it within its last page. what names the mapping for
// the message; mmap_hint is what to try when the kernel refuses it. False
// after one line.
bool map_device(int fd, const char *what, size_t size, uint64_t offset, const char *mmap_hint,
                gpio *g)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        report_error(nullptr, "%s: %s", what, strerror(errno));
        return false;
    }
    if (!S_ISCHR(st.st_mode) && !S_ISREG(st.st_mode)) {
        report_error(nullptr, "%s: it is a %s, not a character device", what, kind_of(st.st_mode));
        return false;
    }
    const uint64_t end = offset + size; // the callers keep offset below INT64_MAX - size
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) < end) {
        report_error(nullptr,
                     "%s: it is a regular file of %llu bytes, too short for the %llu the "
                     "registers need",
                     what, static_cast<unsigned long long>(st.st_size),
                     static_cast<unsigned long long>(end));
        return false;
    }
    void *block =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(offset));
    if (block == MAP_FAILED) {
        report_error(mmap_hint, "%s: %s", what, strerror(errno));
        return false;
    }
    g->registers = static_cast<volatile uint32_t *>(block);
    g->size = size;
    return true;
}

// --- Broadcom GPIO block (BCM2835, BCM2836, BCM2837, BCM2711)

// The cell count that property gives node's children, as the kernel takes
// it (dt::cell_count), into count; false after one line when it is
// malformed or not 1 or 2. A default in place of one that is there but
// unreadable, cut short or a FIFO could put the registers at a wrong
// address, and the kernel reads no other counts for a bus like this.
bool cell_count(const char *tree, const char *node, const char *property, const char *what,
                uint32_t *count)
{
    char name[dt::path_size], shown[dt::path_size];
    if (!dt::cell_count(tree, node, property, count, name)) {
        const char *reason = errno == ERANGE   ? "is not one 32-bit cell"
                             : errno == EINVAL ? "is not a regular file"
                                               : nullptr;
        if (reason != nullptr)
            report_error(nullptr, "cannot find the GPIO registers: '%s/%s' %s", tree,
                         dt::printable(name, shown, sizeof shown), reason);
        else
            report_error(nullptr, "cannot find the GPIO registers: cannot read '%s/%s': %s", tree,
                         dt::printable(name, shown, sizeof shown), strerror(errno));
        return false;
    }
    if (*count < 1 || *count > 2) {
        report_error(nullptr,
                     "cannot find the GPIO registers: '%s/%s' is %u; %s of 1 or 2 cells are "
                     "read here",
                     tree, dt::printable(name, shown, sizeof shown), *count, what);
        return false;
    }
    return true;
}

bool broadcom_map_mem(const char *root, const identity &id, gpio *g, const char *gpiomem)
{
    char hint[dt::path_size + 128];
    snprintf(hint, sizeof hint, "use a kernel that provides '%s'", gpiomem);
    char soc_node[64];
    if (!dt::find_soc_node(id.tree, soc_node, sizeof soc_node)) {
        if (errno == ENOENT)
            report_error(hint,
                         "cannot find the GPIO registers: '%s' is missing and '%s' has no "
                         "soc node",
                         gpiomem, id.tree);
        else
            report_error(nullptr, "cannot find the GPIO registers: cannot read '%s': %s", id.tree,
                         strerror(errno));
        return false;
    }
    // The node's name comes from the tree: quoted only as printable.
    char soc[sizeof soc_node];
    dt::printable(soc_node, soc, sizeof soc);
    uint32_t parent_cells = 0, child_cells = 0, size_cells = 0;
    if (!cell_count(id.tree, "", "#address-cells", "addresses", &parent_cells) ||
        !cell_count(id.tree, soc_node, "#address-cells", "addresses", &child_cells) ||
        !cell_count(id.tree, soc_node, "#size-cells", "sizes", &size_cells))
        return false;
    char name[dt::path_size];
    uint8_t ranges[256];
    snprintf(name, sizeof name, "%s/ranges", soc_node);
    const ssize_t size = dt::read_property(id.tree, name, ranges, sizeof ranges);
    if (size < 0) {
        report_error(errno == ENOENT ? hint : nullptr,
                     "cannot find the GPIO registers: cannot read '%s/%s/ranges': %s", id.tree, soc,
                     strerror(errno));
        return false;
    }
    // The GPIO node's own address on the bus, translated as the kernel
    // translates it for its pin driver, so both reach the same block.
    uint64_t address = 0;
    switch (dt::translate(ranges, static_cast<size_t>(size), child_cells, parent_cells, size_cells,
                          bcm::gpio_bus_address, bcm::block_size, &address)) {
    case dt::translation::found:
        break;
    case dt::translation::not_mapped:
        report_error(hint,
                     "cannot find the GPIO registers: '%s/%s/ranges' maps no address for their "
                     "bus address 0x%08x",
                     id.tree, soc, bcm::gpio_bus_address);
        return false;
    case dt::translation::wraps:
        report_error(hint,
                     "cannot find the GPIO registers: '%s/%s/ranges' puts them past the end of "
                     "the %u-bit address space",
                     id.tree, soc, parent_cells * 32);
        return false;
    }
    // /dev/mem takes its offset as a signed 64-bit off_t.
    if (address > static_cast<uint64_t>(INT64_MAX) - bcm::block_size) {
        report_error(hint,
                     "cannot find the GPIO registers: '%s/%s/ranges' puts them at 0x%llx, beyond "
                     "the offsets of /dev/mem",
                     id.tree, soc, static_cast<unsigned long long>(address));
        return false;
    }
    char mem[dt::path_size];
    if (!dt::join_path(mem, sizeof mem, root, "dev/mem"))
        return false;
    const int fd = open_device(mem);
    if (fd < 0) {
        // Root is told to run as root only where that is not what it does.
        const int error = errno;
        char missing[dt::path_size + 64];
        snprintf(missing, sizeof missing,
                 error == ENOENT ? "nor '%s'; use a kernel that provides it"
                 : open_hint(error) != nullptr && geteuid() != 0 ? "'%s' is missing; run as root"
                                                                 : "'%s' is missing",
                 gpiomem);
        report_error(missing, "cannot open '%s': %s", mem, strerror(error));
        return false;
    }
    char what[2 * dt::path_size];
    snprintf(what, sizeof what, "cannot map the GPIO registers at 0x%llx through '%s'",
             static_cast<unsigned long long>(address), mem);
    snprintf(hint, sizeof hint, "boot with iomem=relaxed, or use a kernel that provides '%s'",
             gpiomem);
    if (!map_device(fd, what, bcm::block_size, address, hint, g)) {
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
        report_error(open_hint(errno), "cannot open '%s': %s", gpiomem, strerror(errno));
        return false;
    }
    char what[dt::path_size + 32];
    snprintf(what, sizeof what, "cannot map '%s'", gpiomem);
    if (!map_device(fd, what, bcm::block_size, 0, nullptr, g)) {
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
        char hint[dt::path_size + 128];
        snprintf(hint, sizeof hint,
                 "nor '%s'; BCM2712 boards reach their header pins through RP1 with this device, "
                 "which Raspberry Pi OS kernels provide",
                 first_name);
        report_error(hint, "cannot open '%s': %s", gpiomem0, strerror(errno));
        return false;
    }
    if (fd < 0) {
        report_error(open_hint(errno), "cannot open '%s': %s", device, strerror(errno));
        return false;
    }
    char what[dt::path_size + 32];
    snprintf(what, sizeof what, "cannot map '%s'", device);
    const bool mapped = map_device(fd, what, rp1::window_size, 0, nullptr, g);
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
        if (errno != ENOENT) {
            report_error(nullptr, "cannot read the device tree at '%s': %s", id->tree,
                         strerror(errno));
            return false;
        }
        char where[dt::path_size];
        dt::join_path(where, sizeof where, root, "proc/device-tree");
        report_error(elsewhere, "no Raspberry Pi GPIO here: no device tree at '%s'", where);
        return false;
    }
    // Real lists are well under 100 bytes: one board string or a few, then
    // the SoC.
    char compatible[256];
    const ssize_t size = dt::read_property(
        id->tree, "compatible", reinterpret_cast<uint8_t *>(compatible), sizeof compatible);
    // Missing or far too long, it names no Raspberry Pi; a file that is
    // there but cannot be read says nothing about the machine.
    if (size < 0 && (errno == ENOENT || errno == EFBIG)) {
        report_error(elsewhere, "no Raspberry Pi GPIO here: cannot read '%s/compatible': %s",
                     id->tree, strerror(errno));
        return false;
    }
    if (size < 0) {
        report_error(nullptr, "cannot read '%s/compatible': %s", id->tree, strerror(errno));
        return false;
    }
    const size_t length = static_cast<size_t>(size);
    if (!dt::is_string_list(compatible, length)) {
        report_error(elsewhere,
                     "no Raspberry Pi GPIO here: '%s/compatible' is not a list of strings",
                     id->tree);
        return false;
    }
    // Most specific first: the first string that names a SoC decides.
    for (size_t at = 0; at < length && id->found == nullptr; at += strlen(compatible + at) + 1)
        id->found = soc_named_by(compatible + at);
    if (id->found == nullptr) {
        const char *soc_string = dt::last_string(compatible, length);
        char board_text[128], soc_text[128];
        report_error(elsewhere,
                     "no Raspberry Pi GPIO here: the device tree names board '%s' with SoC '%s'",
                     dt::printable(compatible, board_text, sizeof board_text),
                     dt::printable(soc_string, soc_text, sizeof soc_text));
        return false;
    }
    // A revision that is there but unreadable could choose the wrong
    // layout, and so the wrong GPIO.
    uint32_t revision = 0;
    const char revision_name[] = "system/linux,revision";
    const bool has_revision = dt::read_cell(id->tree, revision_name, &revision);
    if (!has_revision && errno != ENOENT && errno != EINVAL) {
        report_error(nullptr, "cannot read '%s/%s': %s", id->tree, revision_name, strerror(errno));
        return false;
    }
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
    return 0;
}

// OUTPUT and INPUT; other modes (pulls, PWM, clocks) are not offered. The
// first call on a board it drives takes the wait's scheduling: a refused
// run changes nothing, and a caller runs as started until it comes to its
// pins (the tool: after it has read its options). Taken here, before the
// pulse, so that none of its cost lands between a pulse's two writes.
extern "C" void pinMode(int pin, int mode)
{
    if (the_board.driver != nullptr)
        precise_wait_init();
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
