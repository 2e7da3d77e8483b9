// How wide are pinpulse's pulses, on an idle machine and on one where every
// CPU is busy? Measures the error of a pulse (its width minus the requested
// delay D), side by side and interleaved so that all run under the same
// conditions, for:
//   root:          pinpulse-sim --mode 2 --delay D, a whole run, from its
//                  trace, as the bench's user (root: the wait takes SCHED_FIFO)
//   unprivileged:  the same run as user nobody, when the bench runs as root
//                  (the wait then asks for the short slice)
//   capability:    the same run as nobody, of a copy of pinpulse-sim given
//                  cap_sys_nice=p with setcap, as the package gives pinpulse
//                  (the wait then takes SCHED_FIFO), when this machine can
//   usual wait:    busy-wait below 100 us, else one nanosleep, with the
//                  default timer slack, in this process at normal priority
// Full load: one busy loop per CPU at normal priority, each pinned to its
// CPU, ended by its PID when the loaded runs are done (and by an alarm of
// its own, should this process die first); once with every way interleaved
// (the mixed case: root's real-time runs between the ordinary ones), once
// with the ordinary users' runs alone. One CPU: this process, and so every
// run and wait it starts, pinned to one CPU with two such busy loops, as on
// a one-core board (Raspberry Pi Zero, 1), again every way interleaved and
// then the ordinary users' runs alone.
// The CPU time a pulse costs above a run without a wait: the wait's own,
// timed inside it in a one-shot process (a whole run's CPU time minus that
// of a run with D = 0 should say the same, but a virtual machine's
// accounting of whole processes drifts by more than the wait costs). Then
// what a whole run costs, in instructions against /bin/true (callgrind). (Not
// in peak memory: a spawned child's peak counts this process's memory until
// it execs.) How soon a pulse that SIGTERM cuts short writes its resting
// level, idle and under full load. Writes the samples and an SVG plot.
//
//   pulse_bench [OUTPUT_DIR]      (default: bench-results)
#include "run_tool.h"
#include "wait.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string sim = PINPULSE_SIM_BINARY;

// A pulse longer than D by more than this counts as late.
constexpr double late_us = 25;
// Shorter waits spin for most or all of D: their CPU share says nothing new.
constexpr unsigned cpu_from_us = 1000;
// The busy loops end by themselves after this, whatever happens here.
constexpr unsigned busy_loop_limit_s = 150;

enum way { root_run, unprivileged_run, capability_run, usual_wait, ways };
const char *const way_names[ways] = {"root", "unprivileged", "capability", "usual"};

void usual_wait_us(unsigned int us)
{
    if (us < 100) {
        const int64_t deadline = monotonic_ns() + static_cast<int64_t>(us) * 1000;
        while (monotonic_ns() < deadline) {
        }
        return;
    }
    timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    nanosleep(&ts, nullptr);
}

int64_t thread_cpu_ns()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct samples {
    std::vector<double> error_us;
};

// Timed as the simulated library stamps a pulse: the first write, the wait,
// the second write; its CPU time added to cpu_ns.
void measure_usual(samples &into, unsigned int us, double &cpu_ns)
{
    const int64_t cpu_start = thread_cpu_ns();
    const int64_t start = monotonic_ns();
    usual_wait_us(us);
    const int64_t end = monotonic_ns();
    cpu_ns += static_cast<double>(thread_cpu_ns() - cpu_start);
    into.error_us.push_back(static_cast<double>(end - start - static_cast<int64_t>(us) * 1000) /
                            1000.0);
}

// Who the unprivileged runs run as: nobody, with no real-time allowance.
struct identity {
    uid_t uid;
    gid_t gid;
};

bool become(const identity &who)
{
    const rlimit none{0, 0};
    return setrlimit(RLIMIT_RTPRIO, &none) == 0 && setgroups(0, nullptr) == 0 &&
           setgid(who.gid) == 0 && setuid(who.uid) == 0;
}

// Runs a program as a child, as the given user (nullptr: as this process),
// with its standard error read through a pipe into err and its standard
// output thrown away. Returns true when it exited with status 0.
bool run_child(const std::vector<std::string> &args, const identity *as, std::string &err)
{
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || dup2(fds[1], STDERR_FILENO) < 0 ||
            (as != nullptr && !become(*as)))
            _exit(126);
        close(fds[0]);
        close(fds[1]);
        if (null > STDERR_FILENO)
            close(null);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    err.clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        err.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One whole run of binary: the trace goes to standard error
// (PINPULSE_SIM_TRACE is unset in main).
bool measure_run(samples &into, unsigned int us, const identity *as,
                 const std::string &binary = sim)
{
    std::string text;
    const bool exited =
        run_child({binary, "--pin", "7", "--mode", "2", "--delay", std::to_string(us)}, as, text);

    std::vector<int64_t> writes;
    for (size_t at = text.find("pinsim "); at != std::string::npos;
         at = text.find("pinsim ", at + 1)) {
        char *end = nullptr;
        const long long ns = strtoll(text.c_str() + at + 7, &end, 10);
        if (strncmp(end, " digitalWrite ", 14) == 0)
            writes.push_back(ns);
    }
    if (!exited || writes.size() != 2) {
        fprintf(stderr, "pulse_bench: unexpected run of %s%s:\n%s", binary.c_str(),
                as != nullptr ? " as nobody" : "", text.c_str());
        return false;
    }
    into.error_us.push_back(static_cast<double>(writes[1] - writes[0] - int64_t{us} * 1000) /
                            1000.0);
    return true;
}

// How soon a pulse that a signal cuts short writes its resting level:
// SIGTERM sent once the pulse has begun (the stray argument's report is
// flushed just before the first write), the resting write's trace stamp
// minus the moment it was sent. The tests check only that the write comes
// after the signal and before the pulse's own end.
bool measure_signal_end(std::vector<double> &us, int runs)
{
    const std::string began = "non-option ARGV-elements: sync \n";
    for (int i = 0; i < runs; ++i) {
        tool_start how;
        how.out = stream_to::pipe;
        started_tool run =
            start_tool(sim, {"sync", "--pin", "7", "--mode", "2", "--delay", "60000000"}, how);
        const bool started = read_output(run, began.size(), 10000) == began;
        usleep(20000); // the first write follows the report within microseconds
        const int64_t sent = monotonic_ns();
        signal_tool(run, SIGTERM);
        const tool_run r = finish_tool(run);
        if (!started || r.signal != SIGTERM || r.trace.size() != 5) {
            fprintf(stderr, "pulse_bench: unexpected run cut by SIGTERM:\n%s%s",
                    r.trace_text.c_str(), r.err.c_str());
            return false;
        }
        us.push_back(static_cast<double>(r.trace[4].ns - sent) / 1000.0);
    }
    return true;
}

// The wait's own CPU time in a one-shot process: a child forked before this
// process ever waited, so its wait starts with no history, as a run's does.
bool measure_wait_cpu(double &cpu_ns, unsigned int us)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const pid_t child = fork();
    if (child == 0) {
        precise_wait_init();
        const int64_t start = thread_cpu_ns();
        precise_wait_us(us);
        const int64_t used = thread_cpu_ns() - start;
        _exit(write(fds[1], &used, sizeof used) == static_cast<ssize_t>(sizeof used) ? 0 : 1);
    }
    close(fds[1]);
    int64_t used = 0;
    const bool got = read(fds[0], &used, sizeof used) == static_cast<ssize_t>(sizeof used);
    close(fds[0]);
    waitpid(child, nullptr, 0);
    cpu_ns += static_cast<double>(used);
    return got;
}

struct stats {
    double median, p99, min, late_share;
};

stats summarise(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    // Nearest rank: the smallest sample at or above 99 % of them.
    const size_t p99 = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(n))) - 1;
    const double median = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    const auto late = std::count_if(v.begin(), v.end(), [](double e) { return e > late_us; });
    return {median, v[p99], v[0], static_cast<double>(late) / static_cast<double>(n)};
}

struct point {
    unsigned us;
    int reps;
    samples by_way[ways];
    double wait_cpu_ns;  // summed over reps
    double usual_cpu_ns; // the usual wait's, summed over reps
};

// The delays measured, each with its number of runs of each way; D = 0 comes
// first: it is the run without a wait that the CPU figure is taken against.
std::vector<point> delays()
{
    return {{0, 300, {}, 0, 0},    {1, 300, {}, 0, 0},    {10, 300, {}, 0, 0},
            {100, 300, {}, 0, 0},  {1000, 300, {}, 0, 0}, {10000, 200, {}, 0, 0},
            {50000, 150, {}, 0, 0}};
}

// The copy of pinpulse-sim with the file capability, where one was made.
std::string capability_copy;

// Every way interleaved, or (ordinary_alone) the ordinary users' runs only:
// no real-time run, of root or of the wait's CPU figure, between them.
bool measure_all(std::vector<point> &points, const char *load, const identity *nobody,
                 bool ordinary_alone = false)
{
    for (point &p : points) {
        fprintf(stderr, "pulse_bench: %s, D = %u us...\n", load, p.us);
        for (int i = 0; i < p.reps; ++i) {
            if (nobody != nullptr && !ordinary_alone &&
                !measure_run(p.by_way[root_run], p.us, nullptr))
                return false;
            if (!measure_run(p.by_way[unprivileged_run], p.us, nobody))
                return false;
            if (!capability_copy.empty() &&
                !measure_run(p.by_way[capability_run], p.us, nobody, capability_copy))
                return false;
            if (ordinary_alone)
                continue;
            measure_usual(p.by_way[usual_wait], p.us, p.usual_cpu_ns);
            if (p.us >= cpu_from_us && !measure_wait_cpu(p.wait_cpu_ns, p.us))
                return false;
        }
    }
    return true;
}

// A copy of pinpulse-sim in a directory every user may read, given
// cap_sys_nice=p; "" where this machine cannot (no setcap, or a file system
// without capabilities), with the reason on standard error.
std::string make_capability_copy()
{
    char dir[] = "/tmp/pulse-bench.XXXXXX";
    if (mkdtemp(dir) == nullptr || chmod(dir, 0755) != 0)
        return "";
    std::string copy = std::string(dir) + "/pinpulse-sim";
    const tool_run copied = run_tool("cp", {sim, copy});
    const tool_run set = run_tool("setcap", {"cap_sys_nice=p", copy});
    if (copied.status == 0 && set.status == 0)
        return copy;
    fprintf(stderr, "pulse_bench: no capability runs: setcap cap_sys_nice=p %s failed: %s%s\n",
            copy.c_str(), copied.err.c_str(), set.err.c_str());
    return "";
}

// The CPUs this process may use.
std::vector<int> allowed_cpus()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
    return cpus;
}

void pin_to(const std::vector<int> &cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus)
        CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// One busy loop for each entry of cpus, pinned to that CPU.
std::vector<pid_t> start_busy_loops(const std::vector<int> &cpus)
{
    std::vector<pid_t> loops;
    for (const int cpu : cpus) {
        const pid_t child = fork();
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL, 0UL, 0UL, 0UL);
            alarm(busy_loop_limit_s);
            pin_to({cpu});
            for (volatile unsigned long spin = 0;; spin = spin + 1) {
            }
        }
        if (child > 0)
            loops.push_back(child);
    }
    return loops;
}

void stop_busy_loops(const std::vector<pid_t> &loops)
{
    for (const pid_t loop : loops)
        kill(loop, SIGKILL);
    for (const pid_t loop : loops)
        waitpid(loop, nullptr, 0);
}

// Two decimals below 10, one below 100, none above: the figures' precision
// is a fraction of a microsecond at best.
std::string figure(double v)
{
    char text[32];
    snprintf(text, sizeof text,
             std::fabs(v) < 10    ? "%.2f"
             : std::fabs(v) < 100 ? "%.1f"
                                  : "%.0f",
             v);
    return text;
}

std::string share(double v)
{
    char text[32];
    snprintf(text, sizeof text, "%.1f %%", 100 * v);
    return text;
}

// A Markdown table, as the README shows it.
void print_table(const char *title, const std::vector<point> &points, way project)
{
    printf("%s\n\n", title);
    printf("| D (µs) | root median | p99 | min | late | unprivileged median | p99 | min | late | "
           "capability median | p99 | min | late | usual wait median | p99 | min | late | ratio | "
           "CPU | usual CPU |\n");
    printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
           "---:|---:|---:|\n");
    for (const point &p : points) {
        printf("| %u", p.us);
        for (const samples &s : p.by_way) {
            if (s.error_us.empty()) {
                printf(" | - | - | - | -");
                continue;
            }
            const stats st = summarise(s.error_us);
            printf(" | %s | %s | %s | %s", figure(st.median).c_str(), figure(st.p99).c_str(),
                   figure(st.min).c_str(), share(st.late_share).c_str());
        }
        std::string ratio = "-", cpu = "-", usual_cpu = "-";
        const bool both =
            !p.by_way[project].error_us.empty() && !p.by_way[usual_wait].error_us.empty();
        const double mine_median = both ? summarise(p.by_way[project].error_us).median : 0;
        const double usual_median = both ? summarise(p.by_way[usual_wait].error_us).median : 0;
        if (mine_median > 0 && usual_median > 0)
            ratio = figure(usual_median / mine_median);
        if (p.us >= cpu_from_us && p.wait_cpu_ns > 0)
            cpu = share(p.wait_cpu_ns / static_cast<double>(p.reps) /
                        (static_cast<double>(p.us) * 1000));
        if (p.us >= cpu_from_us && !p.by_way[usual_wait].error_us.empty())
            usual_cpu = share(p.usual_cpu_ns / static_cast<double>(p.reps) /
                              (static_cast<double>(p.us) * 1000));
        printf(" | %s | %s | %s |\n", ratio.c_str(), cpu.c_str(), usual_cpu.c_str());
    }
    printf("\n");
}
// One case's name and points, for the targets.
struct load_case {
    const char *name;
    const std::vector<point> *points;
};

// The figures a pulse is held to, each with what was measured.
void print_targets(const std::vector<point> &idle, const std::vector<load_case> &loaded,
                   bool with_root)
{
    const auto worst_late = [](const std::vector<point> &points, way w) {
        double worst = 0;
        for (const point &p : points)
            if (p.us >= 100 && p.us <= 50000 && !p.by_way[w].error_us.empty())
                worst = std::max(worst, summarise(p.by_way[w].error_us).late_share);
        return worst;
    };
    const auto worst_median = [](const std::vector<point> &points, way w) {
        double worst = 0;
        for (const point &p : points)
            if (p.us <= 50000 && !p.by_way[w].error_us.empty())
                worst = std::max(worst, std::fabs(summarise(p.by_way[w].error_us).median));
        return worst;
    };
    const auto line = [](const std::string &what, double got, double target, bool as_share) {
        const std::string got_text = as_share ? share(got) : figure(got) + " µs";
        const std::string target_text = as_share ? share(target) : figure(target) + " µs";
        printf("  %-7s %s (target <= %s): %s\n", got <= target ? "met" : "NOT met",
               got_text.c_str(), target_text.c_str(), what.c_str());
    };
    const auto measured = [](const std::vector<point> &points, way w) {
        return std::any_of(points.begin(), points.end(),
                           [w](const point &p) { return !p.by_way[w].error_us.empty(); });
    };
    // Late: at most this share, at any D from 100 µs to 50 ms.
    const double late_target[ways] = {0.01, 0.05, 0.01, 1.0};
    printf("\nTargets (late: > %.0f µs, most late at any D from 100 µs to 50 ms):\n", late_us);
    for (const load_case &c : loaded)
        for (const way w : {root_run, unprivileged_run, capability_run})
            if (measured(*c.points, w))
                line(std::string(c.name) + ", " + way_names[w] + ": late", worst_late(*c.points, w),
                     late_target[w], true);
    std::vector<load_case> every{{"idle", &idle}};
    every.insert(every.end(), loaded.begin(), loaded.end());
    for (const load_case &c : every)
        for (const way w : {root_run, unprivileged_run, capability_run})
            if (measured(*c.points, w) && (w != root_run || with_root))
                line(std::string(c.name) + ", " + way_names[w] +
                         ": largest median, D from 0 to 50 ms",
                     worst_median(*c.points, w), 0.3, false);
    for (const point &p : idle)
        if (p.us == 10000)
            line("idle: CPU time of a 10 ms pulse's wait", p.wait_cpu_ns / p.reps / 1e7, 0.01,
                 true);
}

// A whole run's instructions, in this process's environment or (empty_env)
// in none: the C library's start reads every variable of it, a few hundred
// instructions each, in a static binary as in the dynamic loader.
unsigned long long callgrind_instructions(const std::vector<std::string> &command, bool empty_env)
{
    std::vector<std::string> args{"--tool=callgrind", "--callgrind-out-file=/dev/null"};
    if (empty_env)
        args.insert(args.begin(), {"-i", "/usr/bin/valgrind"});
    args.insert(args.end(), command.begin(), command.end());
    const tool_run r = run_tool(empty_env ? "/usr/bin/env" : "/usr/bin/valgrind", args);
    const size_t at = r.err.find("Collected : ");
    if (r.status < 0 || at == std::string::npos)
        return 0;
    return strtoull(r.err.c_str() + at + 12, nullptr, 10);
}

// How often this machine stops a running thread: spins on the clock for a
// second and counts the gaps. A wait cannot be more exact than this allows;
// on a virtual machine the host takes the CPU away at times.
void report_stalls()
{
    const int64_t end = monotonic_ns() + 1000000000;
    int64_t prev = monotonic_ns(), longest = 0;
    int over_25us = 0, over_1ms = 0;
    while (prev < end) {
        const int64_t now = monotonic_ns();
        const int64_t gap = now - prev;
        over_25us += gap > 25000 ? 1 : 0;
        over_1ms += gap > 1000000 ? 1 : 0;
        longest = std::max(longest, gap);
        prev = now;
    }
    printf("Stalls of a spinning thread in 1 s on this machine (idle): %d over 25 us, %d over "
           "1 ms, longest %.0f us\n",
           over_25us, over_1ms, static_cast<double>(longest) / 1000);
}

void write_samples(FILE *f, const char *load, const std::vector<point> &points)
{
    for (const point &p : points) {
        for (int w = 0; w < ways; ++w) {
            std::vector<double> v = p.by_way[w].error_us;
            std::sort(v.begin(), v.end());
            for (size_t i = 0; i < v.size(); ++i)
                fprintf(f, "%s\t%u\t%s\t%.5f\t%.4f\n", load, p.us, way_names[w],
                        static_cast<double>(i + 1) / static_cast<double>(v.size()), v[i]);
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string out_dir = argc > 1 ? argv[1] : "bench-results";
    if (mkdir(out_dir.c_str(), 0755) != 0 && errno != EEXIST) {
        perror(out_dir.c_str());
        return 1;
    }
    // The runs start as a shell would start them: at normal priority, with
    // the simulator's defaults, the trace on standard error.
    const sched_param normal{};
    sched_setscheduler(0, SCHED_OTHER, &normal);
    unsetenv("PINPULSE_SIM_TRACE");
    unsetenv("PINPULSE_SIM_SETUP");

    // As root, the bench's own runs are the root runs, and nobody's the
    // unprivileged ones; otherwise its own runs are the unprivileged ones.
    identity nobody_id{};
    const identity *nobody = nullptr;
    if (geteuid() == 0) {
        const passwd *pw = getpwnam("nobody");
        if (pw == nullptr) {
            fprintf(stderr, "pulse_bench: no user nobody to run the unprivileged runs as\n");
            return 1;
        }
        nobody_id = {pw->pw_uid, pw->pw_gid};
        nobody = &nobody_id;
        capability_copy = make_capability_copy();
    } else {
        fprintf(stderr, "pulse_bench: not root: the runs are unprivileged only\n");
    }
    const way project = nobody != nullptr ? root_run : unprivileged_run;

    std::vector<point> idle = delays(), loaded = delays(), alone = delays(), one_cpu = delays(),
                       one_cpu_alone = delays();
    if (!measure_all(idle, "idle", nobody))
        return 1;
    const std::vector<int> cpus = allowed_cpus();
    const int signal_runs = 200;
    std::vector<double> signal_idle, signal_loaded;
    if (!measure_signal_end(signal_idle, signal_runs))
        return 1;
    std::vector<pid_t> signal_loops = start_busy_loops(cpus);
    const bool signal_ok = measure_signal_end(signal_loaded, signal_runs);
    stop_busy_loops(signal_loops);
    if (!signal_ok)
        return 1;
    std::vector<pid_t> loops = start_busy_loops(cpus);
    const bool loaded_ok = measure_all(loaded, "full load", nobody);
    stop_busy_loops(loops);
    if (!loaded_ok)
        return 1;
    loops = start_busy_loops(cpus);
    const bool alone_ok = measure_all(alone, "full load, ordinary runs alone", nobody, true);
    stop_busy_loops(loops);
    if (!alone_ok)
        return 1;
    const int the_cpu = cpus.back();
    pin_to({the_cpu});
    loops = start_busy_loops({the_cpu, the_cpu});
    const bool one_cpu_ok = measure_all(one_cpu, "one CPU", nobody);
    stop_busy_loops(loops);
    if (!one_cpu_ok) {
        pin_to(cpus);
        return 1;
    }
    loops = start_busy_loops({the_cpu, the_cpu});
    const bool one_cpu_alone_ok =
        measure_all(one_cpu_alone, "one CPU, ordinary runs alone", nobody, true);
    stop_busy_loops(loops);
    pin_to(cpus);
    if (!one_cpu_alone_ok)
        return 1;

    if (!capability_copy.empty()) {
        unlink(capability_copy.c_str());
        rmdir(capability_copy.substr(0, capability_copy.rfind('/')).c_str());
    }

    printf("Pulse width error (traced width - D) of whole pinpulse-sim runs and of the usual "
           "wait\n\n");
    print_table("Idle:", idle, project);
    const std::string full =
        "Full load (" + std::to_string(cpus.size()) + " busy loops, one per CPU, normal priority):";
    print_table(full.c_str(), loaded, project);
    print_table((full.substr(0, full.size() - 1) + ", the ordinary users' runs alone:").c_str(),
                alone, project);
    const std::string one = "One CPU (the runs, the usual wait and 2 busy loops at normal "
                            "priority, all pinned to CPU " +
                            std::to_string(the_cpu) + "):";
    print_table(one.c_str(), one_cpu, project);
    print_table((one.substr(0, one.size() - 1) + ", the ordinary users' runs alone:").c_str(),
                one_cpu_alone, project);
    printf("median, p99, min: error in µs; late: share of pulses more than %.0f µs too long; "
           "ratio: usual wait's median / %s run's median; CPU: the wait's own CPU time in a "
           "one-shot process, as a share of D; usual CPU: the usual wait's.\n\n",
           late_us, way_names[project]);
    report_stalls();
    print_targets(idle,
                  {{"full load", &loaded},
                   {"full load, alone", &alone},
                   {"one CPU", &one_cpu},
                   {"one CPU, alone", &one_cpu_alone}},
                  nobody != nullptr);

    printf("\nA pulse cut by SIGTERM: its resting level written this long after the signal "
           "was sent (µs, %d runs each):\n",
           signal_runs);
    for (const auto &[load, us] :
         {std::pair<const char *, std::vector<double> *>{"idle", &signal_idle},
          {"full load", &signal_loaded}}) {
        const stats s = summarise(*us);
        printf("  %-9s median %s, p99 %s, max %s\n", load, figure(s.median).c_str(),
               figure(s.p99).c_str(), figure(*std::max_element(us->begin(), us->end())).c_str());
    }

    size_t env_count = 0;
    for (char **e = environ; *e != nullptr; ++e)
        ++env_count;
    const std::vector<std::string> run_args{sim, "--pin", "7", "--mode", "1", "--value", "1"};
    printf("\nWhole run of pinpulse-sim --pin 7 --mode 1 --value 1, instructions (callgrind) "
           "against /bin/true's (target <= 0.45x):\n");
    for (const bool empty_env : {false, true}) {
        const unsigned long long true_instr = callgrind_instructions({"/bin/true"}, empty_env);
        const unsigned long long sim_instr = callgrind_instructions(run_args, empty_env);
        const std::string where =
            empty_env ? "no environment"
                      : "this environment (" + std::to_string(env_count) + " variables)";
        if (true_instr > 0 && sim_instr > 0)
            printf("  %-7s %llu, /bin/true %llu: %.2fx, in %s\n",
                   static_cast<double>(sim_instr) <= 0.45 * static_cast<double>(true_instr)
                       ? "met"
                       : "NOT met",
                   sim_instr, true_instr,
                   static_cast<double>(sim_instr) / static_cast<double>(true_instr), where.c_str());
        else
            printf("  instructions: valgrind not found (apt-get install valgrind)\n");
    }

    // The samples, one row per pulse, sorted within each load, delay and way,
    // for the plot.
    const std::string tsv = out_dir + "/pulse-errors.tsv";
    FILE *f = fopen(tsv.c_str(), "w");
    if (f == nullptr) {
        perror(tsv.c_str());
        return 1;
    }
    fprintf(f, "load\tdelay_us\tway\tfraction\terror_us\n");
    write_samples(f, "idle", idle);
    write_samples(f, "loaded", loaded);
    write_samples(f, "alone", alone);
    write_samples(f, "one-cpu", one_cpu);
    write_samples(f, "one-cpu-alone", one_cpu_alone);
    fclose(f);

    const std::string svg = out_dir + "/pulse-errors.svg";
    const tool_run plot = run_tool("gnuplot", {"-e", "data='" + tsv + "'; out='" + svg + "'",
                                               PINPULSE_BENCH_DIR "/pulse-errors.gp"});
    if (plot.status == 0)
        printf("\nSamples: %s\nPlot:    %s\n", tsv.c_str(), svg.c_str());
    else
        printf("\nSamples: %s\nPlot not drawn: gnuplot failed or is missing (apt-get install "
               "gnuplot-nox)\n%s",
               tsv.c_str(), plot.err.c_str());
    return 0;
}
