// A GPIO library stand-in that opens its device at setup, as a real one
// does (the system wiringPi opens /dev/gpiomem there): the file that
// PINPULSE_TEST_DEVICE names, held open for the run. Whatever the tool
// prints must never land in it.
#include <wiringPi.h>

#include <fcntl.h>
#include <stdlib.h>

extern "C" int wiringPiSetup(void)
{
    const char *device = getenv("PINPULSE_TEST_DEVICE");
    return device != nullptr && open(device, O_RDWR | O_CLOEXEC) >= 0 ? 0 : -1;
}

extern "C" void pinMode(int /*pin*/, int /*mode*/)
{
}

extern "C" void digitalWrite(int /*pin*/, int /*value*/)
{
}

extern "C" void delayMicroseconds(unsigned int /*howLong*/)
{
}
