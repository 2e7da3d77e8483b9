#include "pin_map.h"

#include <string.h>

namespace pin_map {

namespace {

constexpr int no = -1; // no pin at this number

// wiringPi numbers 0..31 on each layout with a header, one row per layout.
// 21..31 are positions 27..40 of the 40-pin header, which the 26-pin
// boards lack: there those GPIOs are unconnected or internal (GPIO16 is
// the status LED).
// clang-format off
constexpr int gpio_of_pin[][32] = {
    //          wiringPi:  0   1   2   3   4   5   6   7   8   9  10  11  12  13  14  15
    //                    16  17  18  19  20  21  22  23  24  25  26  27  28  29  30  31
    /* forty_pin       */ {17, 18, 27, 22, 23, 24, 25,  4,  2,  3,  8,  7, 10,  9, 11, 14,
                           15, no, no, no, no,  5,  6, 13, 19, 26, 12, 16, 20, 21,  0,  1},
    /* rev2            */ {17, 18, 27, 22, 23, 24, 25,  4,  2,  3,  8,  7, 10,  9, 11, 14,
                           15, 28, 29, 30, 31, no, no, no, no, no, no, no, no, no, no, no},
    /* rev1            */ {17, 18, 21, 22, 23, 24, 25,  4,  0,  1,  8,  7, 10,  9, 11, 14,
                           15, no, no, no, no, no, no, no, no, no, no, no, no, no, no, no},
    /* sodimm_by_wiringpi */
                          {17, 18, 27, 22, 23, 24, 25,  4,  2,  3,  8,  7, 10,  9, 11, 14,
                           15, 28, 29, 30, 31,  5,  6, 13, 19, 26, 12, 16, 20, 21,  0,  1},
};
// clang-format on

// The GPIOs the SODIMM connector of the Compute Modules 1 to 3+ carries,
// 0..45: the kernel's trees for them name GPIO46 and up after what they do
// on the module.
constexpr int sodimm_gpio_count = 46;

static_assert(sizeof gpio_of_pin / sizeof gpio_of_pin[0] ==
                  static_cast<size_t>(header::sodimm_by_gpio),
              "one row for each layout numbered by wiringPi, in the order of header");

// The board strings whose layout is not the 40-pin header's.
struct board_layout {
    const char *board;
    header layout;
};
const board_layout boards[] = {
    {"raspberrypi,model-a", header::rev2},
    // Mainline names the Model B revision 1 model-b (and, in its binding
    // alone, model-b-i2c0) and the revision 2 model-b-rev2; Raspberry Pi's
    // own trees call both model-b and add a revision code, which decides
    // before these rows are read.
    {"raspberrypi,model-b", header::rev1},
    {"raspberrypi,model-b-i2c0", header::rev1},
    {"raspberrypi,model-b-rev2", header::rev2},
    {"raspberrypi,compute-module", header::sodimm_by_gpio},
    {"raspberrypi,2-compute-module", header::sodimm_by_gpio},
    // The CM3+ boots the CM3's tree.
    {"raspberrypi,3-compute-module", header::sodimm_by_gpio},
    {"raspberrypi,3-compute-module-lite", header::sodimm_by_gpio},
    {"raspberrypi,4-compute-module-s", header::sodimm_by_wiringpi},
};

bool is_model_b_revision_1(uint32_t revision)
{
    if ((revision & new_style_flag) != 0)
        return false;
    const uint32_t board = revision & old_style_board_mask;
    return board == 0x0002 || board == 0x0003;
}

// The layout a board string names: forty_pin for those not in boards.
header layout_of_board(const char *board)
{
    for (const board_layout &b : boards)
        if (strcmp(board, b.board) == 0)
            return b.layout;
    return header::forty_pin;
}

} // namespace

header header_of(const char *compatible, size_t size, const uint32_t *revision)
{
    // The firmware's revision code tells the two Model B revisions apart on
    // every tree; a tree without one names the board by its mainline string.
    if (revision != nullptr && is_model_b_revision_1(*revision))
        return header::rev1;
    // The most specific board string decides: the first of the list.
    const char vendor[] = "raspberrypi,";
    for (size_t at = 0; at < size;) {
        const char *s = compatible + at;
        const size_t length = strnlen(s, size - at);
        if (length < size - at && strncmp(s, vendor, sizeof vendor - 1) == 0) {
            const header layout = layout_of_board(s);
            // With a code that is no revision 1, a Model B is a revision 2.
            return layout == header::rev1 && revision != nullptr ? header::rev2 : layout;
        }
        at += length + 1;
    }
    return header::forty_pin;
}

__attribute__((hot)) int gpio_of_wiringpi_pin(int pin, header layout)
{
    if (layout == header::sodimm_by_gpio)
        return pin >= 0 && pin < sodimm_gpio_count ? pin : no;
    if (pin < 0 || pin >= 32)
        return no;
    return gpio_of_pin[static_cast<size_t>(layout)][pin];
}

} // namespace pin_map
