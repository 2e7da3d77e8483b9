/*
 * Turns what a user types for a board, a board string or a hexadecimal revision code, into a known
 * model and its header layout, and places wiringPi pins on that layout. find_board tries the text
 * as a name first and as a code second; codes of both styles end in the same table of models. The
 * layout it stores is what layout_text and place_of_wiringpi_pin take. The tables are constant,
 * and results go into the caller's structure or are returned.
 */
#include "models.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace pin_map {

namespace {

// Every board, with the type its new-style revision code gives it (from
// Raspberry Pi's documentation of revision codes). A board string that two
// boards share comes once per type; a name finds the first.
const model models[] = {
    {"model-a", "Raspberry Pi Model A", 0x00},
    {"model-b", "Raspberry Pi Model B", 0x01},
    {"model-b-rev2", "Raspberry Pi Model B revision 2", -1},
    {"model-b-i2c0", "Raspberry Pi Model B revision 1", -1},
    {"model-a-plus", "Raspberry Pi Model A+", 0x02},
    {"model-b-plus", "Raspberry Pi Model B+", 0x03},
    {"2-model-b", "Raspberry Pi 2 Model B", 0x04},
    {"compute-module", "Compute Module 1", 0x06},
    {"3-model-b", "Raspberry Pi 3 Model B", 0x08},
    {"model-zero", "Raspberry Pi Zero", 0x09},
    {"3-compute-module", "Compute Module 3", 0x0a},
    {"model-zero-w", "Raspberry Pi Zero W", 0x0c},
    {"3-model-b-plus", "Raspberry Pi 3 Model B+", 0x0d},
    {"3-model-a-plus", "Raspberry Pi 3 Model A+", 0x0e},
    {"3-compute-module", "Compute Module 3+", 0x10},
    {"3-compute-module-lite", "Compute Module 3 Lite", -1},
    {"2-compute-module", "Compute Module 2", -1},
    {"4-model-b", "Raspberry Pi 4 Model B", 0x11},
    {"model-zero-2-w", "Raspberry Pi Zero 2 W", 0x12},
    {"400", "Raspberry Pi 400", 0x13},
    {"4-compute-module", "Compute Module 4", 0x14},
    {"4-compute-module-s", "Compute Module 4S", 0x15},
    {"0-compute-module", "Compute Module 0", -1},
    {"5-model-b", "Raspberry Pi 5", 0x17},
    {"5-compute-module", "Compute Module 5", 0x18},
    {"500", "Raspberry Pi 500", 0x19},
    {"5-compute-module", "Compute Module 5 Lite", 0x1a},
};

// Old-style revision codes (bit 23 clear), in their low 24 bits (bit 24 is
// the warranty bit), and the board each names.
struct old_code {
    uint32_t code;
    // Has to match a board string in models exactly, or the code is treated as naming no board.
    const char *board;
};
const old_code old_codes[] = {
    {0x0002, "model-b"},        {0x0003, "model-b"},      {0x0004, "model-b"},
    {0x0005, "model-b"},        {0x0006, "model-b"},      {0x0007, "model-a"},
    {0x0008, "model-a"},        {0x0009, "model-a"},      {0x000d, "model-b"},
    {0x000e, "model-b"},        {0x000f, "model-b"},      {0x0010, "model-b-plus"},
    {0x0011, "compute-module"}, {0x0012, "model-a-plus"}, {0x0013, "model-b-plus"},
    {0x0014, "compute-module"}, {0x0015, "model-a-plus"},
};

// The match is exact and case-sensitive, and the first entry wins: "3-compute-module" gives
// Compute Module 3, while the 3+ is reached only by its revision code.
const model *model_named(const char *board)
{
    for (const model &m : models)
        if (strcmp(m.board, board) == 0)
            return &m;
    return nullptr;
}

const model *model_of_revision(uint32_t revision)
{
    if ((revision & new_style_flag) == 0) {
        for (const old_code &c : old_codes)
            if ((revision & old_style_board_mask) == c.code)
                return model_named(c.board);
        return nullptr;
    }
    // The type is bits 4 to 11: 0xa02082 shifted right by 4 ends in 0x08, the Raspberry Pi 3 Model
    // B. The result is 0 to 255, so entries with type -1 never match here.
    const int type = static_cast<int>((revision >> 4) & 0xff);
    for (const model &m : models)
        if (m.type == type)
            return &m;
    return nullptr;
}

// A revision code in hex, 0x optional, of 32 bits at most.
bool read_revision(const char *text, uint32_t *revision)
{
    if (strncmp(text, "0x", 2) == 0 || strncmp(text, "0X", 2) == 0)
        text += 2;
    // Eight digits are the most that fit 32 bits. The digit check also refuses a sign or leading
    // space, which strtoul would accept, and a bare "0x" is empty by now.
    if (*text == '\0' || strlen(text) > 8 || strspn(text, "0123456789abcdefABCDEF") != strlen(text))
        return false;
    *revision = static_cast<uint32_t>(strtoul(text, nullptr, 16));
    return true;
}

// wiringPi's numbers are the header's positions: pin 0 is position 11 on
// every header. 17..20 are P5's positions 3..6 where the layout has P5.
constexpr int header_position[32] = {11, 12, 13, 15, 16, 18, 22, 7,  3,  5, 24,
                                     26, 19, 21, 23, 8,  10, 3,  4,  5,  6, 29,
                                     31, 33, 35, 37, 32, 36, 38, 40, 27, 28};

} // namespace

bool find_board(const char *text, named_board *board)
{
    const char vendor[] = "raspberrypi,";
    if (strncmp(text, vendor, sizeof vendor - 1) == 0)
        text += sizeof vendor - 1;
    // Names go first because "400" and "500" are also valid hexadecimal and would otherwise be
    // looked up as revision codes.
    board->found = model_named(text);
    board->has_revision = false;
    if (board->found == nullptr) {
        uint32_t revision = 0;
        if (!read_revision(text, &revision))
            return false;
        board->found = model_of_revision(revision);
        // Set even if the code names no model, so after a false return it tells an unknown code
        // from text that is no code at all.
        board->has_revision = true;
        board->revision = revision;
    }
    if (board->found == nullptr)
        return false;
    // The layout as the board library would take it from this board's tree.
    char compatible[64];
    const int length =
        snprintf(compatible, sizeof compatible, "raspberrypi,%s", board->found->board);
    // The length counts the terminating NUL, as in a device tree's string list. A board given by
    // name passes no revision.
    board->layout = header_of(compatible, static_cast<size_t>(length) + 1,
                              board->has_revision ? &board->revision : nullptr);
    return true;
}

const char *layout_text(header layout)
{
    switch (layout) {
    case header::forty_pin:
        return "the 40-pin header";
    case header::rev2:
        return "the 26-pin header and P5";
    case header::rev1:
        return "the 26-pin header of the revision 1";
    case header::sodimm_by_wiringpi:
        return "the module's connector, in wiringPi numbers";
    case header::sodimm_by_gpio:
        return "the module's connector, a pin number being a GPIO number";
    }
    return "";
}

place place_of_wiringpi_pin(int pin, header layout)
{
    place p;
    p.gpio = gpio_of_wiringpi_pin(pin, layout);
    // Checked before header_position is indexed: that table has 32 entries, so a pin outside 0 to
    // 31 must have been given a negative GPIO.
    if (p.gpio < 0)
        return p;
    // On a module only the outlet is set, since header positions do not apply to its connector.
    if (layout == header::sodimm_by_gpio || layout == header::sodimm_by_wiringpi) {
        p.where = outlet::connector;
        return p;
    }
    // Pins 8 and 17 both have position 3, the first on the main header and the second on P5, so
    // the position means nothing without the outlet.
    p.where = pin >= 17 && pin <= 20 ? outlet::p5 : outlet::header;
    p.position = header_position[pin];
    return p;
}

} // namespace pin_map
