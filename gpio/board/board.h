/*
 * The board library's own working, apart from the four wiringPi calls that
 * use it, so that tests can run it on a made-up machine: every path is taken
 * under a root directory (the device tree under <root>/proc/device-tree or
 * <root>/sys/firmware/devicetree/base, the devices under <root>/dev). The
 * shipped library passes "/".
 */
#ifndef PINPULSE_BOARD_H
#define PINPULSE_BOARD_H

#include "device_tree.h"
#include "pin_map.h"

#include <stddef.h>
#include <stdint.h>

namespace board {

// One chip's GPIO driver: how its registers are mapped and driven
// (board.cpp).
struct chip;

// A Raspberry Pi SoC and the driver of the chip that carries its header.
// The device tree's root compatible names it by any of its strings: the
// SoC's own string, by convention the last, or one that only this SoC's
// boards carry.
struct soc {
    const char *compatible; // the SoC's own string
    const char *name;
    const chip *driver;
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

// The library's state once set up: chosen once, read by every later call.
struct gpio {
    const chip *driver = nullptr;
    volatile uint32_t *registers = nullptr;
    size_t size = 0; // bytes mapped
    // The mapped device, kept open where function selects are locked with
    // it; -1 for chips that need no lock.
    int fd = -1;
    pin_map::header header = pin_map::header::forty_pin;
};

// Names the SoC and the header layout from the device tree under root.
// Opens nothing but device tree files. False after one line on standard
// error for anything that is not a Raspberry Pi SoC this library drives.
bool identify(const char *root, identity *id);

// Identifies the machine, then maps its GPIO registers through the chip's
// device under root. 0, or -1 after one line on standard error, with
// nothing mapped or left open.
int setup(const char *root, gpio *g);

// pinMode and digitalWrite in wiringPi numbers on a set-up library. Numbers
// the board's layout does not have, and modes other than OUTPUT and INPUT,
// touch nothing.
void pin_mode(const gpio &g, int pin, int mode);
void digital_write(const gpio &g, int pin, int value);

} // namespace board

#endif
