/*
 * The GPIO block of Broadcom's Raspberry Pi SoCs (BCM2835, BCM2836, BCM2837,
 * BCM2711): its facts, and the few operations pinpulse needs on it, applied
 * to a mapped register block, so that tests can run them against plain
 * memory. Its drivers (bcm.cpp) reach it through /dev/gpiomem, else through
 * /dev/mem at the address the device tree gives.
 */
#ifndef PINPULSE_BCM_H
#define PINPULSE_BCM_H

#include <stddef.h>
#include <stdint.h>

namespace bcm {

// The GPIO block's address as the VideoCore bus sees it, on every model:
// the GPIO node's reg in every tree. The device tree's soc/ranges says
// where the CPU sees it; /dev/gpiomem maps exactly this block at its
// offset 0.
constexpr uint32_t gpio_bus_address = 0x7e200000;
constexpr size_t block_size = 4096;

// Word indexes into the block (byte offset / 4).
// GPFSEL0..5 at 0x00: three bits per pin, ten pins per register.
constexpr size_t gpfsel0 = 0x00 / 4;
// GPSET0/1 at 0x1c and GPCLR0/1 at 0x28: write-only, one bit per pin, 1 acts
// and 0 does nothing, so a write touches only the pins named.
constexpr size_t gpset0 = 0x1c / 4;
constexpr size_t gpclr0 = 0x28 / 4;
// GPLEV0/1 at 0x34: the level each pin reads, whatever its function.
constexpr size_t gplev0 = 0x34 / 4;

constexpr int gpio_count = 54;

constexpr uint32_t function_input = 0;
constexpr uint32_t function_output = 1;

// Sets one pin's 3-bit function field, leaving every other pin's bits as
// they were.
void select_function(volatile uint32_t *block, int gpio, uint32_t function);

// 0 clears the pin, any other value sets it.
void write_level(volatile uint32_t *block, int gpio, int value);

// The library's pinMode on a GPIO: OUTPUT and INPUT select those
// functions; other modes, and GPIOs the SoC does not have, touch nothing.
// A pin that OUTPUT makes an output first has its latch set to the level it
// reads (GPLEV, then GPSET or GPCLR), so it goes on at that level: the
// latch may hold anything an earlier run or program left, and the function
// select would drive that at once. A pin already an output is left as it is.
void set_mode(volatile uint32_t *block, int gpio, int mode);

} // namespace bcm

#endif
