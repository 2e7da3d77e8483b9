#ifndef PINPULSE_SIGNAL_DEFAULT_ACTION_H
#define PINPULSE_SIGNAL_DEFAULT_ACTION_H

#include "ending_signals.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

// Puts a signal at its default action, as a test that sends it expects to
// find it. Through the kernel, for 32 and 33 as well: glibc's signal and
// sigaction refuse those two, and a test may inherit them ignored (a child
// of make, whose glibc posix_spawn starts it so: dh_auto_test runs ctest
// under make).
inline void default_action(int signal_number)
{
    const kernel_sigaction action{};
    syscall(SYS_rt_sigaction, signal_number, &action, nullptr, sizeof(kernel_sigset));
}

#endif
