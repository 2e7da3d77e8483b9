/*
 * The Raspberry Pi boards by name and by revision code, and where each
 * wiringPi number comes out on them: for a stand-in that is told which board
 * to number pins as, where there is no device tree to read. A name is the
 * board string of the board's device tree without its "raspberrypi," (the
 * Model B revision 1 is model-b, as mainline names it); a revision code is
 * the firmware's (/proc/cpuinfo's Revision, the tree's system/linux,revision).
 * The layout either names is pin_map's, from the same board string and code.
 */
#ifndef PINPULSE_MODELS_H
#define PINPULSE_MODELS_H

#include "pin_map.h"

#include <stdint.h>

namespace pin_map {

struct model {
    const char *board; // the device tree's board string, after "raspberrypi,"
    const char *name;
    int type; // the revision code's board type (bits 4..11), or -1 for none
};

struct named_board {
    const model *found = nullptr;
    bool has_revision = false;
    uint32_t revision = 0;
    header layout = header::forty_pin;
};

// The board that text names: a board name ("raspberrypi," optional), else
// a revision code in hex (0x optional). False for anything else.
bool find_board(const char *text, named_board *board);

// What a layout is, in a few words: "the 40-pin header".
const char *layout_text(header layout);

// Where a wiringPi number comes out.
enum class outlet {
    none,      // the layout has no such pin: it drives nothing
    header,    // the main header (J8, P1), at position
    p5,        // the P5 header of the revision 2 boards, at position
    connector, // a compute module's connector, which this numbering does not number
};
struct place {
    outlet where = outlet::none;
    int gpio = -1;
    int position = 0;
};
place place_of_wiringpi_pin(int pin, header layout);

} // namespace pin_map

#endif
