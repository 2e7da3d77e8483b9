#include "ending_signals.h"

namespace {

// The ending signals below SIGRTMIN, one bit each. SIGABRT counts: service
// managers send it (a watchdog's timeout), and abort() leaves no state
// behind that a register store needs.
constexpr unsigned long long bit(int signal_number)
{
    return 1ull << signal_number;
}

constexpr unsigned long long standard_ending_signals =
    bit(SIGHUP) | bit(SIGINT) | bit(SIGQUIT) | bit(SIGTERM) | bit(SIGUSR1) | bit(SIGUSR2) |
    bit(SIGALRM) | bit(SIGPIPE) | bit(SIGABRT) | bit(SIGVTALRM) | bit(SIGPROF) | bit(SIGXCPU) |
    bit(SIGXFSZ) | bit(SIGIO) | bit(SIGPWR)
#ifdef SIGSTKFLT
    | bit(SIGSTKFLT)
#endif
    ;

bool is_ignored(const struct sigaction &action)
{
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

} // namespace

bool is_ending_signal(int signal_number)
{
    // SIGRTMIN leaves out the signals below it that the C library keeps for
    // its threads.
    if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX)
        return true;
    return signal_number > 0 && signal_number < 64 &&
           (standard_ending_signals & bit(signal_number)) != 0;
}

void add_ending_signals(sigset_t *set)
{
    for (int s = 1; s < NSIG; ++s)
        if (is_ending_signal(s))
            sigaddset(set, s);
}

void catch_ending_signals(void (*handler)(int), ending_actions *saved)
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART, no SA_RESETHAND
    // One call a signal installs the handler and reads the action it
    // replaces; an ignored signal gets its SIG_IGN back at once. The signals
    // are held meanwhile, and one that came in between is discarded when
    // SIG_IGN is put back, as an ignored signal must be.
    sigset_t ending, mask;
    sigemptyset(&ending);
    add_ending_signals(&ending);
    sigprocmask(SIG_BLOCK, &ending, &mask);
    for (int s = 1; s < NSIG; ++s) {
        if (!is_ending_signal(s))
            continue;
        sigaction(s, &action, &saved->previous[s]);
        if (is_ignored(saved->previous[s]))
            sigaction(s, &saved->previous[s], nullptr);
    }
    sigprocmask(SIG_SETMASK, &mask, nullptr);
}

void restore_ending_signals(const ending_actions *saved)
{
    for (int s = 1; s < NSIG; ++s)
        if (is_ending_signal(s))
            sigaction(s, &saved->previous[s], nullptr);
}

void end_as_before(int signal_number, const ending_actions *saved)
{
    sigaction(signal_number, &saved->previous[signal_number], nullptr);
    // The signal is held while its handler runs; let it in, and send it
    // again, to the action just restored.
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(signal_number);
}

void ignore_broken_pipe(struct sigaction *previous)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, previous);
}
