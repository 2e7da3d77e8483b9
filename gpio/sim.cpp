/*
 * A GPIO library for machines without GPIO pins. It accepts every call,
 * drives no hardware, and records each call with the CLOCK_MONOTONIC time at
 * which it took effect. The trace is kept in memory and written only when
 * the process exits, so tracing never stands between two writes of a pulse.
 *
 *   PINPULSE_SIM_TRACE  unset: the trace goes to standard error;
 *                       set: it is appended to the file it names.
 *   PINPULSE_SIM_SETUP  "fail": wiringPiSetup returns -1.
 */
#include <wiringPi.h>

#include "wait.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

enum call_kind { call_setup, call_pin_mode, call_digital_write, call_delay };

struct traced_call {
    int64_t ns;
    call_kind kind;
    long long first;  // result, pin, or microsecond count
    long long second; // mode or level
};

// The tool makes at most four calls a run; the rest is room for other users
// of the library. Fixed so that recording never allocates.
constexpr int trace_capacity = 256;
traced_call trace[trace_capacity];
int trace_length;
long long trace_dropped;

void record(int64_t ns, call_kind kind, long long first, long long second)
{
    if (trace_length == trace_capacity) {
        ++trace_dropped;
        return;
    }
    trace[trace_length++] = traced_call{ns, kind, first, second};
}

int format_call(char *out, size_t size, const traced_call &call)
{
    const long long ns = call.ns;
    switch (call.kind) {
    case call_setup:
        return snprintf(out, size, "pinsim %lld wiringPiSetup %lld\n", ns, call.first);
    case call_pin_mode:
        return snprintf(out, size, "pinsim %lld pinMode %lld %lld\n", ns, call.first, call.second);
    case call_digital_write:
        return snprintf(out, size, "pinsim %lld digitalWrite %lld %lld\n", ns, call.first,
                        call.second);
    case call_delay:
        return snprintf(out, size, "pinsim %lld delayMicroseconds %lld\n", ns, call.first);
    }
    return 0;
}

bool write_all(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Each line goes out in one write, so traces appended to one file by
// several runs at once do not interleave within a line.
void write_trace(int fd)
{
    char line[128];
    for (int i = 0; i < trace_length; ++i) {
        const int n = format_call(line, sizeof line, trace[i]);
        if (n > 0 && !write_all(fd, line, static_cast<size_t>(n)))
            return;
    }
    if (trace_dropped > 0) {
        const int n =
            snprintf(line, sizeof line, "pinsim: trace full, %lld later calls not recorded\n",
                     trace_dropped);
        write_all(fd, line, static_cast<size_t>(n));
    }
}

__attribute__((destructor)) void flush_trace()
{
    if (trace_length == 0 && trace_dropped == 0)
        return;
    const char *path = getenv("PINPULSE_SIM_TRACE");
    if (path == nullptr) {
        write_trace(STDERR_FILENO);
        return;
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        fprintf(stderr,
                "pinsim: cannot open trace file '%s': %s (point PINPULSE_SIM_TRACE at a "
                "writable file, or unset it to trace to standard error)\n",
                path, strerror(errno));
        return;
    }
    write_trace(fd);
    close(fd);
}

} // namespace

extern "C" int wiringPiSetup(void)
{
    precise_wait_init();
    const char *setup = getenv("PINPULSE_SIM_SETUP");
    const int result = (setup != nullptr && strcmp(setup, "fail") == 0) ? -1 : 0;
    record(monotonic_ns(), call_setup, result, 0);
    return result;
}

extern "C" void pinMode(int pin, int mode)
{
    record(monotonic_ns(), call_pin_mode, pin, mode);
}

// The simulated pin changes level the moment this is called, so that is the
// stamp: a pulse's width is the distance between its two writes.
extern "C" void digitalWrite(int pin, int value)
{
    record(monotonic_ns(), call_digital_write, pin, value);
}

extern "C" void delayMicroseconds(unsigned int howLong)
{
    record(monotonic_ns(), call_delay, howLong, 0);
    precise_wait_us(howLong);
}
