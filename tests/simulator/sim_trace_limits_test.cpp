// The simulated GPIO library called directly with every kind of int: each
// call is traced exactly as received, and a trace longer than the library
// holds is cut off with a note, not written past its end.
#include "signal_default_action.h"
#include "ending_signals.h"
#include "run_tool.h"

#include <wiringPi.h>

#include <gtest/gtest.h>

#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Runs calls in a child process, which writes its trace at exit, or when
// the signal the calls end with ends it; returns the trace lines without
// their stamps.
template <typename Calls>
std::vector<std::string> trace_of(Calls calls, int ending_signal = 0)
{
    const std::string path = scratch_dir() + "/trace";
    const pid_t child = fork();
    if (child == 0) {
        setenv("PINPULSE_SIM_TRACE", path.c_str(), 1);
        calls();
        exit(0); // not _exit: the trace is written by the exit handlers
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (ending_signal == 0)
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    else
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending_signal)
            << "status " << status;
    std::vector<std::string> lines;
    const std::string text = read_file(path);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        if (line.rfind("pinsim ", 0) == 0 && line.size() > 7 && line[7] != ':') {
            const size_t space = line.find(' ', 7); // drop the stamp
            line = line.substr(space + 1);
        }
        lines.push_back(line);
    }
    return lines;
}

const int ints[] = {INT_MIN, -1, 0, 1, 2, 31, 32, 53, 54, 64, INT_MAX};

TEST(SimLimits, EveryIntIsTracedAsReceived)
{
    std::vector<std::string> expected;
    for (int a : ints)
        for (int b : ints) {
            expected.push_back("pinMode " + std::to_string(a) + " " + std::to_string(b));
            expected.push_back("digitalWrite " + std::to_string(a) + " " + std::to_string(b));
        }
    const std::vector<std::string> lines = trace_of([] {
        for (int a : ints)
            for (int b : ints) {
                pinMode(a, b);
                digitalWrite(a, b);
            }
    });
    EXPECT_EQ(lines, expected);
}

// The fault: the count is traced as a signed int (-1), or a run ended by
// a signal during a wait loses its trace. The wait itself would last 71
// minutes; a timer's SIGALRM ends it.
TEST(SimLimits, TheLongestDelayIsTracedAsReceived)
{
    const std::vector<std::string> lines = trace_of(
        [] {
            wiringPiSetup();
            const itimerval soon{{0, 0}, {0, 100000}};
            setitimer(ITIMER_REAL, &soon, nullptr);
            delayMicroseconds(UINT_MAX);
        },
        SIGALRM);
    EXPECT_EQ(lines, (std::vector<std::string>{"wiringPiSetup 0", "delayMicroseconds 4294967295"}));
}

TEST(SimLimits, AFullTraceIsCutOffWithANote)
{
    const std::vector<std::string> lines = trace_of([] {
        for (int i = 0; i < 1000; ++i)
            digitalWrite(i, 1);
    });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "digitalWrite 0 1");
    const long recorded = static_cast<long>(lines.size()) - 1;
    EXPECT_EQ(lines.back(), "pinsim: trace full, " + std::to_string(1000 - recorded) +
                                " later calls not recorded");
    EXPECT_EQ(lines[static_cast<size_t>(recorded - 1)],
              "digitalWrite " + std::to_string(recorded - 1) + " 1");
}

// A child that the signal ends, as kill(1) sends it, after one write: its
// trace must hold that write.
void expect_trace_before_the_end(int signal_number)
{
    const std::vector<std::string> lines = trace_of(
        [signal_number] {
            const rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core); // SIGQUIT would leave one
            // A sanitizer holds SIGSEGV and SIGBUS, and would report the
            // signal and exit instead.
            default_action(signal_number);
            wiringPiSetup();
            digitalWrite(3, 1);
            // glibc's raise refuses 32 and 33.
            syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), signal_number);
            digitalWrite(3, 0); // not reached
        },
        signal_number);
    EXPECT_EQ(lines, (std::vector<std::string>{"wiringPiSetup 0", "digitalWrite 3 1"}))
        << "signal " << signal_number;
}

// The fault: a run ended by a signal loses its trace, or the library's
// handler keeps the run alive or ends it some other way.
TEST(SimLimits, ARunEndedByASignalWritesItsTraceFirst)
{
    // The faults as a process sends them among them.
    for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE,
                              SIGXCPU, SIGPWR, SIGSEGV, SIGBUS, SIGSYS, SIGRTMIN, SIGRTMAX}) {
#ifdef PINPULSE_TOOL_EMULATOR
        if (signal_number == SIGRTMAX)
            continue; // qemu-user keeps the highest real-time signal for itself
#endif
        expect_trace_before_the_end(signal_number);
    }
}

// The same for 32 and 33, which glibc keeps for its threads.
TEST(SimLimits, ARunEndedBySignal32Or33WritesItsTraceFirst)
{
    for (int signal_number : {32, 33})
        if (kept_by_the_c_library(signal_number))
            GTEST_SKIP() << "the C library holds signal " << signal_number
                         << " with a handler of its own (glibc before 2.34, libpthread loaded)";
    for (int signal_number : {32, 33})
        expect_trace_before_the_end(signal_number);
}

// The fault: the library's handler, caught for the SIGSEGV a sender may
// send, takes the kernel's own for an instruction that went wrong and
// returns to it, so the run faults for ever, or writes its trace through
// the state that failed. It must die of it, untraced.
TEST(SimLimits, AFaultOfTheRunsOwnEndsItUntraced)
{
    const std::vector<std::string> lines = trace_of(
        [] {
            const rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            signal(SIGSEGV, SIG_DFL); // as above
            wiringPiSetup();
            digitalWrite(3, 1);
            void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (page != MAP_FAILED)
                *static_cast<volatile int *>(page) = 1;
        },
        SIGSEGV);
    EXPECT_EQ(lines, std::vector<std::string>{});
}

} // namespace
