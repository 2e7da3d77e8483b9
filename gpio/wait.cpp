#include "wait.h"

#include <errno.h>
#include <sys/prctl.h>
#include <time.h>

/*
 * How the wait works: sleep on an absolute CLOCK_MONOTONIC deadline until a
 * margin before the end, then spin on the clock for the rest. A plain sleep
 * to the deadline overshoots by the kernel's wake-up latency, tens of
 * microseconds on a typical system and far more under load; the spin covers
 * exactly that, and only that, so a long wait costs little CPU.
 *
 * The margin follows the wake-up latencies this process has seen: the
 * largest of the last few, plus a quarter and a fixed reserve, but the spin
 * never takes more than a small share of a long wait. A long wait first
 * wakes once well ahead of the deadline, which adds a measured latency to
 * the history even in the first wait of a process.
 */

namespace {

constexpr int64_t ns_per_us = 1000;
constexpr int64_t ns_per_s = 1000000000;

// Assumed before any wake-up was measured: a virtual machine's idle CPU
// often takes a few hundred microseconds to wake, and a wait that wakes
// after its deadline cannot be mended.
constexpr int64_t first_latency_guess_ns = 250000;
// Longer wake-ups are outliers (a preempted virtual CPU): record them as
// this much, so one of them does not make every later wait spin for it.
constexpr int64_t latency_cap_ns = 2000000;
constexpr int64_t margin_reserve_ns = 10000;
// The spin may take this share of the wait (1/30: about 3 %), or
// min_spin_budget_ns for short waits, where the CPU time hardly matters.
constexpr int64_t spin_share_divisor = 30;
constexpr int64_t min_spin_budget_ns = 300000;
// A wait more than twice this longer than its margin first wakes this far
// ahead of the final sleep, to measure the latency before the one that counts.
constexpr int64_t probe_lead_ns = 1000000;

constexpr int latency_history = 32;
int64_t latencies[latency_history];
int next_latency;
bool initialised;

void note_latency(int64_t late)
{
    if (late < 0)
        late = 0; // woken early by a signal
    if (late > latency_cap_ns)
        late = latency_cap_ns;
    latencies[next_latency] = late;
    next_latency = (next_latency + 1) % latency_history;
}

int64_t margin_ns(int64_t wait_ns)
{
    int64_t worst = 0;
    for (int64_t late : latencies)
        if (late > worst)
            worst = late;
    const int64_t wanted = worst + worst / 4 + margin_reserve_ns;
    int64_t budget = wait_ns / spin_share_divisor;
    if (budget < min_spin_budget_ns)
        budget = min_spin_budget_ns;
    return wanted < budget ? wanted : budget;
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

} // namespace

extern "C" int64_t monotonic_ns(void)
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
    for (int64_t &late : latencies)
        late = first_latency_guess_ns;
}

extern "C" void precise_wait_us(unsigned int us)
{
    // 64-bit nanoseconds hold the longest wait, about 71.6 minutes, with
    // centuries of monotonic clock to spare.
    const int64_t wait_ns = static_cast<int64_t>(us) * ns_per_us;
    const int64_t deadline = monotonic_ns() + wait_ns;
    precise_wait_init();

    for (;;) {
        const int64_t left = deadline - monotonic_ns();
        const int64_t margin = margin_ns(wait_ns);
        if (left <= margin)
            break;
        int64_t target = deadline - margin;
        if (left > margin + 2 * probe_lead_ns)
            target -= probe_lead_ns;
        sleep_until(target);
    }
    while (monotonic_ns() < deadline) {
    }
}
