#include "rp1.h"

#include <wiringPi.h>

#include "chardev.h"
#include "driver.h"
#include "report.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rp1 {

namespace {

bool in_bank0(int gpio)
{
    return gpio >= 0 && gpio < gpio_count;
}

// NOLINTNEXTLINE(readability-non-const-parameter): written through references
void make_gpio(volatile uint32_t *window, int gpio)
{
    // CTRL and the pad are this GPIO's own words: a read-modify-write there
    // can only race with another writer of the same pin. Each is one store,
    // so the pin never passes through another function on the way.
    volatile uint32_t &ctrl = window[ctrl_word(gpio)];
    ctrl = (ctrl & ~(ctrl_funcsel | ctrl_outover | ctrl_oeover)) | funcsel_sys_rio;
    volatile uint32_t &pad = window[pad_word(gpio)];
    pad = (pad & ~pad_output_disable) | pad_input_enable;
}

} // namespace

void set_mode(volatile uint32_t *window, int gpio, int mode)
{
    if (!in_bank0(gpio) || (mode != OUTPUT && mode != INPUT))
        return;
    const uint32_t bit = 1u << gpio;
    if (mode == OUTPUT) {
        // Drive only once the pin is a GPIO with a working pad, at the level
        // OUT already holds.
        make_gpio(window, gpio);
        window[rio_word(rio_oe, set_alias)] = bit;
    } else {
        window[rio_word(rio_oe, clear_alias)] = bit;
        make_gpio(window, gpio);
    }
}

void write_level(volatile uint32_t *window, int gpio, int value)
{
    if (!in_bank0(gpio))
        return;
    window[rio_word(rio_out, value != 0 ? set_alias : clear_alias)] = 1u << gpio;
}

namespace {

using board::fit;
using board::map_device;
using board::open_device;
using board::open_hint;

// The Raspberry Pi kernel's gpiomem driver names RP1's device after its
// device tree node: /dev/gpiomem0 today, /dev/rp1-gpiomem on the first Pi 5
// kernels (autumn 2023), the same node and window under its first name.
struct device_names {
    char current[dt::path_size], first[dt::path_size];
};

bool names_under(const char *root, device_names *names)
{
    return dt::join_path(names->current, sizeof names->current, root, "dev/gpiomem0") &&
           dt::join_path(names->first, sizeof names->first, root, "dev/rp1-gpiomem");
}

bool missing(const char *path)
{
    struct stat st {};
    return stat(path, &st) != 0 && errno == ENOENT;
}

// The BCM2712's /dev/mem holds no Broadcom GPIO block where the older SoCs
// have theirs, so this is RP1's only way.
fit gpiomem0_can_serve(const char *root, const board::identity &id, board::refusal *why)
{
    if (id.found->header_chip != board::chip::rp1)
        return fit::other_chip;
    device_names names;
    // A path that cannot be built fails in start.
    if (!names_under(root, &names) || !missing(names.current) || !missing(names.first))
        return fit::serves;
    snprintf(why->what, sizeof why->what, "cannot open '%s': %s", names.current, strerror(ENOENT));
    // The character device comes next: what would help is said by what the
    // kernel does with a released line.
    switch (chardev::what_release_does(root, id)) {
    case chardev::release::keeps_output:
        snprintf(why->hint, sizeof why->hint, "nor '%s', and no GPIO chip labelled '%s'",
                 names.first, chardev::chip_label(id));
        break;
    case chardev::release::back_to_input:
        snprintf(why->hint, sizeof why->hint,
                 "nor '%s': boot with pinctrl_rp1.persist_gpio_outputs=1, which opens the pins' "
                 "character device and nothing else",
                 names.first);
        break;
    case chardev::release::no_parameter:
    case chardev::release::unreadable:
        snprintf(why->hint, sizeof why->hint,
                 "nor '%s': BCM2712 boards reach their header pins through RP1; use a Raspberry "
                 "Pi OS kernel, which provides this device, or a kernel with the pinctrl-rp1 "
                 "driver (6.17 or later)",
                 names.first);
        break;
    }
    return fit::lacking;
}

bool gpiomem0_start(const char *root, const board::identity & /*id*/, board::state *s)
{
    device_names names;
    if (!names_under(root, &names))
        return false;
    const char *device = names.current;
    int fd = open_device(names.current);
    if (fd < 0 && errno == ENOENT) {
        device = names.first;
        fd = open_device(names.first);
    }
    if (fd < 0) {
        report_error(open_hint(errno), "cannot open '%s': %s", device, strerror(errno));
        return false;
    }
    char what[dt::path_size + 32];
    snprintf(what, sizeof what, "cannot map '%s'", device);
    const bool mapped = map_device(root, fd, device == names.current ? "gpiomem0" : "rp1-gpiomem",
                                   what, window_size, 0, nullptr, s);
    close(fd); // the mapping outlives the descriptor, and RP1 needs no lock
    return mapped;
}

// No lock here: output enables and levels change through RP1's set and
// clear aliases, which touch only the bits written as 1, and the function
// and pad of a GPIO are words of its own.
void mode(const board::state &s, int gpio, int mode)
{
    set_mode(s.registers, gpio, mode);
}

void level(const board::state &s, int gpio, int value)
{
    write_level(s.registers, gpio, value);
}

} // namespace

} // namespace rp1

namespace board {
extern const driver rp1_gpiomem0 = {rp1::gpiomem0_can_serve, rp1::gpiomem0_start, rp1::mode,
                                    rp1::level};
} // namespace board
