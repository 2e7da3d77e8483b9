/*
 * The signals that end a run from outside, and the one way the tool and the
 * simulated GPIO library let such a signal end the run once they have done
 * what must come first (the tool: the pulse's resting level; the simulator:
 * its trace). Both link this unit: it keeps no state, and each caller holds
 * the actions it saved.
 *
 * Actions and masks go to the kernel directly, not through the C library's
 * sigaction and sigprocmask: glibc refuses signals 32 and 33 there (it keeps
 * them for its threads' cancellation and set*id calls), but kill(1) can send
 * them, and by default they end the process like any other.
 */
#ifndef PINPULSE_ENDING_SIGNALS_H
#define PINPULSE_ENDING_SIGNALS_H

#include <signal.h>

// Every catchable signal whose default action ends the process, as it may
// come from outside: kill, a terminal, timers and resource limits, and
// every real-time signal from 32 up. The synchronous faults (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) count too, for the kill(1) that
// sends one; raised_by_own_instruction tells that apart from the kernel's.
bool is_ending_signal(int signal_number);

// True when the kernel raised a fault for an instruction of this process
// (si_code above 0: a bad address, an illegal instruction, a breakpoint, a
// system call seccomp refused). Its own state, the mapped registers and the
// pin's number among it, can then no longer be trusted: a handler that
// wrote a level through them could write to the wrong place, or fault
// again. False for a signal another process (or this one) sent: SI_USER,
// SI_QUEUE, SI_TKILL and the other codes from 0 down.
bool raised_by_own_instruction(int signal_number, const siginfo_t *info);

// A signal action as the kernel takes it (rt_sigaction) on ARM, AArch64
// and x86: the C library's sigaction has another layout.
struct kernel_sigaction {
    void (*handler)(int); // or, with SA_SIGINFO, an ending_handler
    unsigned long flags;
    void (*restorer)(); // the C library's return from a handler
    unsigned long mask[64 / (8 * sizeof(unsigned long))];
};

// The actions in place before catch_ending_signals, one per signal number.
struct ending_actions {
    kernel_sigaction previous[65];
};

using ending_handler = void (*)(int signal_number, siginfo_t *info, void *context);

// True for 32 and 33 while the C library holds them with a handler of its
// own: glibc before 2.34, with libpthread loaded, takes them for its threads
// and ignores them from any other sender, so they end nothing there.
bool kept_by_the_c_library(int signal_number);

// Installs handler for every ending signal that the process does not ignore
// (nohup, a background job: those stay ignored) and the C library does not
// keep, saving the actions it replaces. The handler runs with every signal held, and a sleep it
// cuts short is not restarted.
void catch_ending_signals(ending_handler handler, ending_actions *saved);

// Puts back every action saved by catch_ending_signals.
void restore_ending_signals(const ending_actions *saved);

// For a handler installed by catch_ending_signals, once its own work is
// done: puts back the signal's saved action and lets the signal end the run
// as it would have without the handler. A signal sent from outside is let
// in and raised again (the run ends killed by it, or through the handler in
// place before); a fault of the run's own instruction goes to the handler in
// place before as the kernel gave it, or, where there was none, raised
// again to the default action. Async-signal-safe.
void end_as_before(int signal_number, siginfo_t *info, void *context, const ending_actions *saved);

// A signal mask as the kernel holds it, 32 and 33 included.
struct kernel_sigset {
    unsigned long bits[64 / (8 * sizeof(unsigned long))];
};

// Holds every ending signal until release_ending_signals gets back the mask
// it saved.
void hold_ending_signals(kernel_sigset *saved);
void release_ending_signals(const kernel_sigset *saved);

// The signals a failed write raises: SIGPIPE (a reader that has gone) and
// SIGXFSZ (a file grown to the size limit, ulimit -f).
struct output_actions {
    struct sigaction broken_pipe, file_too_large;
};

// Ignores both, saving their actions in previous (may be null): the write
// then fails with EPIPE or EFBIG instead of ending the run.
void ignore_output_signals(output_actions *previous);

// Puts back the actions ignore_output_signals saved.
void restore_output_signals(const output_actions *previous);

#endif
