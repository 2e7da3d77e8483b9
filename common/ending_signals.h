/*
 * The signals that end a run from outside, and the one way the tool and the
 * simulated GPIO library let such a signal end the run once they have done
 * what must come first (the tool: the pulse's resting level; the simulator:
 * its trace). Both link this unit, each with its own copy: it keeps no
 * state, and each caller holds the actions it saved.
 */
#ifndef PINPULSE_ENDING_SIGNALS_H
#define PINPULSE_ENDING_SIGNALS_H

#include <signal.h>

// Every catchable signal whose default action ends the process and that
// comes from outside it: kill, a terminal, timers and resource limits, the
// real-time signals. Not the synchronous faults (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGTRAP, SIGSYS): the kernel raises those for an instruction of
// this process that went wrong, when its own state, the mapped registers
// among it, can no longer be trusted to write a level.
bool is_ending_signal(int signal_number);

// Adds every ending signal to set.
void add_ending_signals(sigset_t *set);

// The actions in place before catch_ending_signals, one per signal number.
struct ending_actions {
    struct sigaction previous[NSIG];
};

// Installs handler for every ending signal that the process does not ignore
// (nohup, a background job: those stay ignored), saving the actions it
// replaces. The handler runs with every signal held, and a sleep it cuts
// short is not restarted.
void catch_ending_signals(void (*handler)(int), ending_actions *saved);

// Puts back every action saved by catch_ending_signals.
void restore_ending_signals(const ending_actions *saved);

// For a handler installed by catch_ending_signals, once its own work is
// done: puts back the signal's saved action, lets the signal in and raises
// it again, so the run ends as it would have without the handler (killed by
// that signal, or through the handler in place before). Async-signal-safe.
void end_as_before(int signal_number, const ending_actions *saved);

// Ignores SIGPIPE, saving its action in previous (may be null): a write to a
// reader that has gone then fails with EPIPE instead of ending the run.
void ignore_broken_pipe(struct sigaction *previous);

#endif
