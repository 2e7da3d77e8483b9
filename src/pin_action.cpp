/*
 * What a run does to its pin, through the four wiringPi calls, whichever GPIO
 * library answers them: make it an output, then write one level (mode 1) or
 * give one pulse (mode 2). Nothing but the wait stands between a pulse's two
 * writes, and a signal that ends the run during a pulse ends the pulse at
 * its resting level first. Nothing is reset at exit.
 */
#include "pin_action.h"

#include <wiringPi.h>

#include "ending_signals.h"

#include <errno.h>
#include <signal.h>

namespace {

// What the handler needs, set before the pulse starts.
volatile sig_atomic_t resting_pin;
volatile sig_atomic_t resting_level;
volatile sig_atomic_t pulse_level;
volatile sig_atomic_t first_write_made;
ending_actions before_pulse;

} // namespace

// A signal that ends the run during a pulse ends the pulse first: the pin
// gets its resting level through the library's own digitalWrite (a register
// store), then the signal goes on to the action it had before, so the run
// ends exactly as it would have (killed by that signal, or through a
// library's own handler). Every other signal is held meanwhile, so none can
// end the run before the level is written. A fault of the run's own
// instruction writes nothing: the state a store needs may be what failed.
extern "C" void end_pulse(int signal_number, siginfo_t *info, void *context)
{
    const int saved_errno = errno;
    if (!raised_by_own_instruction(signal_number, info)) {
        // One that came before the pulse's first write makes that write
        // first: no run writes the resting level to a pin that has not had
        // the pulse's first level.
        if (first_write_made == 0)
            digitalWrite(resting_pin, pulse_level);
        digitalWrite(resting_pin, resting_level);
    }
    end_as_before(signal_number, info, context, &before_pulse);
    // Reached only when that action was a handler that returned.
    errno = saved_errno;
}

namespace {

// Arms the pulse's end: job-control stops are held until it is over, so none
// stretches it, and the ending signals write the resting level first. A
// signal that the caller ignores (nohup, a background job) stays ignored.
// One that comes before the first write makes that write first (end_pulse).
// Returns the signal mask to restore in saved_mask.
void arm_pulse_end(int pin, int level, sigset_t &saved_mask)
{
    resting_pin = pin;
    resting_level = level;
    pulse_level = level ^ 1;
    first_write_made = 0;

    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTSTP);
    sigaddset(&stops, SIGTTIN);
    sigaddset(&stops, SIGTTOU);
    sigprocmask(SIG_BLOCK, &stops, &saved_mask);
    catch_ending_signals(end_pulse, &before_pulse);
}

// The pulse's first write, then the one store that tells the handler it is
// made: a plain store, where letting held signals in would take a system
// call inside the pulse.
void start_pulse(int pin, int level)
{
    digitalWrite(pin, level);
    first_write_made = 1;
}

// Puts back the actions and the mask of before the pulse; a stop that came
// during it takes effect now.
void disarm_pulse_end(const sigset_t &saved_mask)
{
    restore_ending_signals(&before_pulse);
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
}

} // namespace

bool setup_gpio()
{
    return wiringPiSetup() != -1;
}

// Hot: next to the GPIO library's wait and write (wait.h), so that the
// return from the wait to the second write runs in a page the wait kept warm.
__attribute__((hot)) void run_pin_action(const pin_settings &settings)
{
    const int invert = settings.invert ? 1 : 0;

    pinMode(settings.pin, OUTPUT);
    if (settings.mode == 1) {
        digitalWrite(settings.pin, (settings.value ? 1 : 0) ^ invert);
    } else if (settings.mode == 2) {
        // Nothing but the wait between the two writes: the pulse is as wide
        // as the delay plus the library's call overhead. The signal setup
        // stays outside them.
        sigset_t saved_mask;
        arm_pulse_end(settings.pin, invert, saved_mask);
        start_pulse(settings.pin, 1 ^ invert);
        delayMicroseconds(static_cast<unsigned int>(settings.delay));
        digitalWrite(settings.pin, invert);
        disarm_pulse_end(saved_mask);
    }
}
