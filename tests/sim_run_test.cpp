// pinpulse-sim run as a process: exit status, exact output, the parser's
// complaints, and the simulated library's trace of every call.
#include "help_text.h"
#include "run_tool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const std::string sim = PINPULSE_SIM_BINARY;

int64_t monotonic_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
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
              "pinsim: cannot open trace file '/nonexistent/dir/trace': No such file or "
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
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<std::string> arg_strings =
        tool_command(sim, {"--help", "stray", "-m", "2", "-d", "30000000"});
    std::vector<char *> argv;
    argv.reserve(arg_strings.size() + 1);
    for (std::string &a : arg_strings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string trace_env = "PINPULSE_SIM_TRACE=/dev/null";
    char *envp[] = {trace_env.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);

    // Read what arrives within 10 s; the pulse itself lasts 30 s.
    std::string got;
    const int64_t give_up = monotonic_ms() + 10000;
    while (got.size() < expected.size() && monotonic_ms() < give_up) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the run ended before its pulse did";
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    close(fds[0]);
    EXPECT_EQ(got, expected);
}

} // namespace
