#include "rp1.h"

#include <wiringPi.h>

#include "driver.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>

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

// Whether the GPIO is a GPIO that drives: RIO's function with no override,
// OE set, and a pad whose output is not disabled.
bool drives(const volatile uint32_t *window, int gpio)
{
    const uint32_t ctrl = window[ctrl_word(gpio)];
    return (ctrl & (ctrl_funcsel | ctrl_outover | ctrl_oeover)) == funcsel_sys_rio &&
           (window[rio_word(rio_oe, 0)] & (1u << gpio)) != 0 &&
           (window[pad_word(gpio)] & pad_output_disable) == 0;
}

// NOLINTNEXTLINE(readability-non-const-parameter): written through references
void latch_what_it_reads(volatile uint32_t *window, int gpio)
{
    // A pad whose input is off reads nothing: it is turned on alone, its
    // output disable kept, which changes nothing the pin drives. The store
    // is read back, so that it has reached RP1, and the input has had the
    // time of that round trip to settle, before the level is read.
    volatile uint32_t &pad = window[pad_word(gpio)];
    const uint32_t before = pad;
    if ((before & pad_input_enable) == 0) {
        pad = before | pad_input_enable;
        const uint32_t reached = pad;
        static_cast<void>(reached);
    }
    const uint32_t bit = 1u << gpio;
    const bool high = (window[rio_word(rio_in, 0)] & bit) != 0;
    window[rio_word(rio_out, high ? set_alias : clear_alias)] = bit;
}

} // namespace

void set_mode(volatile uint32_t *window, int gpio, int mode)
{
    if (!in_bank0(gpio) || (mode != OUTPUT && mode != INPUT))
        return;
    const uint32_t bit = 1u << gpio;
    if (mode == OUTPUT) {
        if (drives(window, gpio))
            return;
        latch_what_it_reads(window, gpio);
        make_gpio(window, gpio);
        window[rio_word(rio_oe, set_alias)] = bit;
    } else {
        window[rio_word(rio_oe, clear_alias)] = bit;
        make_gpio(window, gpio);
    }
}

__attribute__((hot)) void write_level(volatile uint32_t *window, int gpio, int value)
{
    if (!in_bank0(gpio))
        return;
    window[rio_word(rio_out, value != 0 ? set_alias : clear_alias)] = 1u << gpio;
}

namespace {

using board::verdict;

// The boards of the BCM2712 family: Pi 5, Pi 500, CM5.
const char *const bcm2712_boards[] = {"raspberrypi,5-model-b", "raspberrypi,500",
                                      "raspberrypi,5-compute-module", nullptr};

// RP1's pin driver in the kernel is pinctrl-rp1.
const board::soc socs[] = {
    {"brcm,bcm2712", "BCM2712", "pinctrl-rp1", true, bcm2712_boards},
};

const char without_parameter[] =
    ": BCM2712 boards reach their header pins through RP1; use a Raspberry Pi OS kernel, which "
    "provides this device, or a kernel with the pinctrl-rp1 driver (6.17 or later)";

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
// have theirs, so the gpiomem device is RP1's only way of its own.
verdict window_probe(const char *root, const board::identity &id, board::refusal *why)
{
    device_names names;
    // A path that cannot be built fails in start.
    if (!names_under(root, &names) || !missing(names.current) || !missing(names.first))
        return verdict::decides;
    snprintf(why->what, sizeof why->what, "cannot open '%s': %s", names.current, strerror(ENOENT));
    char nor[dt::path_size + 8];
    snprintf(nor, sizeof nor, "nor '%s'", names.first);
    board::advise(root, id, nor, why->hint, sizeof why->hint);
    return verdict::passes;
}

bool window_start(const char *root, const board::identity & /*id*/, board::state *s)
{
    device_names names;
    if (!names_under(root, &names))
        return false;
    const bool first_name = missing(names.current);
    board::register_device device{};
    device.path = first_name ? names.first : names.current;
    device.name = first_name ? "rp1-gpiomem" : "gpiomem0";
    device.size = window_size;
    device.for_the_gpio_group = true;
    const int fd = board::map_registers(root, device, s);
    if (fd >= 0)
        close(fd); // the mapping outlives the descriptor, and RP1 needs no lock
    return fd >= 0;
}

// No lock here: output enables and levels change through RP1's set and
// clear aliases, which touch only the bits written as 1, and the function
// and pad of a GPIO are words of its own.
void window_set_mode(board::state &s, int gpio, int mode)
{
    set_mode(s.registers, gpio, mode);
}

__attribute__((hot)) void window_write_level(const board::state &s, int gpio, int value)
{
    write_level(s.registers, gpio, value);
}

// RP1's GPIO window, through the gpiomem driver's device under either of
// its names.
const board::driver window_driver = {window_probe, window_start, window_set_mode,
                                     window_write_level};
const board::driver *const ways[] = {&window_driver, nullptr};

} // namespace

} // namespace rp1

// Its own way comes first, and none after the kernel's lines: the
// BCM2712's /dev/mem holds no GPIO block for the header pins.
const board::chip board::rp1_chip = {
    rp1::socs, std::size(rp1::socs), "pinctrl_rp1", rp1::without_parameter, rp1::ways, nullptr};
