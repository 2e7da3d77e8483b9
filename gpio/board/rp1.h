/*
 * The GPIO of RP1, the I/O chip that carries the header pins of the
 * Raspberry Pi 5, Pi 500 and CM5 (BCM2712): its facts, and the operations
 * pinpulse needs, applied to a mapped window, so that tests can run them
 * against plain memory. Its driver (rp1.cpp) reaches it through
 * /dev/gpiomem0.
 *
 * Every RP1 register has write-only aliases that XOR, set or clear the bits
 * written as 1 and leave the others alone, so levels and output enables are
 * changed without reading anything back.
 */
#ifndef PINPULSE_RP1_H
#define PINPULSE_RP1_H

#include <stddef.h>
#include <stdint.h>

namespace rp1 {

// /dev/gpiomem0 maps RP1's GPIO window (at 0x400d0000 on RP1's bus) from its
// offset 0, and refuses any mapping shorter than the whole window.
constexpr size_t window_size = 0x30000;

// Byte offsets of the three blocks of bank 0 in the window.
constexpr size_t io_bank0 = 0x00000;
constexpr size_t sys_rio0 = 0x10000;
constexpr size_t pads_bank0 = 0x20000;

// The aliases, added to a register's offset.
constexpr size_t set_alias = 0x2000;
constexpr size_t clear_alias = 0x3000;

// SYS_RIO0: the level driven, the output enable, and the level each pad's
// input reads, one bit per GPIO.
constexpr size_t rio_out = 0x0;
constexpr size_t rio_oe = 0x4;
constexpr size_t rio_in = 0x8;

// IO_BANK0: per GPIO n, STATUS at 8n and CTRL at 8n + 4.
constexpr uint32_t ctrl_funcsel = 0x1fu;      // bits 4:0
constexpr uint32_t ctrl_outover = 0x3u << 12; // 0: as the function drives it
constexpr uint32_t ctrl_oeover = 0x3u << 14;  // 0: as the function drives it
constexpr uint32_t funcsel_sys_rio = 5;       // software-controlled GPIO (0x1f: none)

// PADS_BANK0: GPIO n's pad at 4 + 4n (offset 0 is the bank's voltage).
constexpr uint32_t pad_input_enable = 1u << 6;
constexpr uint32_t pad_output_disable = 1u << 7;

// Bank 0 holds GPIO0..27, the whole header; the rest are internal lines.
constexpr int gpio_count = 28;

// Word indexes into the window (byte offset / 4).
constexpr size_t ctrl_word(int gpio)
{
    return (io_bank0 + 8 * static_cast<size_t>(gpio) + 4) / 4;
}
constexpr size_t pad_word(int gpio)
{
    return (pads_bank0 + 4 + 4 * static_cast<size_t>(gpio)) / 4;
}
constexpr size_t rio_word(size_t reg, size_t alias)
{
    return (sys_rio0 + alias + reg) / 4;
}

// The library's pinMode on a GPIO of bank 0, with the values the kernel's
// RP1 driver gives a GPIO: FUNCSEL SYS_RIO with both overrides 0, the
// pad's output disable cleared and input enable set, and OE set (OUTPUT)
// or cleared (INPUT). OUTPUT first sets OUT to the level the pin reads
// (turning the pad's input on for that, if it was off), then writes CTRL
// and the pad, and sets OE last: the pin goes on at the level it was at,
// and drives only once it is a GPIO with a working pad. OUT may hold
// anything an earlier run or program left. A pin that already drives as a
// GPIO is left as it is. INPUT clears OE first, so the pin never drives
// once it is a GPIO, not even for a moment. Other modes, and GPIOs outside
// bank 0, touch nothing.
void set_mode(volatile uint32_t *window, int gpio, int mode);

// 0 clears the GPIO's OUT bit through the clear alias, any other value sets
// it through the set alias.
void write_level(volatile uint32_t *window, int gpio, int value);

} // namespace rp1

#endif
