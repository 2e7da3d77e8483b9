/*
 * A GPIO library for Raspberry Pi boards of its own, so pinpulse needs no
 * other library: it drives the GPIO registers through a gpiomem device or
 * /dev/mem, or the pins through the kernel's GPIO character device where
 * the kernel keeps a released output.
 *
 * It first learns from the device tree which SoC it runs on (identify.h),
 * and refuses anything but the Raspberry Pi SoCs before any device is
 * opened: the same register addresses mean something else on other
 * machines. Then it asks the ways to that machine's chip in turn (the
 * chip's own, as its file lists them, and those every chip shares), and
 * keeps the first that takes the run; where none does, the first says what
 * would help.
 *
 * Nothing is unmapped, released or reset at exit: the pins keep the
 * function and level they were given. Registers give that on every kernel;
 * a line of the kernel's GPIO character device goes back to input when
 * released unless the pin driver keeps outputs, so that way serves only
 * where it does (chardev.cpp).
 *
 * A way that maps the registers reaches the pins behind the kernel's back,
 * so before it takes a line the kernel's GPIO chip is asked who holds it
 * (gpiochip.h), wherever the chip can be opened: a line that a driver, a
 * hog or another program holds is refused as the character device refuses
 * it. Where no chip can be opened (Debian gives them to root alone), the
 * registers are taken unasked.
 */
#include "board.h"

#include <wiringPi.h>

#include "gpiochip.h"
#include "report.h"
#include "wait.h"

#include <stdio.h>

#include <initializer_list>

namespace board {

namespace {

// The ways every chip shares, asked between a chip's first ways (a gpiomem
// device, which the gpio group may open on Raspberry Pi OS) and its last
// (/dev/mem, which needs root and, on mainline kernels, iomem=relaxed): the
// kernel's GPIO character device, where the kernel keeps a released output.
const driver *const shared_ways[] = {&kernel_lines, nullptr};

} // namespace

int setup(const char *root, state *s)
{
    identity id;
    if (!identify(root, &id))
        return -1;
    // The first refusal is the run's line where no way serves: the chip's
    // first way is the one it is meant to be reached by, and its refusal
    // says what would help with the others. Not on the stack, as the texts
    // of every way's start: 4 KiB here, with the rest, would leave a run
    // under a small stack limit (ulimit -s) none to reach its pins with.
    // setup runs once at a time, in one thread.
    static refusal why, later;
    why = refusal{};
    snprintf(why.what, sizeof why.what, "no driver reaches the GPIO of the %s", id.found->name);
    bool refused = false;
    const chip &c = *id.header_chip;
    for (const driver *const *ways : {c.first_ways, shared_ways, c.last_ways})
        for (const driver *const *way = ways; way != nullptr && *way != nullptr; ++way) {
            if ((*way)->probe(root, id, refused ? &later : &why) == verdict::passes) {
                refused = true;
                continue;
            }
            *s = state{};
            s->way = *way;
            s->header = id.header;
            if (!(*way)->start(root, id, s)) {
                *s = state{};
                return -1;
            }
            if (s->registers != nullptr &&
                !gpiochip::open_by_label(root, id.found->chip_label, &s->chip))
                s->chip = gpiochip::chip{};
            return 0;
        }
    report_error(why.hint[0] != '\0' ? why.hint : nullptr, "%s", why.what);
    return -1;
}

void pin_mode(state &s, int pin, int mode)
{
    const int gpio = pin_map::gpio_of_wiringpi_pin(pin, s.header);
    if (s.way == nullptr || gpio < 0 || (mode != OUTPUT && mode != INPUT))
        return;
    if (s.registers != nullptr && s.chip.fd >= 0)
        gpiochip::refuse_if_held(s.chip, gpio);
    s.way->set_mode(s, gpio, mode);
    // Only now is the pin taken: a line held elsewhere is refused by ending
    // the run before this, here or in the driver's set_mode.
    precise_wait_init();
}

__attribute__((hot)) void digital_write(const state &s, int pin, int value)
{
    const int gpio = pin_map::gpio_of_wiringpi_pin(pin, s.header);
    if (s.way != nullptr && gpio >= 0)
        s.way->write_level(s, gpio, value);
}

void warm_write(const state &s)
{
    __builtin_prefetch(&s);
    __builtin_prefetch(reinterpret_cast<const void *>(&digital_write));
    if (s.way == nullptr)
        return;
    __builtin_prefetch(s.way);
    __builtin_prefetch(reinterpret_cast<const void *>(s.way->write_level));
    // The pin map's lookup only reads its table: run it, for the table and
    // its code alike.
    static_cast<void>(pin_map::gpio_of_wiringpi_pin(0, s.header));
}

} // namespace board
