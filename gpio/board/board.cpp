/*
 * A GPIO library for Raspberry Pi boards that drives the GPIO registers
 * directly, so pinpulse needs nothing beyond the kernel.
 *
 * It first learns from the device tree which SoC it runs on (identify.h),
 * and refuses anything but the Raspberry Pi SoCs before any device is
 * opened: the same register addresses mean something else on other
 * machines. Then it asks the drivers in turn, and keeps the first that can
 * serve; where none can, the last one that wanted to says what would help.
 *
 * Nothing is unmapped, released or reset at exit: the pins keep the
 * function and level they were given. Registers give that on every kernel;
 * a line of the kernel's GPIO character device goes back to input when
 * released unless the pin driver keeps outputs, so that way serves only
 * where it does (chardev.h).
 */
#include "board.h"

#include <wiringPi.h>

#include "report.h"
#include "wait.h"

#include <stdio.h>

namespace board {

// Each defined in its own file. A new way in is one more row here.
extern const driver bcm_gpiomem, rp1_gpiomem0, kernel_lines, bcm_mem;

namespace {

// The ways to the pins, in the order they are asked: the gpiomem devices
// first, which the gpio group may open on Raspberry Pi OS; then the
// kernel's GPIO character device, where the kernel keeps a released
// output; /dev/mem last, which needs root and, on mainline kernels,
// iomem=relaxed.
const driver *const drivers[] = {
    &bcm_gpiomem,
    &rp1_gpiomem0,
    &kernel_lines,
    &bcm_mem,
};

} // namespace

int setup(const char *root, state *s)
{
    identity id;
    if (!identify(root, &id))
        return -1;
    refusal why{};
    snprintf(why.what, sizeof why.what, "no driver reaches the GPIO of the %s", id.found->name);
    for (const driver *way : drivers) {
        if (way->can_serve(root, id, &why) != fit::serves)
            continue;
        state found;
        found.way = way;
        found.header = id.header;
        if (!way->start(root, id, &found))
            return -1;
        *s = found;
        return 0;
    }
    report_error(why.hint[0] != '\0' ? why.hint : nullptr, "%s", why.what);
    return -1;
}

void pin_mode(const state &s, int pin, int mode)
{
    const int gpio = pin_map::gpio_of_wiringpi_pin(pin, s.header);
    if (s.way == nullptr || gpio < 0 || (mode != OUTPUT && mode != INPUT))
        return;
    s.way->set_mode(s, gpio, mode);
    // Only now is the pin taken: a driver refuses a line held elsewhere by
    // ending the run in set_mode, before this.
    precise_wait_init();
}

void digital_write(const state &s, int pin, int value)
{
    const int gpio = pin_map::gpio_of_wiringpi_pin(pin, s.header);
    if (s.way != nullptr && gpio >= 0)
        s.way->write_level(s, gpio, value);
}

} // namespace board
