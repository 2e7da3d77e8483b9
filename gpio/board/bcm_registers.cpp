#include "bcm_registers.h"

#include <wiringPi.h>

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

void write_level(volatile uint32_t *block, int gpio, int value)
{
    if (gpio < 0 || gpio >= gpio_count)
        return;
    const size_t bank = static_cast<size_t>(gpio / 32);
    block[(value != 0 ? gpset0 : gpclr0) + bank] = 1u << (gpio % 32);
}

void set_mode(volatile uint32_t *block, int gpio, int mode)
{
    if (mode == OUTPUT)
        select_function(block, gpio, function_output);
    else if (mode == INPUT)
        select_function(block, gpio, function_input);
}

} // namespace bcm
