#include "ending_signals.h"

#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#if !defined(__x86_64__) && !defined(__i386__) && !defined(__aarch64__) && !defined(__arm__)
#error "kernel_sigaction has the layout of ARM, AArch64 and x86 alone"
#endif

namespace {

constexpr int highest_signal = 64; // the kernel's _NSIG
constexpr int bits_per_word = 8 * sizeof(unsigned long);
// The kernel's lowest real-time signal. glibc's SIGRTMIN is 34: it leaves
// out the two it keeps, which end a process all the same.
constexpr int first_real_time_signal = 32;

constexpr unsigned long long bit(int signal_number)
{
    return 1ull << signal_number;
}

// The faults the kernel raises for an instruction that went wrong, which a
// process may also send.
constexpr unsigned long long faults =
    bit(SIGSEGV) | bit(SIGBUS) | bit(SIGFPE) | bit(SIGILL) | bit(SIGTRAP) | bit(SIGSYS);

// The ending signals below the real-time ones, one bit each. SIGABRT counts:
// service managers send it (a watchdog's timeout), and abort() leaves no
// state behind that a register store needs.
constexpr unsigned long long standard_ending_signals =
    bit(SIGHUP) | bit(SIGINT) | bit(SIGQUIT) | bit(SIGTERM) | bit(SIGUSR1) | bit(SIGUSR2) |
    bit(SIGALRM) | bit(SIGPIPE) | bit(SIGABRT) | bit(SIGVTALRM) | bit(SIGPROF) | bit(SIGXCPU) |
    bit(SIGXFSZ) | bit(SIGIO) | bit(SIGPWR) | faults
#ifdef SIGSTKFLT
    | bit(SIGSTKFLT)
#endif
    ;

void kernel_action(int signal_number, const kernel_sigaction *action, kernel_sigaction *previous)
{
    syscall(SYS_rt_sigaction, signal_number, action, previous, sizeof(kernel_sigset));
}

void kernel_mask(int how, const kernel_sigset *set, kernel_sigset *previous)
{
    syscall(SYS_rt_sigprocmask, how, set, previous, sizeof(kernel_sigset));
}

constexpr bool ending(int signal_number)
{
    if (signal_number >= first_real_time_signal && signal_number <= highest_signal)
        return true;
    return signal_number > 0 && signal_number < first_real_time_signal &&
           (standard_ending_signals & bit(signal_number)) != 0;
}

constexpr void add(kernel_sigset &set, int signal_number)
{
    set.bits[(signal_number - 1) / bits_per_word] |= 1ul << ((signal_number - 1) % bits_per_word);
}

// Made once, by the compiler: every run holds this set at least once.
constexpr kernel_sigset ending_set()
{
    kernel_sigset set{};
    for (int s = 1; s <= highest_signal; ++s)
        if (ending(s))
            add(set, s);
    return set;
}
constexpr kernel_sigset ending_signals = ending_set();

bool is_ignored(const kernel_sigaction &action)
{
    return (action.flags & SA_SIGINFO) == 0 && action.handler == SIG_IGN;
}

bool is_c_library_signal(int signal_number)
{
    return signal_number == first_real_time_signal || signal_number == first_real_time_signal + 1;
}

bool is_default(const kernel_sigaction &action)
{
    return (action.flags & SA_SIGINFO) == 0 && action.handler == SIG_DFL;
}

// Whether the action of 32 or 33 in actions (one per signal number) is a
// handler of the C library's own: one that no signal below 32 has. An
// earlier catch_ending_signals (the simulator's, under the tool's) gives
// them all the same.
bool held_by_the_c_library(int signal_number, const kernel_sigaction *actions)
{
    const kernel_sigaction &action = actions[signal_number];
    if (!is_c_library_signal(signal_number) || is_default(action) || is_ignored(action))
        return false;
    for (int s = 1; s < first_real_time_signal; ++s)
        if (is_ending_signal(s) && actions[s].handler == action.handler)
            return false;
    return true;
}

// An action that catch_ending_signals leaves as it is.
bool stays(int signal_number, const kernel_sigaction *actions)
{
    return is_ignored(actions[signal_number]) || held_by_the_c_library(signal_number, actions);
}

} // namespace

bool is_ending_signal(int signal_number)
{
    return ending(signal_number);
}

bool kept_by_the_c_library(int signal_number)
{
    if (!is_c_library_signal(signal_number))
        return false;
    kernel_sigaction actions[highest_signal + 1] = {};
    for (int s = 1; s <= highest_signal; ++s)
        kernel_action(s, nullptr, &actions[s]);
    return held_by_the_c_library(signal_number, actions);
}

bool raised_by_own_instruction(int signal_number, const siginfo_t *info)
{
    return signal_number > 0 && signal_number < first_real_time_signal &&
           (faults & bit(signal_number)) != 0 && info != nullptr && info->si_code > 0;
}

void catch_ending_signals(ending_handler handler, ending_actions *saved)
{
    struct sigaction action {};
    action.sa_sigaction = handler;
    // Every signal held while it runs, 32 and 33 as well: glibc's sigfillset
    // leaves those two out, and its sigaction passes the mask on as it is.
    memset(&action.sa_mask, 0xff, sizeof action.sa_mask);
    action.sa_flags = SA_SIGINFO; // no SA_RESTART, no SA_RESETHAND
    // The signals are held meanwhile, so none comes to a half-made set.
    kernel_sigset mask;
    kernel_mask(SIG_BLOCK, &ending_signals, &mask);
    // The action as the C library installs it, read back from the kernel: the
    // library adds its own return from a handler (x86-64 has no other), and
    // that one form then serves every signal, 32 and 33 included.
    kernel_action(SIGHUP, nullptr, &saved->previous[SIGHUP]);
    kernel_sigaction installed;
    sigaction(SIGHUP, &action, nullptr);
    kernel_action(SIGHUP, nullptr, &installed);
    // Each of the others gets it in the call that reads its action: one
    // system call a signal, where a run starts with this twice.
    for (int s = 1; s <= highest_signal; ++s)
        if (is_ending_signal(s) && s != SIGHUP)
            kernel_action(s, &installed, &saved->previous[s]);
    // An ignored signal gets its SIG_IGN back; one that came while it had
    // the handler is discarded, as an ignored signal must be. 32 and 33 with
    // the C library's own handlers stay its own (one that came meanwhile
    // reaches that handler once unblocked, as it would have).
    for (int s = 1; s <= highest_signal; ++s)
        if (is_ending_signal(s) && stays(s, saved->previous))
            kernel_action(s, &saved->previous[s], nullptr);
    kernel_mask(SIG_SETMASK, &mask, nullptr);
}

void restore_ending_signals(const ending_actions *saved)
{
    for (int s = 1; s <= highest_signal; ++s)
        if (is_ending_signal(s))
            kernel_action(s, &saved->previous[s], nullptr);
}

void end_as_before(int signal_number, siginfo_t *info, void *context, const ending_actions *saved)
{
    const kernel_sigaction &before = saved->previous[signal_number];
    kernel_action(signal_number, &before, nullptr);
    // A fault of the run's own instruction, with a handler before this one
    // (a sanitizer's, the simulator's): that handler gets it as the kernel
    // gave it. Never SIG_IGN: an ignored signal was not caught.
    if (raised_by_own_instruction(signal_number, info) && before.handler != SIG_DFL) {
        // void (*)() is the type a function pointer passes through to another.
        if ((before.flags & SA_SIGINFO) != 0)
            reinterpret_cast<ending_handler>(reinterpret_cast<void (*)()>(before.handler))(
                signal_number, info, context);
        else
            before.handler(signal_number);
        return;
    }
    // The signal is held while its handler runs; let it in, and send it
    // again, to the action just restored (glibc's raise refuses 32 and 33).
    kernel_sigset just_this{};
    add(just_this, signal_number);
    kernel_mask(SIG_UNBLOCK, &just_this, nullptr);
    syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), signal_number);
}

void hold_ending_signals(kernel_sigset *saved)
{
    kernel_mask(SIG_BLOCK, &ending_signals, saved);
}

void release_ending_signals(const kernel_sigset *saved)
{
    kernel_mask(SIG_SETMASK, saved, nullptr);
}

void ignore_output_signals(output_actions *previous)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, previous != nullptr ? &previous->broken_pipe : nullptr);
    sigaction(SIGXFSZ, &ignore, previous != nullptr ? &previous->file_too_large : nullptr);
}

void restore_output_signals(const output_actions *previous)
{
    sigaction(SIGPIPE, &previous->broken_pipe, nullptr);
    sigaction(SIGXFSZ, &previous->file_too_large, nullptr);
}
