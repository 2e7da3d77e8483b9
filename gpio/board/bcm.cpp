#include "bcm.h"

#include <wiringPi.h>

#include "driver.h"
#include "report.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>

namespace bcm {

// NOLINTNEXTLINE(readability-non-const-parameter): written through a reference
void select_function(volatile uint32_t *block, int gpio, uint32_t function)
{
    if (gpio < 0 || gpio >= gpio_count)
        return;
    // The function select registers have no set/clear twins: this
    // read-modify-write is unavoidable, so it touches only this pin's bits.
    volatile uint32_t &fsel = block[gpfsel0 + static_cast<size_t>(gpio / 10)];
    const unsigned shift = static_cast<unsigned>(gpio % 10) * 3;
    fsel = (fsel & ~(7u << shift)) | ((function & 7u) << shift);
}

__attribute__((hot)) void write_level(volatile uint32_t *block, int gpio, int value)
{
    if (gpio < 0 || gpio >= gpio_count)
        return;
    const size_t bank = static_cast<size_t>(gpio / 32);
    block[(value != 0 ? gpset0 : gpclr0) + bank] = 1u << (gpio % 32);
}

namespace {

uint32_t function_of(const volatile uint32_t *block, int gpio)
{
    const unsigned shift = static_cast<unsigned>(gpio % 10) * 3;
    return (block[gpfsel0 + static_cast<size_t>(gpio / 10)] >> shift) & 7u;
}

} // namespace

void set_mode(volatile uint32_t *block, int gpio, int mode)
{
    if (gpio < 0 || gpio >= gpio_count)
        return;
    if (mode == INPUT) {
        select_function(block, gpio, function_input);
    } else if (mode == OUTPUT && function_of(block, gpio) != function_output) {
        const size_t bank = static_cast<size_t>(gpio / 32);
        const uint32_t bit = 1u << (gpio % 32);
        write_level(block, gpio, (block[gplev0 + bank] & bit) != 0 ? 1 : 0);
        select_function(block, gpio, function_output);
    }
}

namespace {

using board::verdict;

// The SoCs that carry the block. The kernel's pin driver is
// pinctrl-bcm2835 on each, and labels its chip after the BCM2711 there.
const board::soc socs[] = {
    {"brcm,bcm2835", "BCM2835", "pinctrl-bcm2835", false, nullptr},
    {"brcm,bcm2836", "BCM2836", "pinctrl-bcm2835", false, nullptr},
    {"brcm,bcm2837", "BCM2837", "pinctrl-bcm2835", false, nullptr},
    {"brcm,bcm2711", "BCM2711", "pinctrl-bcm2711", false, nullptr},
};

// Before 6.10 that driver makes every released pin an input.
const char without_parameter[] =
    ", and this kernel lets a released pin go back to input: use one that keeps it (6.10 or "
    "later, booted with pinctrl_bcm2835.persist_gpio_outputs=1)";

bool gpiomem_path(const char *root, char *path, size_t size)
{
    return dt::join_path(path, size, root, "dev/gpiomem");
}

verdict gpiomem_probe(const char *root, const board::identity & /*id*/, board::refusal *why)
{
    // Missing, it leaves the block to the ways after it. A path that cannot
    // be built fails in start.
    char gpiomem[dt::path_size];
    struct stat st {};
    if (!gpiomem_path(root, gpiomem, sizeof gpiomem) || stat(gpiomem, &st) == 0 || errno != ENOENT)
        return verdict::decides;
    snprintf(why->what, sizeof why->what, "cannot open '%s': %s", gpiomem, strerror(errno));
    why->hint[0] = '\0';
    return verdict::passes;
}

bool gpiomem_start(const char *root, const board::identity & /*id*/, board::state *s)
{
    char gpiomem[dt::path_size];
    if (!gpiomem_path(root, gpiomem, sizeof gpiomem))
        return false;
    board::register_device device{};
    device.path = gpiomem;
    device.name = "gpiomem";
    device.size = block_size;
    device.for_the_gpio_group = true;
    s->fd = board::map_registers(root, device, s); // kept for the lock
    return s->fd >= 0;
}

// The last way to the block, wherever the SoC has one: what fails then is
// said by start, with what would help.
verdict mem_probe(const char * /*root*/, const board::identity & /*id*/, board::refusal * /*why*/)
{
    return verdict::decides;
}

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

// What would let a run reach the pins where neither /dev/gpiomem nor the
// character device serves, in the terms of the kernel that runs, into
// with_mem; and the same without /dev/mem, for where it is missing. Root is
// told to run as root only where that is not what it does.
struct mem_remedies {
    char without_mem[2 * dt::path_size + 256];
    char with_mem[sizeof without_mem + 40];
};

void find_remedies(const char *root, const board::identity &id, const char *gpiomem,
                   mem_remedies *r)
{
    char missing[dt::path_size + 8];
    snprintf(missing, sizeof missing, "no '%s'", gpiomem);
    const char *joint = board::advise(root, id, missing, r->without_mem, sizeof r->without_mem);
    snprintf(r->with_mem, sizeof r->with_mem, "%s%s%s", r->without_mem, joint,
             geteuid() == 0 ? "boot with iomem=relaxed" : "run as root with iomem=relaxed");
}

// The /dev/mem way: the block at the address the device tree gives.
// Taken where /dev/gpiomem is missing (mainline kernels) and the character
// device does not serve, so the hints name what would.
bool mem_start(const char *root, const board::identity &id, board::state *s)
{
    // Its paths and texts not on the stack (board.cpp's setup says why).
    static char gpiomem[dt::path_size];
    if (!gpiomem_path(root, gpiomem, sizeof gpiomem))
        return false;
    static char hint[dt::path_size + 128];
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
    static char name[dt::path_size];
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
                          gpio_bus_address, block_size, &address)) {
    case dt::translation::found:
        break;
    case dt::translation::not_mapped:
        report_error(hint,
                     "cannot find the GPIO registers: '%s/%s/ranges' maps no address for their "
                     "bus address 0x%08x",
                     id.tree, soc, gpio_bus_address);
        return false;
    case dt::translation::wraps:
        report_error(hint,
                     "cannot find the GPIO registers: '%s/%s/ranges' puts them past the end of "
                     "the %u-bit address space",
                     id.tree, soc, parent_cells * 32);
        return false;
    }
    // /dev/mem takes its offset as a signed 64-bit off_t.
    if (address > static_cast<uint64_t>(INT64_MAX) - block_size) {
        report_error(hint,
                     "cannot find the GPIO registers: '%s/%s/ranges' puts them at 0x%llx, beyond "
                     "the offsets of /dev/mem",
                     id.tree, soc, static_cast<unsigned long long>(address));
        return false;
    }
    static char mem[dt::path_size];
    if (!dt::join_path(mem, sizeof mem, root, "dev/mem"))
        return false;
    static mem_remedies remedies;
    find_remedies(root, id, gpiomem, &remedies);
    static char what[2 * dt::path_size];
    snprintf(what, sizeof what, "cannot map the GPIO registers at 0x%llx through '%s'",
             static_cast<unsigned long long>(address), mem);
    board::register_device device{};
    device.path = mem;
    device.size = block_size;
    device.offset = address;
    device.what = what;
    device.missing_hint = remedies.without_mem;
    device.hint = remedies.with_mem;
    s->fd = board::map_registers(root, device, s); // kept for the lock
    return s->fd >= 0;
}

// A GPFSEL register holds the functions of ten pins and has no set/clear
// twins, so changing one pin is a read-modify-write of the others' too:
// two processes doing it at once can revert each other. It is done under
// an exclusive flock on the mapped device file, which other runs of
// pinpulse take as well, and scripts can with flock(1). Level writes go
// through GPSET/GPCLR, which touch only the pin named, and need no lock.
void locked_set_mode(board::state &s, int gpio, int mode)
{
    int locked = -1;
    while ((locked = flock(s.fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    // Without the lock (no lock support) the update is still made: the pin
    // must change either way.
    set_mode(s.registers, gpio, mode);
    if (locked == 0)
        flock(s.fd, LOCK_UN);
}

__attribute__((hot)) void level(const board::state &s, int gpio, int value)
{
    write_level(s.registers, gpio, value);
}

// Through /dev/gpiomem (Raspberry Pi OS kernels: the gpio group may open
// it), else, where the character device does not serve, through /dev/mem
// (root, and on mainline kernels the boot parameter iomem=relaxed, since the
// kernel's own pin driver has claimed the block).
const board::driver gpiomem_driver = {gpiomem_probe, gpiomem_start, locked_set_mode, level};
const board::driver mem_driver = {mem_probe, mem_start, locked_set_mode, level};
const board::driver *const first_ways[] = {&gpiomem_driver, nullptr};
const board::driver *const last_ways[] = {&mem_driver, nullptr};

} // namespace

} // namespace bcm

const board::chip board::bcm_gpio_chip = {bcm::socs,         std::size(bcm::socs),
                                          "pinctrl_bcm2835", bcm::without_parameter,
                                          bcm::first_ways,   bcm::last_ways};
