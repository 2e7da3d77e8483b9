// The four wiringPi calls on the board library: one set-up state, chosen by
// the first wiringPiSetup and read by every later call.
#include <wiringPi.h>

#include "board.h"
#include "wait.h"

namespace {

board::state the_board;

void warm_write()
{
    board::warm_write(the_board);
}

} // namespace

extern "C" int wiringPiSetup(void)
{
    if (the_board.way == nullptr && board::setup("/", &the_board) != 0)
        return -1;
    precise_wait_warm_up(warm_write);
    return 0;
}

// OUTPUT and INPUT; other modes (pulls, PWM, clocks) are not offered. The
// wait's scheduling is taken there, once the pin is accepted (board.h).
extern "C" void pinMode(int pin, int mode)
{
    board::pin_mode(the_board, pin, mode);
}

extern "C" __attribute__((hot)) void digitalWrite(int pin, int value)
{
    board::digital_write(the_board, pin, value);
}

// A wait that no accepted pin came before (a number the board does not
// have) runs as the process was started.
extern "C" __attribute__((hot)) void delayMicroseconds(unsigned int howLong)
{
    precise_wait_init_as_started();
    precise_wait_us(howLong);
}
