#include "pin_action.h"

#include <wiringPi.h>

bool setup_gpio()
{
    return wiringPiSetup() != -1;
}

void run_pin_action(const pin_settings &settings)
{
    const int invert = settings.invert ? 1 : 0;

    pinMode(settings.pin, OUTPUT);
    if (settings.mode == 1) {
        digitalWrite(settings.pin, (settings.value ? 1 : 0) ^ invert);
    } else if (settings.mode == 2) {
        // Nothing but the wait between the two writes: the pulse is as wide
        // as the delay plus the library's call overhead.
        digitalWrite(settings.pin, 1 ^ invert);
        delayMicroseconds(static_cast<unsigned int>(settings.delay));
        digitalWrite(settings.pin, invert);
    }
}
