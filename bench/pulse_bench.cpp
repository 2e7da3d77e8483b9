// How wide are pinpulse's pulses? Measures, side by side and interleaved so
// that all run under the same conditions, the error of a pulse (its width
// minus the requested delay) for:
//   process:   pinpulse-sim --mode 2 --delay D, a whole run, from its trace
//   project:   the project's wait, in this process
//   reference: the usual way: busy-wait below 100 us, else one nanosleep,
//              with the thread's default timer slack
// then what a whole run costs, in instructions against /bin/true
// (callgrind) and in peak memory. Writes the samples and an SVG plot.
//
//   pulse_bench [OUTPUT_DIR]      (default: bench-results)
#include "run_tool.h"
#include "wait.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

const std::string sim = PINPULSE_SIM_BINARY;

void reference_wait_us(unsigned int us)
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
    double cpu_ns = 0;
    double wall_ns = 0;
};

// Timed as the simulated library stamps a pulse: the first write, the wait,
// the second write.
void measure(samples &into, void (*wait)(unsigned int), unsigned int us)
{
    const int64_t cpu = thread_cpu_ns();
    const int64_t start = monotonic_ns();
    wait(us);
    const int64_t end = monotonic_ns();
    into.cpu_ns += static_cast<double>(thread_cpu_ns() - cpu);
    into.wall_ns += static_cast<double>(end - start);
    into.error_us.push_back(static_cast<double>(end - start - static_cast<int64_t>(us) * 1000) /
                            1000.0);
}

bool measure_process(samples &into, unsigned int us)
{
    const tool_run r = run_tool(sim, {"--pin", "7", "--mode", "2", "--delay", std::to_string(us)});
    std::vector<int64_t> writes;
    for (const traced_call &c : r.trace)
        if (c.call.rfind("digitalWrite", 0) == 0)
            writes.push_back(c.ns);
    if (r.status != 0 || writes.size() != 2) {
        fprintf(stderr, "pulse_bench: unexpected run of %s:\n%s%s", sim.c_str(), r.err.c_str(),
                r.trace_text.c_str());
        return false;
    }
    into.error_us.push_back(static_cast<double>(writes[1] - writes[0] - int64_t{us} * 1000) /
                            1000.0);
    return true;
}

struct stats {
    double median, p99, max;
};

stats summarise(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    // Nearest rank: the smallest sample at or above 99 % of them.
    const size_t p99 = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(n))) - 1;
    const double median = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, v[p99], v[n - 1]};
}

struct point {
    unsigned int us;
    int in_process_reps, process_reps;
    samples process, project, reference;
};

unsigned long long callgrind_instructions(const std::vector<std::string> &command)
{
    std::vector<std::string> args{"--tool=callgrind", "--callgrind-out-file=/dev/null"};
    args.insert(args.end(), command.begin(), command.end());
    const tool_run r = run_tool("/usr/bin/valgrind", args);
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
    printf("\nStalls of a spinning thread in 1 s on this machine: %d over 25 us, %d over 1 ms, "
           "longest %.0f us\n",
           over_25us, over_1ms, static_cast<double>(longest) / 1000);
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string out_dir = argc > 1 ? argv[1] : "bench-results";
    if (mkdir(out_dir.c_str(), 0755) != 0 && errno != EEXIST) {
        perror(out_dir.c_str());
        return 1;
    }

    std::vector<point> points = {
        {0, 2000, 300, {}, {}, {}},    {1, 2000, 300, {}, {}, {}},    {10, 2000, 300, {}, {}, {}},
        {100, 2000, 300, {}, {}, {}},  {1000, 1000, 200, {}, {}, {}}, {10000, 400, 200, {}, {}, {}},
        {50000, 100, 100, {}, {}, {}},
    };

    for (point &p : points) {
        fprintf(stderr, "pulse_bench: D = %u us...\n", p.us);
        for (int i = 0; i < p.in_process_reps; ++i) {
            // Each side with its own timer slack: the project's wait lowers
            // it, the usual way leaves the default.
            prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
            measure(p.project, precise_wait_us, p.us);
            prctl(PR_SET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
            measure(p.reference, reference_wait_us, p.us);
            if (i < p.process_reps && !measure_process(p.process, p.us))
                return 1;
        }
    }

    printf("Pulse width error (traced width - requested delay), microseconds\n\n");
    printf("%8s | %-26s | %-26s | %-26s | %8s | %-15s\n", "", "process (pinpulse-sim)",
           "project wait, in process", "reference wait", "ratio of", "CPU per pulse");
    printf("%8s | %8s %8s %8s | %8s %8s %8s | %8s %8s %8s | %8s | %7s %7s\n", "D (us)", "median",
           "p99", "max", "median", "p99", "max", "median", "p99", "max", "medians", "project",
           "ref");
    for (const point &p : points) {
        const stats a = summarise(p.process.error_us), b = summarise(p.project.error_us),
                    c = summarise(p.reference.error_us);
        const double d_ns = static_cast<double>(p.us) * 1000;
        const double n = static_cast<double>(p.in_process_reps);
        char ratio[32] = "-", cpu_b[32] = "-", cpu_c[32] = "-";
        if (b.median > 0)
            snprintf(ratio, sizeof ratio, "%.0f", c.median / b.median);
        if (p.us > 0) {
            snprintf(cpu_b, sizeof cpu_b, "%.1f%%", 100 * p.project.cpu_ns / n / d_ns);
            snprintf(cpu_c, sizeof cpu_c, "%.1f%%", 100 * p.reference.cpu_ns / n / d_ns);
        }
        printf("%8u | %8.2f %8.2f %8.1f | %8.2f %8.2f %8.1f | %8.2f %8.2f %8.1f | %8s | %7s "
               "%7s\n",
               p.us, a.median, a.p99, a.max, b.median, b.p99, b.max, c.median, c.p99, c.max, ratio,
               cpu_b, cpu_c);
    }
    printf("\nCPU per pulse: thread CPU time during the wait as a share of D.\n");
    report_stalls();

    const unsigned long long true_instr = callgrind_instructions({"/bin/true"});
    const unsigned long long sim_instr =
        callgrind_instructions({sim, "--pin", "7", "--mode", "1", "--value", "1"});
    const tool_run true_run = run_tool("/bin/true", {});
    const tool_run sim_run = run_tool(sim, {"--pin", "7", "--mode", "1", "--value", "1"});
    printf("\nWhole run of pinpulse-sim --pin 7 --mode 1 --value 1:\n");
    if (true_instr > 0 && sim_instr > 0)
        printf("  instructions (callgrind): %llu, /bin/true %llu: %.2fx\n", sim_instr, true_instr,
               static_cast<double>(sim_instr) / static_cast<double>(true_instr));
    else
        printf("  instructions: valgrind not found (apt-get install valgrind)\n");
    printf("  peak resident memory: %ld KiB, /bin/true %ld KiB\n", sim_run.max_rss_kib,
           true_run.max_rss_kib);

    // The samples, one column per method and delay, for the plot.
    const std::string tsv = out_dir + "/pulse-errors.tsv";
    FILE *f = fopen(tsv.c_str(), "w");
    if (f == nullptr) {
        perror(tsv.c_str());
        return 1;
    }
    fprintf(f, "delay_us\tmethod\tfraction\terror_us\n");
    const char *names[] = {"process", "project", "reference"};
    for (const point &p : points) {
        const std::vector<double> *sets[] = {&p.process.error_us, &p.project.error_us,
                                             &p.reference.error_us};
        for (int m = 0; m < 3; ++m) {
            std::vector<double> v = *sets[m];
            std::sort(v.begin(), v.end());
            for (size_t i = 0; i < v.size(); ++i)
                fprintf(f, "%u\t%s\t%.5f\t%.4f\n", p.us, names[m],
                        static_cast<double>(i + 1) / static_cast<double>(v.size()), v[i]);
        }
    }
    fclose(f);

    const std::string svg = out_dir + "/pulse-errors.svg";
    const tool_run plot = run_tool("gnuplot", {"-e", "data='" + tsv + "'; out='" + svg + "'",
                                               PINPULSE_BENCH_DIR "/pulse-errors.gp"});
    if (plot.status == 0)
        printf("\nSamples: %s\nPlot:    %s\n", tsv.c_str(), svg.c_str());
    else
        printf("\nSamples: %s\nPlot not drawn: gnuplot failed or is missing (apt-get install "
               "gnuplot-nox)\n",
               tsv.c_str());
    return 0;
}
