/*
 * Which machine the board library is on, from the device tree alone: the
 * Raspberry Pi SoC, the chip that carries its header pins, and the board's
 * pin numbering. Nothing but device tree files is opened, so a machine that
 * is no Raspberry Pi is refused before any device is.
 */
#ifndef PINPULSE_IDENTIFY_H
#define PINPULSE_IDENTIFY_H

#include "device_tree.h"
#include "pin_map.h"

namespace board {

// The chip whose registers drive a SoC's header pins. Each driver knows the
// chips it reaches (driver.h).
enum class chip {
    bcm_gpio, // the GPIO block of BCM2835, BCM2836, BCM2837 and BCM2711
    rp1,      // the I/O chip of the BCM2712 boards
};

// A Raspberry Pi SoC. The device tree's root compatible names it by any of
// its strings: the SoC's own string, by convention the last, or one that
// only this SoC's boards carry.
struct soc {
    const char *compatible; // the SoC's own string
    const char *name;
    chip header_chip;
    // Also "<compatible><letter><digit>", a stepping's own string (brcm,bcm2712d0).
    bool steppings;
    // Board strings that name this SoC, for a tree whose SoC string is
    // newer than this library; nullptr ends the list.
    const char *const *boards;
};

// What the device tree says about the machine.
struct identity {
    const soc *found = nullptr;
    pin_map::header header = pin_map::header::forty_pin;
    char tree[dt::path_size] = {}; // the device tree's directory
};

// Names the SoC and the header layout from the device tree under root
// (<root>/proc/device-tree or <root>/sys/firmware/devicetree/base). False
// after one line on standard error for anything that is not a Raspberry Pi
// SoC this library drives, or a tree that cannot be read.
bool identify(const char *root, identity *id);

} // namespace board

#endif
