#include "rp1_registers.h"

#include <wiringPi.h>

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

} // namespace rp1
