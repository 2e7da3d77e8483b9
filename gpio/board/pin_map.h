/*
 * wiringPi's pin numbers on each Raspberry Pi board, in the SoC's GPIO
 * numbers, as wiringPiSetup numbers them. On boards with a header, wiringPi
 * numbers follow its positions, so one table serves every board with the
 * 40-pin header, the Raspberry Pi 5's included; only the first boards
 * differ. On the Compute Modules 1, 3 and 3+, whose connector has no header
 * to number, wiringPiSetup takes pin numbers as GPIO numbers.
 */
#ifndef PINPULSE_PIN_MAP_H
#define PINPULSE_PIN_MAP_H

#include <stddef.h>
#include <stdint.h>

namespace pin_map {

enum class header {
    // The 40-pin header (every board since the Model B+), and the compute
    // modules that keep wiringPi's numbering and carry only GPIO 0..27 to
    // their connector (CM0, CM4, CM5). wiringPi 17..20 are GPIO 28..31
    // elsewhere, which are internal lines here (Ethernet PHY, Bluetooth
    // UART, fan, PCIe wake): they are not pins of this layout.
    forty_pin,
    // The revision 2 layout, of the Model B revision 2 and the Model A: the
    // 26-pin header and the P5 header, where wiringPi 17..20 are GPIO 28..31;
    // no 21..31.
    rev2,
    // Model B revision 1: the 26-pin header with GPIO 21, 0 and 1 where
    // later boards have 27, 2 and 3 (wiringPi 2, 8 and 9), no P5, no 21..31.
    rev1,
    // Compute Module 4S: wiringPi's numbering, on a SODIMM connector that
    // carries GPIO 0..45, so wiringPi 17..20 (GPIO 28..31) are pins too.
    sodimm_by_wiringpi,
    // Compute Modules 1, 3 and 3+ (and the unsold 2): a pin number is a GPIO
    // number. GPIO 0..45 reach the SODIMM connector; 46..53 stay on the
    // module (HDMI hot-plug or the SMPS's I2C, the eMMC enable, the eMMC's
    // SD lines) and are no pins.
    sodimm_by_gpio,
};

// A revision code (the firmware's, as the tree's system/linux,revision holds
// it) is new-style where bit 23 is set; an old-style one names the board in
// the low 24 bits, and bit 24, the warranty bit, says nothing about the board.
constexpr uint32_t new_style_flag = 1u << 23;
constexpr uint32_t old_style_board_mask = 0x00ffffff;

// The layout of a board from its device tree: the root compatible list
// (board strings first) and the revision code (system/linux,revision),
// when the tree has one.
header header_of(const char *compatible, size_t size, const uint32_t *revision);

// The GPIO behind a wiringPi pin number, or -1 where the layout has no such
// pin.
int gpio_of_wiringpi_pin(int pin, header layout);

} // namespace pin_map

#endif
