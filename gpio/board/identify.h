/*
 * Which machine the board library is on, from the device tree alone: the
 * Raspberry Pi SoC, the chip that carries its header pins, and the board's
 * pin numbering. Nothing but device tree files is opened, so a machine that
 * is no Raspberry Pi is refused before any device is.
 *
 * Each chip is described once, in its own file (bcm.cpp, rp1.cpp): the SoCs
 * that carry it, what the kernel calls its pin driver, and its own ways in.
 * The table of them (chips, below) is the one place that names them all.
 */
#ifndef PINPULSE_IDENTIFY_H
#define PINPULSE_IDENTIFY_H

#include "device_tree.h"
#include "pin_map.h"

#include <stddef.h>

namespace board {

struct driver;

// A Raspberry Pi SoC. The device tree's root compatible names it by any of
// its strings: the SoC's own string, by convention the last, or one that
// only this SoC's boards carry.
struct soc {
    const char *compatible; // the SoC's own string
    const char *name;
    // The label the kernel's pin driver gives its GPIO chip on this SoC,
    // whose line offsets are the GPIO numbers.
    const char *chip_label;
    // Also "<compatible><letter><digit>", a stepping's own string (brcm,bcm2712d0).
    bool steppings;
    // Board strings that name this SoC, for a tree whose SoC string is
    // newer than this library; nullptr ends the list.
    const char *const *boards;
};

// The chip whose registers drive a SoC's header pins.
struct chip {
    const soc *socs;
    size_t soc_count;
    // The module of the kernel's pin driver for it (built in or not), whose
    // parameters are under /sys/module/<module>/parameters.
    const char *module;
    // What would help, after the ways this chip lacks, where that pin
    // driver has no persist_gpio_outputs parameter at all.
    const char *without_parameter;
    // Its own ways to the pins, in the order they are asked: those before
    // the ways every chip shares (the kernel's GPIO lines), then those
    // after them. nullptr ends each list; a list that is nullptr has none.
    const driver *const *first_ways;
    const driver *const *last_ways;
};

// The chips this library drives, each defined in its own file. A new chip
// is that file (its facts, register logic, drivers and description), its
// name here, declared and in the table, and its line in CMakeLists.txt;
// nothing else in the library names it.
extern const chip bcm_gpio_chip, rp1_chip;
inline const chip *const chips[] = {&bcm_gpio_chip, &rp1_chip};

// What the device tree says about the machine.
struct identity {
    const soc *found = nullptr;
    const chip *header_chip = nullptr; // the chip that carries found's header pins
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
