/*
 * The board library's own working, apart from the four wiringPi calls that
 * use it (wiring_pi.cpp), so that tests can run it on a made-up machine:
 * every path is taken under a root directory (the device tree under
 * <root>/proc/device-tree or <root>/sys/firmware/devicetree/base, the
 * devices under <root>/dev). The shipped library passes "/".
 */
#ifndef PINPULSE_BOARD_H
#define PINPULSE_BOARD_H

#include "driver.h"
#include "identify.h"

namespace board {

// Identifies the machine, then starts the first driver that can serve it.
// 0, or -1 after one line on standard error, with nothing mapped or left
// open.
int setup(const char *root, state *s);

// pinMode and digitalWrite in wiringPi numbers on a set-up library. Numbers
// the board's layout does not have, and modes other than OUTPUT and INPUT,
// touch nothing. A pin that pin_mode accepts takes the microsecond wait's
// scheduling (precise_wait_init) once its driver has taken it, so that a
// refused run (no such pin, a line held elsewhere) raises nothing.
void pin_mode(state &s, int pin, int mode);
void digital_write(const state &s, int pin, int value);

// Brings back into the caches what digital_write on s runs and reads, for
// the wait before a pulse's second write (wait.h): prefetches, and the pin
// map's lookup, which only reads; it touches no pin.
void warm_write(const state &s);

} // namespace board

#endif
