/*
 * What a run does to its pin, through the four wiringPi calls, whichever GPIO
 * library answers them: make it an output, then write one level (mode 1) or
 * give one pulse (mode 2). Nothing but the wait stands between a pulse's two
 * writes, and a signal that ends the run during a pulse ends the pulse at
 * its resting level first. Nothing is reset at exit.
 */
#include "pin_action.h"

#include <wiringPi.h>

#include <errno.h>
#include <signal.h>

namespace {

// The signals that end a run from outside: Ctrl-C, kill and service
// managers, a terminal that goes away, Ctrl-\.
const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int ending_count = sizeof ending_signals / sizeof ending_signals[0];

// What the handler needs, set before the pulse starts.
volatile sig_atomic_t resting_pin;
volatile sig_atomic_t resting_level;
struct sigaction previous_actions[ending_count];

} // namespace

// A signal that ends the run during a pulse ends the pulse first: the pin
// gets its resting level through the library's own digitalWrite (a register
// store), then the signal is let in again with the action it had before, so
// the run ends exactly as it would have (killed by that signal, or through a
// library's own handler). Every other signal is held meanwhile, so none can
// end the run before the level is written.
extern "C" void end_pulse(int signal_number)
{
    const int saved_errno = errno;
    digitalWrite(resting_pin, resting_level);
    for (int i = 0; i < ending_count; ++i)
        if (ending_signals[i] == signal_number)
            sigaction(signal_number, &previous_actions[i], nullptr);
    // The signal is blocked while its handler runs; let it in, and send it
    // again, to the action just restored.
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(signal_number);
    // Reached only when that action was a handler that returned.
    // cppcheck-suppress unreachableCode
    errno = saved_errno;
}

namespace {

bool is_ignored(const struct sigaction &action)
{
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

// Arms the pulse's end: job-control stops are held until it is over, so none
// stretches it, and the ending signals write the resting level first. A
// signal that the caller ignores (nohup, a background job) stays ignored.
// Returns the signal mask to restore in saved_mask.
void arm_pulse_end(int pin, int level, sigset_t &saved_mask)
{
    resting_pin = pin;
    resting_level = level;

    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTSTP);
    sigaddset(&stops, SIGTTIN);
    sigaddset(&stops, SIGTTOU);
    sigprocmask(SIG_BLOCK, &stops, &saved_mask);

    struct sigaction action {};
    action.sa_handler = end_pulse;
    sigfillset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART, no SA_RESETHAND
    for (int i = 0; i < ending_count; ++i) {
        sigaction(ending_signals[i], nullptr, &previous_actions[i]);
        if (!is_ignored(previous_actions[i]))
            sigaction(ending_signals[i], &action, nullptr);
    }
}

// Puts back the actions and the mask of before the pulse; a stop that came
// during it takes effect now.
void disarm_pulse_end(const sigset_t &saved_mask)
{
    for (int i = 0; i < ending_count; ++i)
        sigaction(ending_signals[i], &previous_actions[i], nullptr);
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
}

} // namespace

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
        // as the delay plus the library's call overhead. The signal setup
        // stays outside them.
        sigset_t saved_mask;
        arm_pulse_end(settings.pin, invert, saved_mask);
        digitalWrite(settings.pin, 1 ^ invert);
        delayMicroseconds(static_cast<unsigned int>(settings.delay));
        digitalWrite(settings.pin, invert);
        disarm_pulse_end(saved_mask);
    }
}
