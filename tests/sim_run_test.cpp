// pinpulse-sim run as a process: exit status, exact output, the parser's
// complaints, and the simulated library's trace of every call.
#include "help_text.h"
#include "run_tool.h"

#include <gtest/gtest.h>

#include "kernel_sched_attr.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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
                  "digitalWrite 0 0"}}));

TEST(SimRun, SetupFailureEndsTheRunBeforeAnyOption)
{
    const tool_run r =
        run_tool(sim, {"--help", "-x", "stray", "--mode", "2"}, {"PINPULSE_SIM_SETUP=fail"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, ""); // not even the parser ran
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
const std::vector<std::string> long_pulse = {"sync", "-p", "7", "-m", "2", "-d", "5000000"};
const std::string sync_line = "non-option ARGV-elements: sync \n";
const calls long_pulse_calls = {setup, "pinMode 7 1", "digitalWrite 7 1",
                                "delayMicroseconds 5000000", "digitalWrite 7 0"};

// Starts a pulse run (its first argument "sync") and returns once its first
// write is surely done.
started_tool start_pulse(const std::vector<std::string> &args, const tool_start &how)
{
    started_tool run = start_tool(sim, args, how);
    EXPECT_EQ(read_output(run, sync_line.size(), 10000), sync_line);
    // The first write follows the flush within microseconds (under an
    // emulator on a loaded machine, within tens of milliseconds); the trace
    // shows afterwards whether the signal came after it.
    usleep(200000);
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
    const int64_t late = r.trace[4].ns - sent;
    EXPECT_GE(late, 0) << r.trace_text;
    EXPECT_LT(late, 20000000) << "second write " << late << " ns after the signal";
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
    started_tool run = start_tool(sim, {"-p", "7", "-m", "2", "-d", "5000000", "-i"}, how);
    const tool_run r = finish_tool(run);
    EXPECT_EQ(r.status, 124); // timeout's own: it sent SIGTERM
    ASSERT_EQ(r.calls(), (calls{setup, "pinMode 7 1", "digitalWrite 7 0",
                                "delayMicroseconds 5000000", "digitalWrite 7 1"}))
        << r.trace_text << r.err;
    EXPECT_LT(r.trace[4].ns - r.trace[2].ns, 1000000000) << r.trace_text;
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
    std::string complaint; // on standard error
};

void PrintTo(const output_case &c, std::ostream *os)
{
    *os << c.name;
}

class UnwritableOutput : public testing::TestWithParam<output_case> {};

// The fault: SIGPIPE or a lost write ends the run before the pin is set, or
// the output is lost without a word.
TEST_P(UnwritableOutput, IsOneLineAndThePinIsStillSet)
{
    const output_case &c = GetParam();
    tool_start how;
    how.out = c.out;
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
                    "pinpulse-sim: cannot write standard output: Bad file descriptor\n"}),
    [](const testing::TestParamInfo<output_case> &info) { return std::string(info.param.name); });

struct trace_target_case {
    const char *name;
    std::string target; // PINPULSE_SIM_TRACE; "fifo" for a FIFO without a reader
    std::string complaint;
};

void PrintTo(const trace_target_case &c, std::ostream *os)
{
    *os << c.name;
}

class TraceTarget : public testing::TestWithParam<trace_target_case> {};

// The fault: a FIFO without a reader blocks the run at exit for ever; a
// full disk loses the trace without a word.
TEST_P(TraceTarget, NeverHangsAndAFailureIsOneLine)
{
    const trace_target_case &c = GetParam();
    std::string target = c.target;
    if (target == "fifo") {
        target = scratch_dir() + "/fifo";
        ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
    }
    std::string complaint = c.complaint;
    const size_t at = complaint.find("%s");
    if (at != std::string::npos)
        complaint.replace(at, 2, target);
    tool_start how;
    how.env = {"PINPULSE_SIM_TRACE=" + target};
    how.prefix = {"timeout", "20"}; // a hanging run fails instead of stalling the suite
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

// Samples the run's scheduling until its standard output starts, which
// happens once the options are read, then reads size bytes of it.
std::string sample_until_output(const started_tool &run, size_t size, int &samples,
                                int &raised_samples)
{
    std::string got;
    while (got.empty()) {
        got = read_output(run, 1, 2);
        if (got.empty() && waitpid(run.pid, nullptr, WNOHANG) != 0)
            return got;
        if (got.empty()) {
            ++samples;
            raised_samples += raised(scheduling_of(run.pid)) ? 1 : 0;
        }
    }
    return got + read_output(run, size - got.size(), 10000);
}

// The faults: priority is taken when the library starts, so the parsing of
// a long command line runs at it, in full; or a nicer run (nice 5) is
// raised all the same.
TEST(SimRun, PriorityIsRaisedForThePulseOnly)
{
    const std::string report = "non-option ARGV-elements: " + std::string(40000, ' ') + "\n";
    const struct {
        const char *name;
        std::vector<std::string> prefix;
        bool raised_in_pulse;
        int nice;
    } cases[] = {
        {"as started", {}, true, 0},
        {"under nice 5", {"nice", "-n", "5"}, false, 5},
    };
    for (const auto &c : cases) {
        tool_start how;
        how.out = stream_to::pipe;
        how.prefix = c.prefix;
        started_tool run = start_tool(sim, long_command_line({"-m", "2", "-d", "1000000"}), how);
        int samples = 0, raised_samples = 0;
        const std::string got = sample_until_output(run, report.size(), samples, raised_samples);
        usleep(200000); // into the pulse
        const seen_scheduling in_pulse = scheduling_of(run.pid);
        const tool_run r = finish_tool(run);
        EXPECT_EQ(r.status, 0) << c.name << r.err;
        EXPECT_EQ(got.size(), report.size()) << c.name;
        EXPECT_GT(samples, 0) << c.name << ": the options were read before any sample";
        EXPECT_EQ(raised_samples, 0) << c.name << ": raised while reading the options, in "
                                     << raised_samples << " of " << samples << " samples";
        EXPECT_EQ(in_pulse.nice, c.nice) << c.name;
        // Raised as root: SCHED_FIFO; otherwise a slice, where the kernel grants one.
        const int expected_policy = c.raised_in_pulse && geteuid() == 0 ? SCHED_FIFO : SCHED_OTHER;
        EXPECT_EQ(in_pulse.policy, expected_policy) << c.name;
        if (!c.raised_in_pulse) {
            EXPECT_FALSE(raised(in_pulse)) << c.name << ": slice " << in_pulse.slice_ns << " ns";
        }
    }
}

} // namespace

namespace {

// The fault: with standard output or error closed at start, the library's
// device takes that descriptor, and the help text, the stray arguments or a
// complaint go into it (on a board: into the GPIO registers).
TEST(SimRun, NothingPrintedLandsInADeviceOpenedAtSetup)
{
    const struct {
        const char *name;
        stream_to out, err;
    } cases[] = {
        {"standard output closed", stream_to::closed, stream_to::file},
        {"standard error closed", stream_to::file, stream_to::closed},
        {"both closed", stream_to::closed, stream_to::closed},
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
        started_tool run =
            start_tool(PINPULSE_OPENS_A_DEVICE_BINARY, {"--help", "-x", "stray"}, how);
        const tool_run r = finish_tool(run);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(read_file(device), "") << c.name;
    }
}

} // namespace
