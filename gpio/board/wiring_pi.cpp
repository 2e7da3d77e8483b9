// The four wiringPi calls on the board library: one set-up state, chosen by
// the first wiringPiSetup and read by every later call.
#include <wiringPi.h>

#include "board.h"
#include "wait.h"

namespace {

board::state the_board;

} // namespace

extern "C" int wiringPiSetup(void)
{
    if (the_board.way == nullptr && board::setup("/", &the_board) != 0)
        return -1;
    return 0;
}

// OUTPUT and INPUT; other modes (pulls, PWM, clocks) are not offered.
extern "C" void pinMode(int pin, int mode)
{
    if (the_board.way != nullptr)
        precise_wait_init();
    board::pin_mode(the_board, pin, mode);
}

extern "C" void digitalWrite(int pin, int value)
{
    board::digital_write(the_board, pin, value);
}

extern "C" void delayMicroseconds(unsigned int howLong)
{
    precise_wait_us(howLong);
}
