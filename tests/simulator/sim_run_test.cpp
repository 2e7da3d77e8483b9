// pinpulse-sim run as a process: exit status, exact output, the parser's
// complaints, and the simulated library's trace of every call.
#include "args_name.h"
#include "help_text.h"
#include "run_tool.h"

#include <gtest/gtest.h>

#include "kernel_sched_attr.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string sim = PINPULSE_SIM_BINARY;

using calls = std::vector<std::string>;

struct run_case {
    std::vector<std::string> args;
    std::string out;
    bool complaint;
    calls trace;
};

void PrintTo(const run_case &c, std::ostream *os)
{
    for (const std::string &arg : c.args)
        *os << '[' << arg << ']';
}

class SimRun : public testing::TestWithParam<run_case> {};

TEST_P(SimRun, PrintsAndDrivesThePin)
{
    const run_case &c = GetParam();
    const tool_run r = run_tool(sim, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(!r.err.empty(), c.complaint) << r.err;
    EXPECT_EQ(r.calls(), c.trace) << r.trace_text;
}

const std::string help = help_text;
const std::string setup = "wiringPiSetup 0";

INSTANTIATE_TEST_SUITE_P(
    Table, SimRun,
    testing::Values(
        run_case{{}, "", false, {setup, "pinMode 0 1"}},
        run_case{{"--help"}, help, false, {setup, "pinMode 0 1"}},
        run_case{{"-h", "-h"}, help + help, false, {setup, "pinMode 0 1"}},
        run_case{{"-?"}, help, false, {setup, "pinMode 0 1"}},
        run_case{{"-x"}, help, true, {setup, "pinMode 0 1"}},
        run_case{{"-p", "4", "--pin"}, help, true, {setup, "pinMode 4 1"}},
        run_case{{"--invert=yes", "-m1"}, help, true, {setup, "pinMode 0 1", "digitalWrite 0 0"}},
        run_case{{"--pin", "7", "--mode", "1", "--value", "1"},
                 "",
                 false,
                 {setup, "pinMode 7 1", "digitalWrite 7 1"}},
        run_case{{"--pin", "3", "--pin", "5", "-m", "1", "-v", "on", "-i", "-i"},
                 "",
                 false,
                 {setup, "pinMode 5 1", "digitalWrite 5 1"}},
        run_case{
            {"--pin", "abc", "--m", "2", "--del=0", "--inv"},
            "",
            false,
            {setup, "pinMode 0 1", "digitalWrite 0 0", "delayMicroseconds 0", "digitalWrite 0 1"}},
        run_case{{"--pin", "-2147483649", "--mode", "1"},
                 "",
                 false,
                 {setup, "pinMode -2147483648 1", "digitalWrite -2147483648 0"}},
        run_case{{"foo", "--mode", "1", "bar"},
                 "non-option ARGV-elements: foo bar \n",
                 false,
                 {setup, "pinMode 0 1", "digitalWrite 0 0"}},
        run_case{{"--mode", "1", "--", "-p", "5"},
                 "non-option ARGV-elements: -p 5 \n",
                 false,
                 {setup, "pinMode 0 1", "digitalWrite 0 0"}},
        run_case{{"-h", "stray", "-m", "2", "-d", "10"},
                 help + "non-option ARGV-elements: stray \n",
                 false,
                 {setup, "pinMode 0 1", "digitalWrite 0 1", "delayMicroseconds 10",
                  "digitalWrite 0 0"}}),
    [](const testing::TestParamInfo<run_case> &info) {
        return args_name(info.index, info.param.args);
    });

TEST(SimRun, SetupFailureEndsTheRunBeforeAnyOption)
{
    const tool_run r =
        run_tool(sim, {"--help", "-x", "stray", "--mode", "2"}, {"PINPULSE_SIM_SETUP=fail"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The library's one line, and nothing of the parser's.
    EXPECT_EQ(r.err, "pinpulse-sim: cannot start the simulated GPIO library: PINPULSE_SIM_SETUP is "
                     "'fail' (unset PINPULSE_SIM_SETUP to let it start)\n");
    EXPECT_EQ(r.calls(), calls{"wiringPiSetup -1"});
}

TEST(SimRun, PulseIsAtLeastItsDelay)
{
    for (const char *delay : {"0", "100", "20000"}) {
        const tool_run r = run_tool(sim, {"--pin", "7", "--mode", "2", "--delay", delay});
        ASSERT_EQ(r.trace.size(), 5u) << r.trace_text;
        const int64_t width = r.trace[4].ns - r.trace[2].ns;
        EXPECT_GE(width, std::stoll(delay) * 1000) << r.trace_text;
        // The stamps are in call order.
        for (size_t i = 1; i < r.trace.size(); ++i)
            EXPECT_LE(r.trace[i - 1].ns, r.trace[i].ns) << r.trace_text;
    }
}

TEST(SimRun, TraceGoesToStandardErrorWhenNoFileIsNamed)
{
    const tool_run r = run_tool(sim, {"-m", "1", "-v", "1", "-p", "2"}, {"PINPULSE_SIM_TRACE"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.calls(), (calls{setup, "pinMode 2 1", "digitalWrite 2 1"})) << r.err;
}

TEST(SimRun, TraceFileIsAppendedTo)
{
    const std::string path = scratch_dir() + "/shared-trace";
    run_tool(sim, {"-p", "1"}, {"PINPULSE_SIM_TRACE=" + path});
    const tool_run r = run_tool(sim, {"-p", "2"}, {"PINPULSE_SIM_TRACE=" + path});
    EXPECT_EQ(r.calls(), (calls{setup, "pinMode 1 1", setup, "pinMode 2 1"})) << r.trace_text;
}

TEST(SimRun, UnwritableTraceFileIsOneLineAndTheRunGoesOn)
{
    const tool_run r = run_tool(sim, {"--help"}, {"PINPULSE_SIM_TRACE=/nonexistent/dir/trace"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, help);
    EXPECT_EQ(r.err,
              "pinpulse-sim: cannot open trace file '/nonexistent/dir/trace': No such file or "
              "directory (point PINPULSE_SIM_TRACE at a writable file, or unset it to trace to "
              "standard error)\n");
}

} // namespace

namespace {

// A script reading the tool through a pipe gets the help text and the stray
// argument report before the pin is touched, even when the run is killed
// during its pulse: standard output to a pipe is fully buffered, and what
// sits in the buffer dies with the process.
TEST(SimRun, OutputReachesAPipeBeforeAPulseIsCutShort)
{
    const std::string expected = help + "non-option ARGV-elements: stray \n";
    tool_start how;
    how.out = stream_to::pipe;
    started_tool run = start_tool(sim, {"--help", "stray", "-m", "2", "-d", "30000000"}, how);
    // Read what arrives within 10 s; the pulse itself lasts 30 s.
    const std::string got = read_output(run, expected.size(), 10000);
    int status = 0;
    EXPECT_EQ(waitpid(run.pid, &status, WNOHANG), 0) << "the run ended before its pulse did";
    signal_tool(run, SIGKILL);
    finish_tool(run);
    EXPECT_EQ(got, expected);
}

} // namespace

namespace {

int64_t monotonic_ns_now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A pulse run whose start the test can see: the stray argument's report is
// flushed just before the pin is touched.
// Its delay, a minute, is longer than any machine takes to answer a
// signal, so a pulse that ends before it was cut short, loaded or not; how
// soon after the signal is a benchmark's figure (bench/pulse_bench.cpp).
const int64_t long_pulse_ns = 60000000000;
const std::vector<std::string> long_pulse = {"sync", "-p", "7", "-m", "2", "-d", "60000000"};
const std::string sync_line = "non-option ARGV-elements: sync \n";
const calls long_pulse_calls = {setup, "pinMode 7 1", "digitalWrite 7 1",
                                "delayMicroseconds 60000000", "digitalWrite 7 0"};

// Starts a pulse run (its first argument "sync") and returns once it sleeps
// in its wait, its first write done: nothing else on a run's path to its
// second write sleeps.
started_tool start_pulse(const std::vector<std::string> &args, const tool_start &how)
{
    started_tool run = start_tool(sim, args, how);
    EXPECT_EQ(read_output(run, sync_line.size(), 10000), sync_line);
    EXPECT_TRUE(sleeps_in(run.pid, "nanosleep")) << "the run never slept in its pulse";
    return run;
}

struct ending_case {
    int signal;
    const char *name;
};

void PrintTo(const ending_case &c, std::ostream *os)
{
    *os << c.name;
}

class SignalDuringAPulse : public testing::TestWithParam<ending_case> {};

// The fault: the run dies between the two writes and the pin stays at the
// pulse's level; the simulator loses its trace.
TEST_P(SignalDuringAPulse, WritesTheRestingLevelThenEndsByThatSignal)
{
    const ending_case &c = GetParam();
#ifdef PINPULSE_TOOL_EMULATOR
    if (c.signal == SIGRTMAX)
        GTEST_SKIP() << "qemu-user keeps the highest real-time signal for itself";
#endif
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core); // the run inherits it: SIGQUIT would leave one
    tool_start how;
    how.out = stream_to::pipe;
    // A sanitized build's runtime holds these, and would report the signal
    // and exit instead.
    how.env = {"ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0"};
    started_tool run = start_pulse(long_pulse, how);
    const int64_t sent = monotonic_ns_now();
    signal_tool(run, c.signal);
    const tool_run r = finish_tool(run);

    EXPECT_EQ(r.signal, c.signal) << "exit status " << r.status;
    ASSERT_EQ(r.calls(), long_pulse_calls) << r.trace_text << r.err;
    EXPECT_LT(r.trace[2].ns, sent) << "the signal came before the pulse started";
    EXPECT_GE(r.trace[4].ns, sent) << r.trace_text;
    EXPECT_LT(r.trace[4].ns - r.trace[2].ns, long_pulse_ns) << "the signal did not cut it short";
}

// Every signal whose default action ends a process, as it reaches it from
// outside (signal(7)): the faults too, sent by kill, and 32 and 33, which
// glibc keeps for itself.
INSTANTIATE_TEST_SUITE_P(
    Table, SignalDuringAPulse,
    testing::Values(ending_case{SIGINT, "SIGINT"}, ending_case{SIGTERM, "SIGTERM"},
                    ending_case{SIGHUP, "SIGHUP"}, ending_case{SIGQUIT, "SIGQUIT"},
                    ending_case{SIGUSR1, "SIGUSR1"}, ending_case{SIGUSR2, "SIGUSR2"},
                    ending_case{SIGALRM, "SIGALRM"}, ending_case{SIGPIPE, "SIGPIPE"},
                    ending_case{SIGABRT, "SIGABRT"}, ending_case{SIGVTALRM, "SIGVTALRM"},
                    ending_case{SIGPROF, "SIGPROF"}, ending_case{SIGXCPU, "SIGXCPU"},
                    ending_case{SIGXFSZ, "SIGXFSZ"}, ending_case{SIGIO, "SIGIO"},
                    ending_case{SIGPWR, "SIGPWR"}, ending_case{SIGSTKFLT, "SIGSTKFLT"},
                    ending_case{SIGSEGV, "SIGSEGV"}, ending_case{SIGBUS, "SIGBUS"},
                    ending_case{SIGFPE, "SIGFPE"}, ending_case{SIGILL, "SIGILL"},
                    ending_case{SIGTRAP, "SIGTRAP"}, ending_case{SIGSYS, "SIGSYS"},
                    ending_case{32, "signal_32"}, ending_case{33, "signal_33"},
                    ending_case{SIGRTMIN, "SIGRTMIN"}, ending_case{SIGRTMIN + 1, "SIGRTMIN_1"},
                    ending_case{SIGRTMAX, "SIGRTMAX"}),
    [](const testing::TestParamInfo<ending_case> &info) { return std::string(info.param.name); });

TEST(SimRun, TimeoutEndsAPulseAtItsRestingLevel)
{
    tool_start how;
    how.prefix = {"timeout", "0.5"};
    started_tool run = start_tool(sim, {"-p", "7", "-m", "2", "-d", "60000000", "-i"}, how);
    const tool_run r = finish_tool(run);
    EXPECT_EQ(r.status, 124); // timeout's own: it sent SIGTERM
    ASSERT_EQ(r.calls(), (calls{setup, "pinMode 7 1", "digitalWrite 7 0",
                                "delayMicroseconds 60000000", "digitalWrite 7 1"}))
        << r.trace_text << r.err;
    EXPECT_LT(r.trace[4].ns - r.trace[2].ns, long_pulse_ns) << "cut short by the timeout";
}

// A signal the caller ignores stays ignored: nohup's SIGHUP does not cut
// the pulse short.
TEST(SimRun, IgnoredSignalLeavesThePulseWhole)
{
    tool_start how;
    how.out = stream_to::pipe;
    how.prefix = {"nohup"};
    started_tool run = start_pulse({"sync", "-p", "7", "-m", "2", "-d", "400000"}, how);
    signal_tool(run, SIGHUP);
    const tool_run r = finish_tool(run);
    EXPECT_EQ(r.status, 0) << "ended by signal " << r.signal;
    ASSERT_EQ(r.trace.size(), 5u) << r.trace_text;
    EXPECT_GE(r.trace[4].ns - r.trace[2].ns, 400000000) << r.trace_text;
}

// The fault: Ctrl-Z stops the run between the two writes, and the pulse
// lasts as long as the stop. The stop must come after the second write.
TEST(SimRun, StopDuringAPulseWaitsForItsSecondWrite)
{
    tool_start how;
    how.out = stream_to::pipe;
    how.own_process_group = true; // a stop sent to an orphaned group is discarded
    started_tool run = start_pulse({"sync", "-p", "7", "-m", "2", "-d", "500000"}, how);
    const int64_t sent = monotonic_ns_now();
    signal_tool(run, SIGTSTP);
    int status = 0;
    ASSERT_EQ(waitpid(run.pid, &status, WUNTRACED), run.pid);
    const int64_t stopped = monotonic_ns_now();
    EXPECT_TRUE(WIFSTOPPED(status)) << "status " << status;
    usleep(200000); // a stretched pulse would last this much longer
    signal_tool(run, SIGCONT);
    const tool_run r = finish_tool(run);
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.trace.size(), 5u) << r.trace_text;
    EXPECT_LT(r.trace[2].ns, sent) << "the stop came before the pulse started";
    EXPECT_LE(r.trace[4].ns, stopped) << "the pulse ended after the stop";
    EXPECT_GE(r.trace[4].ns - r.trace[2].ns, 500000000) << r.trace_text;
}

struct output_case {
    const char *name;
    stream_to out;
    std::vector<std::string> args;
    std::string complaint;             // on standard error
    std::vector<std::string> prefix{}; // a command the run goes under
};

// A run whose files may not grow past 512 bytes (ulimit -f counts blocks of
// 512 in sh): a write beyond raises SIGXFSZ, which by default ends the run.
const std::vector<std::string> file_size_limit = {"sh", "-c", "ulimit -f 1 && exec \"$@\"", "sh"};

void PrintTo(const output_case &c, std::ostream *os)
{
    *os << c.name;
}

class UnwritableOutput : public testing::TestWithParam<output_case> {};

// The fault: SIGPIPE, SIGXFSZ or a lost write ends the run before the pin
// is set, or the output is lost without a word.
TEST_P(UnwritableOutput, IsOneLineAndThePinIsStillSet)
{
    const output_case &c = GetParam();
    tool_start how;
    how.out = c.out;
    how.prefix = c.prefix;
    started_tool run = start_tool(sim, c.args, how);
    const tool_run r = finish_tool(run);
    EXPECT_EQ(r.status, 0) << "ended by signal " << r.signal;
    EXPECT_EQ(r.err, c.complaint);
    ASSERT_FALSE(r.calls().empty()) << r.trace_text;
    EXPECT_EQ(r.calls().back(), "digitalWrite 7 1") << r.trace_text;
}

const std::vector<std::string> help_and_set = {"--help", "-p", "7", "-m", "1", "-v", "1"};

// Enough help texts to fill the output buffer while the options are read.
std::vector<std::string> many_helps()
{
    std::vector<std::string> args(40, "-h");
    args.insert(args.end(), {"-p", "7", "-m", "1", "-v", "1"});
    return args;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnwritableOutput,
    testing::Values(
        output_case{"broken_pipe", stream_to::broken_pipe, help_and_set,
                    "pinpulse-sim: cannot write standard output: Broken pipe\n"},
        output_case{"broken_pipe_before_the_last_option", stream_to::broken_pipe, many_helps(),
                    "pinpulse-sim: cannot write standard output: Broken pipe\n"},
        output_case{"broken_pipe_nothing_to_print",
                    stream_to::broken_pipe,
                    {"-p", "7", "-m", "1", "-v", "1"},
                    ""},
        output_case{"full_disk", stream_to::full, help_and_set,
                    "pinpulse-sim: cannot write standard output: No space left on device\n"},
        output_case{"closed",
                    stream_to::closed,
                    {"stray", "-p", "7", "-m", "1", "-v", "1"},
                    "pinpulse-sim: cannot write standard output: Bad file descriptor\n"},
        output_case{"file_size_limit", stream_to::file, many_helps(),
                    "pinpulse-sim: cannot write standard output: File too large\n",
                    file_size_limit}),
    [](const testing::TestParamInfo<output_case> &info) { return std::string(info.param.name); });

struct trace_target_case {
    const char *name;
    // PINPULSE_SIM_TRACE; "fifo" for a FIFO without a reader, "full_file"
    // for a file already at the size limit the run goes under
    std::string target;
    std::string complaint;
};

void PrintTo(const trace_target_case &c, std::ostream *os)
{
    *os << c.name;
}

class TraceTarget : public testing::TestWithParam<trace_target_case> {};

// The fault: a FIFO without a reader blocks the run at exit for ever; a
// full disk loses the trace without a word; a file at the size limit ends
// the run by SIGXFSZ.
TEST_P(TraceTarget, NeverHangsAndAFailureIsOneLine)
{
    const trace_target_case &c = GetParam();
    std::string target = c.target;
    tool_start how;
    how.prefix = {"timeout", "20"}; // a hanging run fails instead of stalling the suite
    if (target == "fifo") {
        target = scratch_dir() + "/fifo";
        ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
    } else if (target == "full_file") {
        target = scratch_dir() + "/trace";
        FILE *f = fopen(target.c_str(), "w");
        ASSERT_NE(f, nullptr);
        const bool written = fputs(std::string(512, 'x').c_str(), f) >= 0;
        ASSERT_TRUE(fclose(f) == 0 && written);
        how.prefix.insert(how.prefix.end(), file_size_limit.begin(), file_size_limit.end());
    }
    std::string complaint = c.complaint;
    const size_t at = complaint.find("%s");
    if (at != std::string::npos)
        complaint.replace(at, 2, target);
    how.env = {"PINPULSE_SIM_TRACE=" + target};
    started_tool run = start_tool(sim, {"-p", "7", "-m", "1", "-v", "1"}, how);
    const tool_run r = finish_tool(run);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, complaint);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TraceTarget,
    testing::Values(
        trace_target_case{"fifo_without_reader", "fifo",
                          "pinpulse-sim: cannot open trace file '%s': No such device or address "
                          "(nothing reads that FIFO: start its reader before the run ends, or "
                          "point PINPULSE_SIM_TRACE at a file)\n"},
        trace_target_case{
            "full_disk", "/dev/full",
            "pinpulse-sim: cannot write trace file '/dev/full': No space left on device "
            "(point PINPULSE_SIM_TRACE at a writable file, or unset it to trace "
            "to standard error)\n"},
        trace_target_case{"file_size_limit", "full_file",
                          "pinpulse-sim: cannot write trace file '%s': File too large "
                          "(point PINPULSE_SIM_TRACE at a writable file, or unset it to trace "
                          "to standard error)\n"}),
    [](const testing::TestParamInfo<trace_target_case> &info) {
        return std::string(info.param.name);
    });

TEST(SimRun, TraceReachesAFifoWithAReader)
{
    const std::string fifo = scratch_dir() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const tool_run r =
        run_tool(sim, {"-p", "7", "-m", "1", "-v", "1"}, {"PINPULSE_SIM_TRACE=" + fifo});
    char buf[4096];
    const ssize_t n = read(reader, buf, sizeof buf);
    close(reader);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string text(buf, n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_NE(text.find(" digitalWrite 7 1\n"), std::string::npos) << text;
}

// With no trace file, the trace goes to standard error; a reader that has
// gone there must not change the exit status either.
TEST(SimRun, TraceToABrokenStandardErrorKeepsTheStatus)
{
    tool_start how;
    how.env = {"PINPULSE_SIM_TRACE"};
    how.err = stream_to::broken_pipe;
    started_tool run = start_tool(sim, {"-p", "7", "-m", "1", "-v", "1"}, how);
    const tool_run r = finish_tool(run);
    EXPECT_EQ(r.status, 0) << "ended by signal " << r.signal;
}

} // namespace

namespace {

// How the scheduler treats a running process, seen from outside it.
struct seen_scheduling {
    int policy = -1;
    long long slice_ns = -1; // an ordinary task's slice, -1 where the kernel does not say
    int nice = 0;
};

seen_scheduling scheduling_of(pid_t pid)
{
    seen_scheduling seen;
    seen.policy = sched_getscheduler(pid) & ~SCHED_RESET_ON_FORK;
    kernel_sched_attr attr{};
    if (syscall(SYS_sched_getattr, pid, &attr, sizeof attr, 0) == 0)
        seen.slice_ns = static_cast<long long>(attr.sched_runtime);
    errno = 0;
    seen.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
    return seen;
}

// Raised: another policy than an ordinary task's, or another slice than
// this test process's own, which runs as started.
bool raised(const seen_scheduling &s)
{
    static const long long ordinary_slice_ns = scheduling_of(getpid()).slice_ns;
    return s.policy != SCHED_OTHER || s.slice_ns != ordinary_slice_ns;
}

// A command line that glibc's parser takes long to read: it moves every
// option past the non-options before it, so the time grows with the
// square of the count.
std::vector<std::string> long_command_line(const std::vector<std::string> &tail)
{
    std::vector<std::string> args;
    for (int i = 0; i < 20000; ++i)
        args.insert(args.end(), {"x", "-i"});
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

// What the run's /proc/PID/status says: its name, and whether CAP_SYS_NICE
// is in each of its sets.
struct seen_status {
    std::string name;
    bool nice_effective = false, nice_permitted = false, nice_inheritable = false,
         nice_ambient = false;
};

seen_status status_of(pid_t pid)
{
    seen_status seen;
    std::istringstream lines(read_file("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    const auto holds_nice = [](const std::string &hex) {
        return (std::stoull(hex, nullptr, 16) >> CAP_SYS_NICE & 1) != 0;
    };
    while (std::getline(lines, line)) {
        if (line.rfind("Name:\t", 0) == 0)
            seen.name = line.substr(6);
        else if (line.rfind("CapEff:\t", 0) == 0)
            seen.nice_effective = holds_nice(line.substr(8));
        else if (line.rfind("CapPrm:\t", 0) == 0)
            seen.nice_permitted = holds_nice(line.substr(8));
        else if (line.rfind("CapInh:\t", 0) == 0)
            seen.nice_inheritable = holds_nice(line.substr(8));
        else if (line.rfind("CapAmb:\t", 0) == 0)
            seen.nice_ambient = holds_nice(line.substr(8));
    }
    return seen;
}

struct sampled {
    int samples = 0;        // taken while the options were read
    int raised = 0;         // of them: with a raised scheduling
    int nice_effective = 0; // of them: with CAP_SYS_NICE effective
    int nice_back = 0;      // of those: after a sample without it
};

// Samples the run's scheduling until its standard output starts, which
// happens once the options are read, then reads size bytes of it. Only the
// samples of the binary named count, where one is (under qemu-user every
// sample names qemu), not those of a command it runs under (setpriv, still
// root, before it execs).
std::string sample_until_output(const started_tool &run, const std::string &name, size_t size,
                                sampled &seen)
{
    std::string got;
    while (got.empty()) {
        got = read_output(run, 1, 2);
        if (got.empty() && waitpid(run.pid, nullptr, WNOHANG) != 0)
            return got;
        if (got.empty()) {
            const seen_scheduling scheduling = scheduling_of(run.pid);
            const seen_status status = status_of(run.pid);
            if (!name.empty() && status.name != name)
                continue;
            ++seen.samples;
            seen.raised += raised(scheduling) ? 1 : 0;
            if (status.nice_effective)
                seen.nice_back += seen.nice_effective++ < seen.samples - 1 ? 1 : 0;
        }
    }
    return got + read_output(run, size - got.size(), 10000);
}

// Whether user nobody may trace the run (PTRACE_ATTACH, then let it go).
bool nobody_may_trace(pid_t pid, const passwd &nobody)
{
    const pid_t tracer = fork();
    if (tracer == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(nobody.pw_gid) != 0 || setuid(nobody.pw_uid) != 0)
            _exit(2);
        if (ptrace(PTRACE_ATTACH, pid, nullptr, nullptr) != 0)
            _exit(1);
        waitpid(pid, nullptr, __WALL);
        ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
        _exit(0);
    }
    int status = 0;
    waitpid(tracer, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A copy of pinpulse-sim with a file capability (none: ""), in a directory
// that every user may read, as a package would install it: path is "" where
// this machine cannot make one, and why says why.
struct capability_copy {
    std::string path, why;
};

capability_copy copy_with_capability([[maybe_unused]] const std::string &capability)
{
#ifdef PINPULSE_TOOL_EMULATOR
    return {"", "the kernel runs qemu-user, not the copy, so no file capability applies"};
#else
    if (geteuid() != 0)
        return {"", "needs root, to give a copy a file capability and run it as nobody"};
    const std::string dir = scratch_dir();
    const std::string path = dir + "/pinpulse-sim";
    copy_for_every_user(sim, path);
    if (chmod(dir.c_str(), 0755) != 0)
        return {"", "cannot open " + dir + " to every user: " + strerror(errno)};
    if (capability.empty())
        return {path, ""};
    const tool_run set = run_tool("setcap", {capability, path});
    if (set.status != 0)
        return {"", "setcap " + capability +
                        " failed (libcap2-bin missing, or no file "
                        "capabilities on " +
                        dir + "): " + set.err};
    return {path, ""};
#endif
}

// setpriv's options that run a command as nobody, with no groups.
std::vector<std::string> as_nobody(const passwd &nobody)
{
    return {"setpriv", "--reuid=" + std::to_string(nobody.pw_uid),
            "--regid=" + std::to_string(nobody.pw_gid), "--clear-groups"};
}

struct priority_case {
    const char *name;
    const char *capability; // the copy's file capability, run as nobody; nullptr: the build's
    bool ambient;           // the copy started with it inheritable and ambient (setpriv)
    std::vector<std::string> prefix; // before setpriv, for a copy
    int policy_in_pulse;             // -1: SCHED_FIFO as root, else the ordinary one
    int nice;
};

// What a run with a long command line showed while it read its options,
// and 200 ms into its pulse.
struct priority_seen {
    tool_run run;
    size_t output_size = 0;
    sampled reading;
    seen_scheduling in_pulse;
    seen_status status_in_pulse;
    bool traced = false;
};

// Run as nobody (through setpriv) unless nobody is nullptr; traced: whether
// nobody could trace it in its pulse.
priority_seen run_long_pulse(const priority_case &c, const std::string &binary,
                             const passwd *nobody, size_t output_size)
{
    tool_start how;
    how.env = {"PINPULSE_SIM_TRACE"};
    how.out = stream_to::pipe;
    how.prefix = c.prefix;
    if (nobody != nullptr) {
        std::vector<std::string> setpriv = as_nobody(*nobody);
        if (c.ambient)
            setpriv.insert(setpriv.end(), {"--inh-caps=+sys_nice", "--ambient-caps=+sys_nice"});
        how.prefix.insert(how.prefix.end(), setpriv.begin(), setpriv.end());
    }
    started_tool run = start_tool(binary, long_command_line({"-m", "2", "-d", "1000000"}), how);
    priority_seen seen;
    const std::string name = nobody != nullptr ? "pinpulse-sim" : "";
    seen.output_size = sample_until_output(run, name, output_size, seen.reading).size();
    EXPECT_TRUE(sleeps_in(run.pid, "nanosleep")) << c.name << ": the run never slept in its pulse";
    seen.in_pulse = scheduling_of(run.pid);
    seen.status_in_pulse = status_of(run.pid);
    seen.traced = nobody != nullptr && nobody_may_trace(run.pid, *nobody);
    seen.run = finish_tool(run);
    return seen;
}

// CAP_SYS_NICE from the file: never effective while the options are read
// and gone from every set in the pulse, where nobody may not trace a
// real-time run.
void expect_capability_gone(const priority_case &c, const priority_seen &seen, int policy)
{
    // cap_sys_nice=ep puts it in the effective set at exec, and the C
    // library starts before the run can take it out: a sample may catch
    // that, but never one after a sample without it.
    const bool effective_at_exec =
        c.ambient || std::string(c.capability).find('e') != std::string::npos;
    const sampled &reading = seen.reading;
    EXPECT_EQ(effective_at_exec ? reading.nice_back : reading.nice_effective, 0)
        << c.name << ": CAP_SYS_NICE effective while reading the options, in "
        << reading.nice_effective << " of " << reading.samples << " samples";
    EXPECT_LT(reading.nice_effective, reading.samples) << c.name;
    EXPECT_FALSE(seen.status_in_pulse.nice_permitted) << c.name << ": still permitted";
    EXPECT_FALSE(seen.status_in_pulse.nice_effective) << c.name << ": still effective";
    // Left inheritable, an ambient capability would be given back to what
    // the run starts; a capability-aware program it starts could take it.
    EXPECT_FALSE(seen.status_in_pulse.nice_inheritable) << c.name << ": still inheritable";
    EXPECT_FALSE(seen.status_in_pulse.nice_ambient) << c.name << ": still ambient";
    if (policy == SCHED_FIFO) {
        EXPECT_FALSE(seen.traced) << c.name << ": nobody traced the real-time run";
    }
}

// What every case shows: its output in full, no raised scheduling while
// it read its options, and the policy and nice value of the case in its pulse.
void expect_raised_for_the_pulse_only(const priority_case &c, const priority_seen &seen,
                                      size_t output_size)
{
    EXPECT_EQ(seen.run.status, 0) << c.name << seen.run.err.substr(0, 500);
    EXPECT_EQ(seen.output_size, output_size) << c.name;
    EXPECT_GT(seen.reading.samples, 0) << c.name << ": the options were read before any sample";
    EXPECT_EQ(seen.reading.raised, 0)
        << c.name << ": raised while reading the options, in " << seen.reading.raised << " of "
        << seen.reading.samples << " samples";
    EXPECT_EQ(seen.in_pulse.nice, c.nice) << c.name;
    // Raised as root: SCHED_FIFO; otherwise a slice, where the kernel grants one.
    const int policy = c.policy_in_pulse >= 0 ? c.policy_in_pulse
                       : geteuid() == 0       ? SCHED_FIFO
                                              : SCHED_OTHER;
    EXPECT_EQ(seen.in_pulse.policy, policy) << c.name;
    if (c.nice > 0) {
        EXPECT_FALSE(raised(seen.in_pulse))
            << c.name << ": slice " << seen.in_pulse.slice_ns << " ns";
    }
    if (c.capability != nullptr)
        expect_capability_gone(c, seen, policy);
}

// The faults: priority is taken when the library starts, so the parsing of
// a long command line runs at it, in full; or a nicer run (nice 5) is
// raised all the same.
TEST(SimRun, PriorityIsRaisedForThePulseOnly)
{
    const std::string report = "non-option ARGV-elements: " + std::string(40000, ' ') + "\n";
    const priority_case cases[] = {
        {"as started", nullptr, false, {}, -1, 0},
        {"under nice 5", nullptr, false, {"nice", "-n", "5"}, SCHED_OTHER, 5},
    };
    for (const priority_case &c : cases)
        expect_raised_for_the_pulse_only(c, run_long_pulse(c, sim, nullptr, report.size()),
                                         report.size());
}

// The same, run as nobody from a copy with CAP_SYS_NICE from the file
// (cap_sys_nice=ep, or =p as the package sets it), or from the ambient set
// it was started with. The faults: the capability stays effective while
// the options are read, or stays permitted or inheritable after the
// priority is taken, so a later fault could use it again, or a program
// the run started get it back; or the user, once it has gone, traces the
// real-time run and runs code of its own at its priority.
TEST(SimRun, FileCapabilityServesThePriorityStepAlone)
{
    const std::string report = "non-option ARGV-elements: " + std::string(40000, ' ') + "\n";
    const passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr)
        GTEST_SKIP() << "no user nobody";
    const priority_case cases[] = {
        {"nobody, cap_sys_nice=p", "cap_sys_nice=p", false, {}, SCHED_FIFO, 0},
        {"nobody, cap_sys_nice=ep", "cap_sys_nice=ep", false, {}, SCHED_FIFO, 0},
        {"nobody, cap_sys_nice=ep, nice 5",
         "cap_sys_nice=ep",
         false,
         {"nice", "-n", "5"},
         SCHED_OTHER,
         5},
        // As a service manager starts it (AmbientCapabilities=CAP_SYS_NICE).
        {"nobody, cap_sys_nice ambient", "", true, {}, SCHED_FIFO, 0},
    };
    for (const priority_case &c : cases) {
        const capability_copy copy = copy_with_capability(c.capability);
        if (copy.path.empty())
            GTEST_SKIP() << copy.why;
        expect_raised_for_the_pulse_only(c, run_long_pulse(c, copy.path, nobody, report.size()),
                                         report.size());
    }
}

// A file capability runs the C library in secure mode, which drops
// variables it deems unsafe from the environment. The fault: something the
// run reads is among them, or read with secure_getenv, so the same command
// prints or traces otherwise (POSIXLY_CORRECT: getopt stops at the first
// non-option; PINPULSE_SIM_TRACE: where the trace goes).
TEST(SimRun, SecureModeChangesNothing)
{
    const passwd *nobody = getpwnam("nobody");
    const capability_copy copy = copy_with_capability("");
    if (nobody == nullptr || copy.path.empty())
        GTEST_SKIP() << (nobody == nullptr ? "no user nobody" : copy.why);
    const std::string traces = scratch_dir();
    ASSERT_EQ(chmod(traces.c_str(), 0777), 0);
    // The same copy, first without the capability, then with it: the
    // complaints name the path the run was started under.
    tool_run runs[2];
    for (int i = 0; i < 2; ++i) {
        if (i == 1) {
            const tool_run set = run_tool("setcap", {"cap_sys_nice=p", copy.path});
            if (set.status != 0)
                GTEST_SKIP() << "setcap failed on " << copy.path << ": " << set.err;
        }
        const std::string trace = traces + "/trace" + std::to_string(i);
        tool_start how;
        how.env = {"PINPULSE_SIM_TRACE=" + trace, "POSIXLY_CORRECT=1", "TMPDIR=" + traces};
        how.prefix = as_nobody(*nobody);
        started_tool run =
            start_tool(copy.path, {"--help", "--bogus", "-p", "7", "stray", "-m", "2"}, how);
        runs[i] = finish_tool(run);
        runs[i].trace_text = read_file(trace);
    }
    EXPECT_EQ(runs[0].status, 0);
    EXPECT_NE(runs[0].out.find("non-option ARGV-elements: stray -m 2"), std::string::npos)
        << runs[0].out;
    EXPECT_NE(runs[0].trace_text, "");
    EXPECT_EQ(runs[1].status, runs[0].status);
    EXPECT_EQ(runs[1].out, runs[0].out);
    EXPECT_EQ(runs[1].err, runs[0].err);
    const auto calls_of = [](const std::string &trace) {
        std::string calls;
        std::istringstream lines(trace);
        std::string tag, stamp, rest;
        while (lines >> tag >> stamp && std::getline(lines, rest))
            calls += rest + "\n";
        return calls;
    };
    EXPECT_EQ(calls_of(runs[1].trace_text), calls_of(runs[0].trace_text));
}

} // namespace

namespace {

void expect_nothing_lands_in_the_device(const std::vector<std::string> &prefix)
{
    const struct {
        const char *name;
        stream_to out, err;
        const std::vector<std::string> &prefix;
    } cases[] = {
        {"standard output closed", stream_to::closed, stream_to::file, prefix},
        {"standard error closed", stream_to::file, stream_to::closed, prefix},
        {"both closed", stream_to::closed, stream_to::closed, prefix},
    };
    for (const auto &c : cases) {
        const std::string device = scratch_dir() + "/device";
        FILE *f = fopen(device.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
        tool_start how;
        how.env = {"PINPULSE_TEST_DEVICE=" + device};
        how.out = c.out;
        how.err = c.err;
        how.prefix = c.prefix;
        started_tool run =
            start_tool(PINPULSE_OPENS_A_DEVICE_BINARY, {"--help", "-x", "stray"}, how);
        const tool_run r = finish_tool(run);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(read_file(device), "") << c.name;
    }
}

// The fault: with standard output or error closed at start, the library's
// device takes that descriptor, and the help text, the stray arguments or a
// complaint go into it (on a board: into the GPIO registers).
TEST(SimRun, NothingPrintedLandsInADeviceOpenedAtSetup)
{
    expect_nothing_lands_in_the_device({});
}

// The same where /dev/null cannot be opened (a container or chroot without
// it): here an empty /dev, in a mount namespace of the run's own. The fault:
// the closed descriptor stays free, and the device takes it.
TEST(SimRun, NothingPrintedLandsInADeviceWithoutDevNull)
{
    const std::vector<std::string> without_dev_null = {"unshare",
                                                       "--user",
                                                       "--map-root-user",
                                                       "--mount",
                                                       "sh",
                                                       "-c",
                                                       "mount -t tmpfs none /dev && exec \"$@\"",
                                                       "sh"};
    // Asked of the machine's own programs, never under a cross build's
    // emulator, as run_tool would start them.
    // NOLINTNEXTLINE(cert-env33-c): a fixed command line of the test's own
    if (system("unshare --user --map-root-user --mount sh -c "
               "'mount -t tmpfs none /dev && ! test -e /dev/null' 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot mount an empty /dev in a user namespace";
    expect_nothing_lands_in_the_device(without_dev_null);
}

// The simulator standing in for a board that PINPULSE_SIM_BOARD names, by
// its name or its revision code: each pin call's line says what the board
// library would drive for that number on that board. The faults: a
// layout's table or a board's name or code taken wrongly (the Model B
// revision 1's pin 2 is GPIO 21, not 27), a header position wrong, a
// number the board lacks shown as a pin.
struct board_case {
    const char *name;
    const char *board;
    std::vector<std::string> args;
    calls trace;
};

void PrintTo(const board_case &c, std::ostream *os)
{
    *os << c.name;
}

class SimBoard : public testing::TestWithParam<board_case> {};

TEST_P(SimBoard, TracesWhatTheBoardWouldDrive)
{
    const board_case &c = GetParam();
    const tool_run r = run_tool(sim, c.args, {std::string("PINPULSE_SIM_BOARD=") + c.board});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.calls(), c.trace) << r.trace_text;
}

const std::string on_pi_4 = "wiringPiSetup 0 on the Raspberry Pi 4 Model B: the 40-pin header";
const std::string on_rev1 =
    "wiringPiSetup 0 on the Raspberry Pi Model B: the 26-pin header of the revision 1";
const std::string on_cm3 = "wiringPiSetup 0 on the Compute Module 3: the module's connector, a "
                           "pin number being a GPIO number";
const std::string on_pi_5 = "wiringPiSetup 0 on the Raspberry Pi 5: the 40-pin header";
const std::string nothing = " -> no such pin on this board: drives nothing";
const std::vector<std::string> set_high = {"-m", "1", "-v", "1"};

std::vector<std::string> pin(const std::string &number, const std::vector<std::string> &rest)
{
    std::vector<std::string> args = {"--pin", number};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SimBoard,
    testing::Values(
        board_case{"pi_4_pin_7",
                   "4-model-b",
                   pin("7", set_high),
                   {on_pi_4, "pinMode 7 1 -> GPIO 4, header pin 7",
                    "digitalWrite 7 1 -> GPIO 4, header pin 7"}},
        board_case{"pi_4_pin_40",
                   "4-model-b",
                   pin("40", set_high),
                   {on_pi_4, "pinMode 40 1" + nothing, "digitalWrite 40 1" + nothing}},
        board_case{"pi_4_pin_minus_5",
                   "raspberrypi,4-model-b",
                   pin("-5", set_high),
                   {on_pi_4, "pinMode -5 1" + nothing, "digitalWrite -5 1" + nothing}},
        board_case{
            "pi_4_int_max",
            "4-model-b",
            pin("2147483647", set_high),
            {on_pi_4, "pinMode 2147483647 1" + nothing, "digitalWrite 2147483647 1" + nothing}},
        // wiringPi 17..20 are GPIO 28..31 only where there is a P5.
        board_case{"pi_3_b_plus_pin_17",
                   "3-model-b-plus",
                   pin("17", set_high),
                   {"wiringPiSetup 0 on the Raspberry Pi 3 Model B+: the 40-pin header",
                    "pinMode 17 1" + nothing, "digitalWrite 17 1" + nothing}},
        board_case{"pi_3_by_code_pin_30",
                   "a02082",
                   pin("30", set_high),
                   {"wiringPiSetup 0 on the Raspberry Pi 3 Model B: the 40-pin header",
                    "pinMode 30 1 -> GPIO 0, header pin 27",
                    "digitalWrite 30 1 -> GPIO 0, header pin 27"}},
        board_case{"rev1_pin_2",
                   "model-b",
                   pin("2", set_high),
                   {on_rev1, "pinMode 2 1 -> GPIO 21, header pin 13",
                    "digitalWrite 2 1 -> GPIO 21, header pin 13"}},
        board_case{"rev1_by_code_pin_8",
                   "0002",
                   pin("8", set_high),
                   {on_rev1, "pinMode 8 1 -> GPIO 0, header pin 3",
                    "digitalWrite 8 1 -> GPIO 0, header pin 3"}},
        board_case{"rev1_pin_40",
                   "0x0003",
                   pin("40", set_high),
                   {on_rev1, "pinMode 40 1" + nothing, "digitalWrite 40 1" + nothing}},
        board_case{"rev2_by_code_pin_2",
                   "000e",
                   pin("2", set_high),
                   {"wiringPiSetup 0 on the Raspberry Pi Model B: the 26-pin header and P5",
                    "pinMode 2 1 -> GPIO 27, header pin 13",
                    "digitalWrite 2 1 -> GPIO 27, header pin 13"}},
        board_case{"rev2_pin_20",
                   "model-b-rev2",
                   pin("20", set_high),
                   {"wiringPiSetup 0 on the Raspberry Pi Model B revision 2: the 26-pin header "
                    "and P5",
                    "pinMode 20 1 -> GPIO 31, P5 pin 6", "digitalWrite 20 1 -> GPIO 31, P5 pin 6"}},
        board_case{"model_a_pin_21",
                   "0008",
                   pin("21", set_high),
                   {"wiringPiSetup 0 on the Raspberry Pi Model A: the 26-pin header and P5",
                    "pinMode 21 1" + nothing, "digitalWrite 21 1" + nothing}},
        // On the Compute Modules 1 and 3 a pin number is a GPIO number, up
        // to the connector's 45.
        board_case{"cm3_pin_40",
                   "3-compute-module",
                   pin("40", set_high),
                   {on_cm3, "pinMode 40 1 -> GPIO 40, on the module's connector",
                    "digitalWrite 40 1 -> GPIO 40, on the module's connector"}},
        board_case{"cm3_by_code_pin_46",
                   "a020a0",
                   pin("46", set_high),
                   {on_cm3, "pinMode 46 1" + nothing, "digitalWrite 46 1" + nothing}},
        board_case{"cm4s_pin_17",
                   "4-compute-module-s",
                   pin("17", set_high),
                   {"wiringPiSetup 0 on the Compute Module 4S: the module's connector, in "
                    "wiringPi numbers",
                    "pinMode 17 1 -> GPIO 28, on the module's connector",
                    "digitalWrite 17 1 -> GPIO 28, on the module's connector"}},
        board_case{"cm4_by_code_pin_7",
                   "a03140",
                   pin("7", set_high),
                   {"wiringPiSetup 0 on the Compute Module 4: the 40-pin header",
                    "pinMode 7 1 -> GPIO 4, header pin 7",
                    "digitalWrite 7 1 -> GPIO 4, header pin 7"}},
        board_case{"pi_5_pulse_pin_7",
                   "5-model-b",
                   pin("7", {"-m", "2", "-d", "0"}),
                   {on_pi_5, "pinMode 7 1 -> GPIO 4, header pin 7",
                    "digitalWrite 7 1 -> GPIO 4, header pin 7", "delayMicroseconds 0",
                    "digitalWrite 7 0 -> GPIO 4, header pin 7"}},
        board_case{"pi_5_by_code_pulse_pin_40",
                   "d04170",
                   pin("40", {"-m", "2", "-d", "0"}),
                   {on_pi_5, "pinMode 40 1" + nothing, "digitalWrite 40 1" + nothing,
                    "delayMicroseconds 0", "digitalWrite 40 0" + nothing}}),
    [](const testing::TestParamInfo<board_case> &info) { return std::string(info.param.name); });

// The fault: a name the simulator does not know taken for some board, or
// for none, so a typing error shows a numbering that is no board's. The
// run ends as the board library's does where setup fails: one line, status
// 1, before any option.
TEST(SimBoard, AnUnknownBoardEndsSetupInOneLine)
{
    for (const char *board : {"3-model-c", "Pi 4", "0x0", "12345678", "a02082x", "raspberrypi,"}) {
        const tool_run r = run_tool(sim, {"--help", "-p", "7", "-m", "1"},
                                    {std::string("PINPULSE_SIM_BOARD=") + board});
        EXPECT_EQ(r.status, 1) << board;
        EXPECT_EQ(r.out, "") << board;
        EXPECT_EQ(r.err,
                  std::string("pinpulse-sim: PINPULSE_SIM_BOARD names no Raspberry Pi board: '") +
                      board +
                      "' (name a board as its device tree does after 'raspberrypi,', such "
                      "as 4-model-b, or give its revision code, such as a02082)\n");
        EXPECT_EQ(r.calls(), calls{"wiringPiSetup -1"}) << board;
    }
}

// Unset and empty are the same: the simulator numbers nothing.
TEST(SimBoard, AnEmptyNameIsNoBoard)
{
    const tool_run r = run_tool(sim, {"-p", "40", "-m", "1", "-v", "1"}, {"PINPULSE_SIM_BOARD="});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.calls(), (calls{setup, "pinMode 40 1", "digitalWrite 40 1"})) << r.trace_text;
}

// The fault: on a named board, a number the board lacks raises the run's
// scheduling all the same, where the board library takes none for it.
// Each run's scheduling is sampled for a second of its minute-long pulse,
// and only the samples taken after its first write (its trace says when)
// count: a busy machine may start the pulse late, never make it look
// raised or not.
TEST(SimBoard, APinTheBoardLacksTakesNoScheduling)
{
    struct in_pulse {
        int samples = 0, raised = 0;
        seen_scheduling last;
    } seen[2];
    const char *const pins[] = {"7", "40"};
    for (int i = 0; i < 2; ++i) {
        tool_start how;
        how.env = {"PINPULSE_SIM_BOARD=4-model-b"};
        how.out = stream_to::pipe;
        started_tool run =
            start_tool(sim, {"sync", "-p", pins[i], "-m", "2", "-d", "60000000"}, how);
        EXPECT_EQ(read_output(run, sync_line.size(), 10000), sync_line);
        std::vector<std::pair<int64_t, seen_scheduling>> samples;
        for (const int64_t end = monotonic_ns_now() + 1000000000; monotonic_ns_now() < end;) {
            const int64_t at = monotonic_ns_now();
            samples.emplace_back(at, scheduling_of(run.pid));
            usleep(10000);
        }
        signal_tool(run, SIGTERM);
        const tool_run r = finish_tool(run);
        ASSERT_EQ(r.trace.size(), 5u) << r.trace_text << r.err;
        for (const auto &[at, scheduling] : samples) {
            if (at < r.trace[2].ns)
                continue;
            ++seen[i].samples;
            seen[i].raised += raised(scheduling) ? 1 : 0;
            seen[i].last = scheduling;
        }
        if (seen[i].samples == 0)
            GTEST_SKIP() << "no sample of the run on pin " << pins[i] << " came after its first "
                         << "write, " << (r.trace[2].ns - samples.front().first) / 1000000
                         << " ms after sampling began: " << samples.size() << " samples";
    }
    if (seen[0].raised == 0)
        GTEST_SKIP() << "this machine raises no run's scheduling: pin 7's run, in its pulse, had "
                     << "policy " << seen[0].last.policy << " and slice " << seen[0].last.slice_ns
                     << " ns in all " << seen[0].samples << " samples";
    EXPECT_EQ(seen[1].raised, 0) << "of " << seen[1].samples << " samples; policy "
                                 << seen[1].last.policy << ", slice " << seen[1].last.slice_ns
                                 << " ns";
}

} // namespace
