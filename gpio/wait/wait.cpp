#include "wait.h"

#include "kernel_sched_attr.h"
#include "nice_capability.h"

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

/*
 * How the wait works: sleep on an absolute CLOCK_MONOTONIC deadline until a
 * margin before the end, then spin on the clock for the rest. A plain sleep
 * to the deadline overshoots by the kernel's wake-up latency, tens of
 * microseconds on a typical system and far more under load; the spin covers
 * exactly that, and only that, so a long wait costs little CPU.
 *
 * The margin follows the wake-up latencies this process has measured: twice
 * the largest of the last few, plus a fixed reserve, within a small share of
 * the wait. Twice, because one or two measurements say little about the next
 * wake-up, and a spin of tens of microseconds is cheap. A one-shot run has
 * no history, so a wait with room for it first wakes once ahead of the final
 * sleep, and that measured wake-up replaces the first guess before the sleep
 * that counts.
 *
 * Under load the wake-up itself is what goes wrong: an ordinary task that
 * wakes has to wait until the scheduler lets it preempt whatever runs, a
 * slice of milliseconds. So the process also asks for a better place in the
 * queue: real-time priority where the process may have it, else the
 * shortest slice an ordinary task can ask for, which lets it preempt sooner
 * (when: wiringPi.h, pinMode). It does not lock the process's memory
 * (mlockall): in one-shot runs that made no measurable difference and cost
 * more CPU time than the wait itself.
 */

namespace {

constexpr int64_t ns_per_us = 1000;
constexpr int64_t ns_per_s = 1000000000;

// Assumed until a wake-up has been measured: a virtual machine's idle CPU
// often takes a few hundred microseconds to wake, and a wait that wakes
// after its deadline cannot be mended.
constexpr int64_t first_latency_guess_ns = 250000;
constexpr int64_t margin_reserve_ns = 20000;
// The spin may take this share of the wait (1/30: about 3 %), or
// min_spin_budget_ns for short waits, where the CPU time hardly matters.
constexpr int64_t spin_share_divisor = 30;
constexpr int64_t min_spin_budget_ns = 300000;
// The longest spin, whatever was measured (a preempted virtual CPU can make
// one wake-up look like milliseconds). At real-time priority a spin holds its
// CPU against every ordinary task; this keeps it far below the share the
// kernel's real-time throttling leaves them (50 ms in every second by
// default), so the throttling never stops a spin.
constexpr int64_t max_spin_ns = 2000000;
// An ordinary task, short slice or not, spins at most this long after a
// sleep. Once it has run for its slice (100 us, or the kernel's default for
// a nicer run), the next tick lets the scheduler hand the CPU to a busy task
// for that task's whole slice, milliseconds; a wake-up leaves it the whole
// slice, so a spin shorter than the slice ends in time. Waits of up to
// min_spin_budget_ns still spin throughout: they never sleep.
constexpr int64_t ordinary_spin_cap_ns = 60000;
// The early wake-up of a wait comes this far ahead of the final sleep, or
// half the time left before the margin when that is shorter; with less than
// twice min_probe_lead_ns left, the wait sleeps once.
constexpr int64_t probe_lead_ns = 1000000;
constexpr int64_t min_probe_lead_ns = 100000;

// The spin stops bringing back what comes after the wait this long before
// its deadline (warm_after_wait): what it brought back stays for far
// longer, and a spin of clock reads alone ends closer to the deadline.
constexpr int64_t warm_stop_ns = 1000;
// How much it brings back: the lines from the caller's return address on,
// and the stack frames above the wait's (a pulse's: the tool's, the
// library's).
constexpr std::ptrdiff_t cache_line = 64; // bytes, as a pointer offset
constexpr int caller_lines = 2;
constexpr int frame_lines = 8;

// The shortest slice the kernel grants an ordinary task (Linux 6.12 and
// later read it from sched_runtime; older kernels ignore the field).
constexpr uint64_t short_slice_ns = 100000;

constexpr int latency_history = 32;
int64_t latencies[latency_history];
int measured; // entries of latencies that hold a measurement, up to all
int next_latency;
bool initialised;

void note_latency(int64_t late)
{
    if (late < 0)
        return; // woken early by a signal: no measure of the wake-up
    latencies[next_latency] = late;
    next_latency = (next_latency + 1) % latency_history;
    if (measured < latency_history)
        ++measured;
}

int64_t spin_cap_ns = max_spin_ns; // ordinary_spin_cap_ns below real-time priority

void (*library_warm_up)(void);

// What the code after a wait runs, the write that ends a pulse, has gone cold
// while the process slept: on a virtual machine whose host ran other work,
// every cache line of it comes from memory, hundreds of nanoseconds between
// the end of the wait and the write. The spin brings it back, with
// prefetches, which touch nothing: the code the wait returns to, the
// callers' stack frames above the wait's, and what the GPIO library names.
void warm_after_wait(const char *caller, const char *frames)
{
    for (int line = 0; line < caller_lines; ++line)
        __builtin_prefetch(caller + line * cache_line);
    for (int line = 0; line < frame_lines; ++line)
        __builtin_prefetch(frames + line * cache_line);
    if (library_warm_up != nullptr)
        library_warm_up();
}

int64_t margin_ns(int64_t wait_ns)
{
    int64_t worst = measured == 0 ? first_latency_guess_ns : 0;
    for (int i = 0; i < measured; ++i)
        if (latencies[i] > worst)
            worst = latencies[i];
    int64_t margin = 2 * worst + margin_reserve_ns;
    int64_t budget = wait_ns / spin_share_divisor;
    if (budget < min_spin_budget_ns)
        budget = min_spin_budget_ns;
    if (budget > max_spin_ns)
        budget = max_spin_ns;
    margin = margin < budget ? margin : budget;
    if (wait_ns > min_spin_budget_ns && margin > spin_cap_ns)
        margin = spin_cap_ns;
    return margin;
}

void sleep_until(int64_t target)
{
    timespec ts;
    ts.tv_sec = static_cast<time_t>(target / ns_per_s);
    ts.tv_nsec = static_cast<long>(target % ns_per_s);
    // EINTR returns early; the caller's loop sleeps again.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    note_latency(monotonic_ns() - target);
}

// SCHED_FIFO at the middle of its range: a wake-up then preempts every
// ordinary task at once. It is taken for the whole run, not only for the
// wait: dropping it again when the wait ends would let the scheduler hand
// the CPU to a waiting task right there, between the deadline and the write
// that ends the pulse. The run is short and sleeps through the pulse, so it
// holds the CPU only while it starts and while it spins. Children do not
// inherit it.
bool take_fifo()
{
    const int middle =
        (sched_get_priority_min(SCHED_FIFO) + sched_get_priority_max(SCHED_FIFO)) / 2;
    sched_param param{};
    param.sched_priority = middle;
    if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0)
        return true;
    // Without CAP_SYS_NICE, RLIMIT_RTPRIO is the highest priority allowed.
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0 ||
        limit.rlim_cur >= static_cast<rlim_t>(middle))
        return false;
    param.sched_priority = static_cast<int>(limit.rlim_cur);
    return sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

// Asks for the shortest slice, keeping nice and the other attributes: read
// them first, since sched_setattr sets them all.
void shorten_slice()
{
    kernel_sched_attr attr{};
    if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0)
        return;
    attr.size = sizeof attr;
    attr.sched_runtime = short_slice_ns;
    syscall(SYS_sched_setattr, 0, &attr, 0);
}

// Below real-time priority a spin is cut short by the scheduler: it is
// capped to what an ordinary task's slice leaves it.
void fit_spin_to_policy()
{
    const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    if (policy != SCHED_FIFO && policy != SCHED_RR)
        spin_cap_ns = ordinary_spin_cap_ns;
}

} // namespace

// The clock read and the wait are marked hot, as is every function a
// pulse's second write runs through (the tool's pulse, the GPIO libraries'
// write and the drivers' level writes): GCC places hot functions side by
// side (.text.hot), so the page the spin runs in holds that write's code,
// and the spin keeps its translation warm.
extern "C" __attribute__((hot)) int64_t monotonic_ns(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * ns_per_s + ts.tv_nsec;
}

extern "C" void precise_wait_init(void)
{
    if (initialised)
        return;
    initialised = true;
    // The default slack of 50 us lets the kernel defer a wake-up to batch
    // timers; 1 ns is the smallest it takes and needs no privilege.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // A policy chosen before (chrt: real-time, batch or idle), or a nicer
    // run (nice above 0), is the caller's to keep.
    const bool as_started =
        sched_getscheduler(0) == SCHED_OTHER && getpriority(PRIO_PROCESS, 0) <= 0;
    // CAP_SYS_NICE, where an ordinary user's run holds it, serves this one
    // call and is gone before the caller's first pin write.
    const bool raised = as_started && raise_nice_capability();
    const bool fifo = as_started && take_fifo();
    // Once the capability has gone, nothing but this keeps the user from
    // tracing the run and running code of its own at the priority the
    // capability took; the kernel refuses the user meanwhile. So no core
    // dump either, as for a setuid program.
    if (raised && fifo)
        prctl(PR_SET_DUMPABLE, 0UL, 0UL, 0UL, 0UL);
    drop_nice_capability();
    if (as_started && !fifo)
        shorten_slice();
    fit_spin_to_policy();
}

extern "C" void precise_wait_init_as_started(void)
{
    if (initialised)
        return;
    initialised = true;
    drop_nice_capability();
    fit_spin_to_policy();
}

extern "C" void precise_wait_warm_up(void (*warm_up)(void))
{
    library_warm_up = warm_up;
}

extern "C" __attribute__((hot)) void precise_wait_us(unsigned int us)
{
    // 64-bit nanoseconds hold the longest wait, about 71.6 minutes, with
    // centuries of monotonic clock to spare.
    const int64_t wait_ns = static_cast<int64_t>(us) * ns_per_us;
    const int64_t deadline = monotonic_ns() + wait_ns;
    precise_wait_init();

    bool probed = false;
    for (;;) {
        const int64_t left = deadline - monotonic_ns();
        const int64_t margin = margin_ns(wait_ns);
        if (left <= margin)
            break;
        int64_t target = deadline - margin;
        if (!probed) {
            probed = true;
            const int64_t lead = std::min((left - margin) / 2, probe_lead_ns);
            if (lead >= min_probe_lead_ns)
                target -= lead;
        }
        sleep_until(target);
    }
    // Each turn of the spin but the last few brings back what comes after
    // the wait; the last ones only read the clock, so the spin still ends
    // within one clock read of the deadline.
    const char *const caller = static_cast<const char *>(__builtin_return_address(0));
    const char *const frames = static_cast<const char *>(__builtin_frame_address(0));
    for (int64_t now = monotonic_ns(); now < deadline; now = monotonic_ns())
        if (deadline - now > warm_stop_ns)
            warm_after_wait(caller, frames);
}
