// The shared microsecond wait: never shorter than asked, and right across
// the whole unsigned range; the scheduling it asks for at start-up. How close
// it lands is the benchmark's business.
#include "run_tool.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

namespace {

TEST(PreciseWait, NeverReturnsEarly)
{
    for (unsigned us : {0u, 1u, 7u, 50u, 150u, 999u, 2500u, 20000u}) {
        for (int i = 0; i < 5; ++i) {
            const int64_t start = monotonic_ns();
            precise_wait_us(us);
            EXPECT_GE(monotonic_ns() - start, static_cast<int64_t>(us) * 1000) << us << " us";
        }
    }
}

void ignore_signal(int /*signal*/)
{
}

// A signal cuts a sleep short: the wait must sleep again, not take the early
// wake-up for its deadline or for a measured latency.
TEST(PreciseWait, NeverReturnsEarlyWhenSignalsCutTheSleep)
{
    struct sigaction action {};
    action.sa_handler = ignore_signal; // no SA_RESTART: the sleep returns EINTR
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &old), 0);
    itimerval every_300us{{0, 300}, {0, 300}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_300us, nullptr), 0);
    for (unsigned us : {700u, 2500u, 20000u}) {
        for (int i = 0; i < 5; ++i) {
            const int64_t start = monotonic_ns();
            precise_wait_us(us);
            EXPECT_GE(monotonic_ns() - start, static_cast<int64_t>(us) * 1000) << us << " us";
        }
    }
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
}

// Counts whose nanoseconds overflow 32 bits, or whose value is negative as a
// signed int, must still wait long: a wrapped deadline would lie in the past.
TEST(PreciseWait, LongCountsDoNotWrap)
{
    for (unsigned us : {4294968u, 0x80000000u, 0xffffffffu}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            precise_wait_us(us);
            _exit(0);
        }
        // A wrapped deadline returns at once; a long one sleeps.
        EXPECT_TRUE(sleeps_in(child, "nanosleep")) << us << " us returned without sleeping";
        int status = 0;
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
}

// What the scheduler holds for a process after precise_wait_init, as
// wait_start_up_probe prints it.
struct scheduling {
    int policy = -1;         // without SCHED_RESET_ON_FORK
    int priority = -1;       // real-time priority, 0 for ordinary tasks
    long long slice_ns = -1; // an ordinary task's slice; -1 where the kernel does not say
    int nice = 0;
    int child_policy = -1; // of a process it forks afterwards
};

// Custom slices for ordinary tasks came with Linux 6.12; older kernels take
// and ignore the request.
bool kernel_grants_slices()
{
    utsname u{};
    if (uname(&u) != 0)
        return false;
    char *end = nullptr;
    const long major = strtol(u.release, &end, 10);
    const long minor = *end == '.' ? strtol(end + 1, nullptr, 10) : 0;
    return major > 6 || (major == 6 && minor >= 12);
}

struct start_up_case {
    const char *name;
    int policy_before; // set before the start-up, as chrt would (-1: none)
    int priority_before;
    int nice_before;
    int rtprio_limit; // RLIMIT_RTPRIO, -1: as inherited
    bool as_nobody;   // without privilege: no root, no CAP_SYS_NICE
    bool short_slice; // expected: the shortest slice
    int policy, priority, nice;
};

const int middle = (sched_get_priority_min(SCHED_FIFO) + sched_get_priority_max(SCHED_FIFO)) / 2;

const start_up_case start_up_cases[] = {
    {"root: FIFO at the middle", -1, 0, 0, -1, false, false, SCHED_FIFO, middle, 0},
    {"chrt -r 70 kept", SCHED_RR, 70, 0, -1, false, false, SCHED_RR, 70, 0},
    {"chrt -b kept", SCHED_BATCH, 0, 0, -1, false, false, SCHED_BATCH, 0, 0},
    {"root, nice 5: left alone", -1, 0, 5, -1, false, false, SCHED_OTHER, 0, 5},
    {"unprivileged: short slice", -1, 0, 0, 0, true, true, SCHED_OTHER, 0, 0},
    {"unprivileged, nice 5: left alone", -1, 0, 5, 0, true, false, SCHED_OTHER, 0, 5},
};

// Raising the limit takes CAP_SYS_RESOURCE, which a container's root may lack.
const start_up_case rtprio_limit_cases[] = {
    {"RLIMIT_RTPRIO 10: FIFO at 10", -1, 0, 0, 10, true, false, SCHED_FIFO, 10, 0},
    {"RLIMIT_RTPRIO 99: FIFO at the middle", -1, 0, 0, 99, true, false, SCHED_FIFO, middle, 0},
};

enum class start_up { ran, not_set_up, unreachable, failed };

// The probe as nobody may run it: a copy in a scratch directory, since the
// build tree may lie in a directory closed to other users.
const std::string &probe_for_every_user()
{
    static const std::string copy = [] {
        const std::string dir = scratch_dir();
        chmod(dir.c_str(), 0755);
        copy_for_every_user(PINPULSE_WAIT_START_UP, dir + "/wait_start_up_probe");
        return dir + "/wait_start_up_probe";
    }();
    return copy;
}

// Runs the start-up in a fresh process (it happens once a process), set up
// as the case says before the exec.
start_up start_up_in_child(const start_up_case &c, scheduling &seen)
{
    const std::string &probe = probe_for_every_user();
    std::vector<std::string> command = tool_command(probe, {});
    std::vector<char *> argv;
    argv.reserve(command.size() + 1);
    for (std::string &word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        return start_up::failed;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        bool ready = dup2(fds[1], STDOUT_FILENO) >= 0;
        if (c.policy_before >= 0) {
            sched_param param{};
            param.sched_priority = c.priority_before;
            ready = ready && sched_setscheduler(0, c.policy_before, &param) == 0;
        }
        ready = ready && setpriority(PRIO_PROCESS, 0, c.nice_before) == 0;
        if (c.rtprio_limit >= 0) {
            const rlimit limit{static_cast<rlim_t>(c.rtprio_limit),
                               static_cast<rlim_t>(c.rtprio_limit)};
            ready = ready && setrlimit(RLIMIT_RTPRIO, &limit) == 0;
        }
        if (c.as_nobody) {
            const passwd *nobody = getpwnam("nobody");
            ready = ready && nobody != nullptr && setgroups(0, nullptr) == 0 &&
                    setgid(nobody->pw_gid) == 0 && setuid(nobody->pw_uid) == 0;
        }
        if (!ready)
            _exit(126);
        if (access(probe.c_str(), R_OK | X_OK) != 0)
            _exit(125); // its directory ($TMPDIR) is closed to nobody
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    char line[128] = "";
    const ssize_t n = read(fds[0], line, sizeof line - 1);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 126)
        return start_up::not_set_up;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 125)
        return start_up::unreachable;
    if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return start_up::failed;
    std::istringstream fields(line);
    fields >> seen.policy >> seen.priority >> seen.slice_ns >> seen.nice >> seen.child_policy;
    return fields ? start_up::ran : start_up::failed;
}

void expect_scheduling(const start_up_case &c, const scheduling &seen)
{
    EXPECT_EQ(seen.policy, c.policy) << c.name;
    EXPECT_EQ(seen.priority, c.priority) << c.name;
    EXPECT_EQ(seen.nice, c.nice) << c.name;
    if (c.policy == SCHED_OTHER && kernel_grants_slices() && seen.slice_ns >= 0) {
        EXPECT_EQ(seen.slice_ns == 100000, c.short_slice) << c.name << ": slice " << seen.slice_ns;
    }
    if (c.policy == SCHED_FIFO && c.policy_before < 0) {
        EXPECT_EQ(seen.child_policy, SCHED_OTHER) << c.name << ": inherited by children";
    }
}

// Returns the name of the first case that could not be set up, or nullptr;
// unreachable: whether that was because its user may not run the probe.
template <size_t n>
const char *check_start_up(const start_up_case (&cases)[n], bool &unreachable)
{
    for (const start_up_case &c : cases) {
        scheduling seen;
        const start_up result = start_up_in_child(c, seen);
        unreachable = result == start_up::unreachable;
        if (result == start_up::not_set_up || unreachable)
            return c.name;
        EXPECT_EQ(result, start_up::ran) << c.name;
        if (result == start_up::ran)
            expect_scheduling(c, seen);
    }
    return nullptr;
}

std::string probe_unreachable(const char *case_name)
{
    return "nobody may not run " + probe_for_every_user() +
           " (access R_OK|X_OK), for: " + case_name;
}

TEST(PreciseWaitStartUp, SchedulingAsThePrivilegesAllow)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to set up each case's privileges";
    bool unreachable = false;
    const char *not_set_up = check_start_up(start_up_cases, unreachable);
    if (unreachable)
        GTEST_SKIP() << probe_unreachable(not_set_up);
    EXPECT_EQ(not_set_up, nullptr) << "could not set up: " << not_set_up;
}

TEST(PreciseWaitStartUp, RtprioLimitGrantsFifoUpToIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to set up each case's privileges";
    bool unreachable = false;
    const char *not_set_up = check_start_up(rtprio_limit_cases, unreachable);
    if (unreachable)
        GTEST_SKIP() << probe_unreachable(not_set_up);
    if (not_set_up != nullptr)
        GTEST_SKIP() << "cannot raise RLIMIT_RTPRIO (no CAP_SYS_RESOURCE) for: " << not_set_up;
}

} // namespace
