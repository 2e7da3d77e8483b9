#ifndef PINPULSE_PIN_ACTION_H
#define PINPULSE_PIN_ACTION_H

#include <stdint.h>

// What one run does to its pin; filled once from the command line, then only
// read.
struct pin_settings {
    int32_t pin = 0;       // wiringPi pin number, passed on unchecked
    int32_t mode = 0;      // 1 writes a level, 2 gives a pulse, else output only
    bool value = false;    // mode 1: the level before inversion
    int32_t delay = 50000; // mode 2: microseconds between the two writes
    bool invert = false;   // swaps LOW and HIGH in both modes
};

// Starts the GPIO library; false when it cannot be used.
bool setup_gpio();

// Makes the pin an output, then performs mode 1 or 2. During a pulse, every
// ending signal (ending_signals.h) writes the resting level before it ends
// the run, and job-control stops wait until the second write; before the
// pulse is armed and after the second write, signals act as they did before
// the call. One that comes while the pulse is armed but before its first
// write makes that write, and then ends the pulse: no resting level is
// ever written to a pin that has had no first level.
void run_pin_action(const pin_settings &settings);

#endif
