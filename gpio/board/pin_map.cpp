#include "pin_map.h"

#include "device_tree.h"

namespace pin_map {

namespace {

constexpr int none = -1;

// One row per layout, one column per wiringPi number 0..31. 21..31 are
// positions 27..40 of the 40-pin header, which the 26-pin boards lack:
// there those GPIOs are unconnected or internal (GPIO16 is the status LED).
constexpr int gpio_of_pin[3][32] = {
    // forty_pin
    {17, 18,   27,   22,   23,   24, 25, 4,  2,  3,  8,  7,  10, 9,  11, 14,
     15, none, none, none, none, 5,  6,  13, 19, 26, 12, 16, 20, 21, 0,  1},
    // p5
    {17, 18, 27, 22, 23, 24,   25,   4,    2,    3,    8,    7,    10,   9,    11,   14,
     15, 28, 29, 30, 31, none, none, none, none, none, none, none, none, none, none, none},
    // rev1
    {17, 18,   21,   22,   23,   24,   25,   4,    0,    1,    8,    7,    10,   9,    11,   14,
     15, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none},
};

// Old-style revision codes (bit 23 clear) name the board in the low 24
// bits; bit 24 is the warranty bit and says nothing about the board.
constexpr uint32_t new_style_flag = 1u << 23;
constexpr uint32_t old_style_board_mask = 0x00ffffff;

bool is_model_b_revision_1(uint32_t revision)
{
    if ((revision & new_style_flag) != 0)
        return false;
    const uint32_t board = revision & old_style_board_mask;
    return board == 0x0002 || board == 0x0003;
}

} // namespace

header header_of(const char *compatible, size_t size, const uint32_t *revision)
{
    // Mainline kernels name the revision 1 board by its I2C bus (i2c0 on
    // GPIO 0 and 1), and their trees may carry no revision code.
    if ((revision != nullptr && is_model_b_revision_1(*revision)) ||
        dt::has_string(compatible, size, "raspberrypi,model-b-i2c0"))
        return header::rev1;
    // Only the first Model A and B have P5; their plus models, and every
    // later board, do not.
    const char *const with_p5[] = {"raspberrypi,model-a", "raspberrypi,model-b",
                                   "raspberrypi,model-b-rev2"};
    for (const char *board : with_p5)
        if (dt::has_string(compatible, size, board))
            return header::p5;
    return header::forty_pin;
}

int gpio_of_wiringpi_pin(int pin, header layout)
{
    if (pin < 0 || pin >= 32)
        return none;
    return gpio_of_pin[static_cast<size_t>(layout)][pin];
}

} // namespace pin_map
