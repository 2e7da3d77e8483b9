// The pin action against a recording stand-in for the GPIO library: settings
// in, the exact sequence of library calls out.
#include "pin_action.h"

#include "signal_default_action.h"
#include "ending_signals.h"

#include <wiringPi.h>

#include <gtest/gtest.h>

#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> calls;
int setup_result;

// For the signal cases: a signal the wait raises as if it came from outside
// during the pulse, one that a write made by the pulse's handler raises, a
// wait that faults on a store, as a library whose mapping has gone would,
// and a copy of each call on standard error, where a death test can read it.
int signal_in_delay;
int signal_in_resting_write;
int signal_in_first_write; // sent as the pulse's first write begins
bool fault_in_delay;
bool echo_calls;
bool in_delay;
sigset_t mask_in_delay;

// Sent to this thread with tgkill, as raise sends it, whose code (SI_TKILL)
// is a sender's as kill(1)'s SI_USER is: the handler tells both from a
// fault's (si_code above 0). Not raise itself, which refuses 32 and 33.
void send_to_self(int signal_number)
{
    syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), signal_number);
}

// A store to a page that allows none: the kernel raises SIGSEGV for it.
void store_to_a_page_without_access()
{
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED)
        *static_cast<volatile int *>(page) = 1;
}

void note(const std::string &call)
{
    calls.push_back(call);
    if (echo_calls) {
        const std::string line = call + "\n";
        if (write(STDERR_FILENO, line.data(), line.size()) < 0)
            abort();
    }
}

} // namespace

extern "C" int wiringPiSetup(void)
{
    calls.push_back("wiringPiSetup");
    return setup_result;
}

extern "C" void pinMode(int pin, int mode)
{
    note("pinMode " + std::to_string(pin) + " " + std::to_string(mode));
}

extern "C" void digitalWrite(int pin, int value)
{
    if (in_delay && signal_in_resting_write != 0)
        send_to_self(signal_in_resting_write);
    if (signal_in_first_write != 0) {
        const int signal_number = signal_in_first_write;
        signal_in_first_write = 0;
        send_to_self(signal_number);
    }
    note("digitalWrite " + std::to_string(pin) + " " + std::to_string(value));
}

extern "C" void delayMicroseconds(unsigned int howLong)
{
    note("delayMicroseconds " + std::to_string(howLong));
    sigprocmask(SIG_BLOCK, nullptr, &mask_in_delay);
    if (fault_in_delay)
        store_to_a_page_without_access();
    if (signal_in_delay != 0) {
        in_delay = true;
        send_to_self(signal_in_delay);
        // Reached when the signal is ignored or its handler returns.
        // cppcheck-suppress unreachableCode
        in_delay = false;
    }
}

namespace {

TEST(SetupGpio, FailsExactlyWhenTheLibraryReturnsMinusOne)
{
    const struct {
        int result;
        bool ok;
    } cases[] = {{-1, false}, {0, true}, {1, true}, {-2, true}, {INT_MIN, true}};
    for (const auto &c : cases) {
        calls.clear();
        setup_result = c.result;
        EXPECT_EQ(setup_gpio(), c.ok) << "wiringPiSetup returned " << c.result;
        EXPECT_EQ(calls, std::vector<std::string>{"wiringPiSetup"});
    }
}

struct action_case {
    const char *name;
    int32_t pin, mode;
    bool value;
    int32_t delay;
    bool invert;
    std::vector<std::string> calls;
};

void PrintTo(const action_case &c, std::ostream *os)
{
    *os << c.name;
}

class RunPinAction : public testing::TestWithParam<action_case> {};

TEST_P(RunPinAction, MakesExactlyTheseCalls)
{
    const action_case &c = GetParam();
    pin_settings s;
    s.pin = c.pin;
    s.mode = c.mode;
    s.value = c.value;
    s.delay = c.delay;
    s.invert = c.invert;
    calls.clear();
    run_pin_action(s);
    EXPECT_EQ(calls, c.calls) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunPinAction,
    testing::Values(
        action_case{"mode0_output_only", 7, 0, true, 50000, true, {"pinMode 7 1"}},
        action_case{"mode3_output_only", 7, 3, false, 50000, false, {"pinMode 7 1"}},
        action_case{"mode_negative_output_only", 7, -1, false, 50000, false, {"pinMode 7 1"}},
        action_case{"mode1_low", 7, 1, false, 50000, false, {"pinMode 7 1", "digitalWrite 7 0"}},
        action_case{"mode1_high", 7, 1, true, 50000, false, {"pinMode 7 1", "digitalWrite 7 1"}},
        action_case{
            "mode1_low_inverted", 7, 1, false, 50000, true, {"pinMode 7 1", "digitalWrite 7 1"}},
        action_case{
            "mode1_high_inverted", 7, 1, true, 50000, true, {"pinMode 7 1", "digitalWrite 7 0"}},
        action_case{
            "mode1_ignores_delay", 3, 1, true, 0, false, {"pinMode 3 1", "digitalWrite 3 1"}},
        action_case{
            "mode2_pulse",
            7,
            2,
            false,
            50000,
            false,
            {"pinMode 7 1", "digitalWrite 7 1", "delayMicroseconds 50000", "digitalWrite 7 0"}},
        action_case{
            "mode2_inverted",
            7,
            2,
            false,
            500,
            true,
            {"pinMode 7 1", "digitalWrite 7 0", "delayMicroseconds 500", "digitalWrite 7 1"}},
        action_case{
            "mode2_ignores_value",
            7,
            2,
            true,
            500,
            true,
            {"pinMode 7 1", "digitalWrite 7 0", "delayMicroseconds 500", "digitalWrite 7 1"}},
        action_case{"mode2_zero_delay",
                    0,
                    2,
                    false,
                    0,
                    false,
                    {"pinMode 0 1", "digitalWrite 0 1", "delayMicroseconds 0", "digitalWrite 0 0"}},
        // The library's count is unsigned: -1 arrives as 2^32 - 1.
        action_case{"mode2_negative_delay",
                    1,
                    2,
                    false,
                    -1,
                    false,
                    {"pinMode 1 1", "digitalWrite 1 1", "delayMicroseconds 4294967295",
                     "digitalWrite 1 0"}},
        action_case{"pin_passed_unchecked",
                    INT_MIN,
                    1,
                    true,
                    0,
                    false,
                    {"pinMode -2147483648 1", "digitalWrite -2147483648 1"}}),
    [](const testing::TestParamInfo<action_case> &info) { return std::string(info.param.name); });

pin_settings pulse(bool invert)
{
    pin_settings s;
    s.pin = 7;
    s.mode = 2;
    s.delay = 500;
    s.invert = invert;
    return s;
}

// Runs a pulse that the given signal interrupts, in a child that dies of it.
void pulse_interrupted_by(int signal_number, bool invert)
{
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core); // SIGQUIT would leave one
    // At its default, as in the tool: a sanitizer holds SIGSEGV, SIGBUS and
    // SIGFPE, and would report the signal and exit instead.
    if (signal_number != 0)
        default_action(signal_number);
    echo_calls = true;
    signal_in_delay = signal_number;
    run_pin_action(pulse(invert));
}

struct ending_case {
    int signal;
    bool invert;
    const char *name;
};

void PrintTo(const ending_case &c, std::ostream *os)
{
    *os << c.name;
}

class PulseEndDeathTest : public testing::TestWithParam<ending_case> {};

// The fault: the signal ends the run with the pin left at the pulse's level,
// or ends it some other way than that signal would have.
TEST_P(PulseEndDeathTest, RestingLevelIsWrittenThenTheSignalEndsTheRun)
{
    const ending_case &c = GetParam();
    if (kept_by_the_c_library(c.signal))
        GTEST_SKIP() << "the C library holds signal " << c.signal
                     << " with a handler of its own (glibc before 2.34, libpthread loaded)";
    const std::string first = c.invert ? "0" : "1", rest = c.invert ? "1" : "0";
    EXPECT_EXIT(pulse_interrupted_by(c.signal, c.invert), testing::KilledBySignal(c.signal),
                "^pinMode 7 1\ndigitalWrite 7 " + first +
                    "\ndelayMicroseconds 500\ndigitalWrite 7 " + rest + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, PulseEndDeathTest,
    testing::Values(ending_case{SIGINT, false, "SIGINT"}, ending_case{SIGTERM, false, "SIGTERM"},
                    ending_case{SIGHUP, false, "SIGHUP"}, ending_case{SIGQUIT, false, "SIGQUIT"},
                    ending_case{SIGUSR1, false, "SIGUSR1"}, ending_case{SIGPIPE, false, "SIGPIPE"},
                    ending_case{SIGRTMIN, false, "SIGRTMIN"},
                    // The two real-time signals below glibc's SIGRTMIN.
                    ending_case{32, false, "signal_32"}, ending_case{33, false, "signal_33"},
                    // The faults, as a process sends them.
                    ending_case{SIGSEGV, false, "SIGSEGV"}, ending_case{SIGBUS, false, "SIGBUS"},
                    ending_case{SIGFPE, false, "SIGFPE"}, ending_case{SIGILL, false, "SIGILL"},
                    ending_case{SIGTRAP, false, "SIGTRAP"}, ending_case{SIGSYS, false, "SIGSYS"},
                    ending_case{SIGTERM, true, "SIGTERM_inverted"}),
    [](const testing::TestParamInfo<ending_case> &info) { return std::string(info.param.name); });

// The fault: another signal (here one whose default also ends the run, and
// 33, which glibc's sigfillset leaves out) arrives while the handler runs
// and ends the run before the level is written.
TEST(PulseEndDeathTest, ASecondSignalWaitsUntilTheLevelIsWritten)
{
    for (int second : {SIGUSR1, 33}) {
        signal_in_resting_write = second;
        EXPECT_EXIT(pulse_interrupted_by(SIGTERM, false), testing::KilledBySignal(SIGTERM),
                    "digitalWrite 7 0\n")
            << "signal " << second;
    }
    signal_in_resting_write = 0;
}

// The fault: a signal that comes once the pulse is armed but before its
// first write has taken effect writes the resting level first, to a pin
// that has had no pulse: a level the run was not asked for then. It must
// wait for the first write, and then end the pulse.
TEST(PulseEndDeathTest, ASignalBeforeTheFirstWriteWaitsForIt)
{
    const auto signal_before_the_first_write = [] {
        signal_in_first_write = SIGTERM;
        pulse_interrupted_by(0, false);
    };
    EXPECT_EXIT(signal_before_the_first_write(), testing::KilledBySignal(SIGTERM),
                "^pinMode 7 1\ndigitalWrite 7 1\ndigitalWrite 7 0\n$");
}

// The fault: a store of the run's own that faults during the pulse (the
// kernel's SIGSEGV, not a sender's) makes the handler store again, through
// the state that just failed. The run must die of it with no level written.
TEST(PulseEndDeathTest, AFaultOfTheRunsOwnWritesNoLevel)
{
    const auto fault_during_a_pulse = [] {
        signal(SIGSEGV, SIG_DFL); // as in pulse_interrupted_by
        fault_in_delay = true;
        pulse_interrupted_by(0, false);
    };
    // qemu-user reports the fault in a line of its own.
    EXPECT_EXIT(fault_during_a_pulse(), testing::KilledBySignal(SIGSEGV),
                "^pinMode 7 1\ndigitalWrite 7 1\ndelayMicroseconds 500\n(qemu: [^\n]*\n)?$");
}

void count_signal(int /*signal_number*/)
{
}

bool same_action(int signal_number, sighandler_t handler)
{
    struct sigaction now {};
    sigaction(signal_number, nullptr, &now);
    return now.sa_handler == handler;
}

// The faults: a signal the caller ignores (nohup) ends the pulse anyway; a
// stop is taken during the pulse; the caller's handlers or mask are not
// given back afterwards.
TEST(RunPinAction, SignalsAreTheCallersOutsideThePulse)
{
    struct sigaction ignore {
    }, counting{}, saved_hup{}, saved_int{};
    ignore.sa_handler = SIG_IGN;
    counting.sa_handler = count_signal;
    sigaction(SIGHUP, &ignore, &saved_hup);
    sigaction(SIGINT, &counting, &saved_int);
    sigset_t usr2, saved_mask;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    sigprocmask(SIG_BLOCK, &usr2, &saved_mask);

    calls.clear();
    signal_in_delay = SIGHUP;
    run_pin_action(pulse(false));
    signal_in_delay = 0;

    EXPECT_EQ(calls, (std::vector<std::string>{"pinMode 7 1", "digitalWrite 7 1",
                                               "delayMicroseconds 500", "digitalWrite 7 0"}));
    for (int stop : {SIGTSTP, SIGTTIN, SIGTTOU})
        EXPECT_EQ(sigismember(&mask_in_delay, stop), 1) << "signal " << stop;
    EXPECT_EQ(sigismember(&mask_in_delay, SIGUSR2), 1);
    EXPECT_TRUE(same_action(SIGHUP, SIG_IGN));
    EXPECT_TRUE(same_action(SIGINT, count_signal));
    EXPECT_TRUE(same_action(SIGTERM, SIG_DFL));
    sigset_t after;
    sigprocmask(SIG_BLOCK, nullptr, &after);
    for (int s : {SIGTSTP, SIGTTIN, SIGTTOU, SIGINT, SIGTERM})
        EXPECT_EQ(sigismember(&after, s), 0) << "signal " << s;
    EXPECT_EQ(sigismember(&after, SIGUSR2), 1);

    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
    sigaction(SIGHUP, &saved_hup, nullptr);
    sigaction(SIGINT, &saved_int, nullptr);
}

} // namespace
