/*
 * A GPIO library for machines without GPIO pins. It accepts every call,
 * drives no hardware, and records each call with the CLOCK_MONOTONIC time at
 * which it took effect. The trace is kept in memory and written only when
 * the process exits, or is ended by one of the ending signals
 * (ending_signals.h), so tracing never stands between two writes of a pulse.
 *
 *   PINPULSE_SIM_TRACE  unset: the trace goes to standard error;
 *                       set: it is appended to the file it names.
 *   PINPULSE_SIM_SETUP  "fail": wiringPiSetup returns -1 after one line
 *                       that says so.
 *   PINPULSE_SIM_BOARD  unset or empty: pin numbers are traced as they come;
 *                       a board's name or revision code (models.h): pins
 *                       are numbered as on that board, each traced call
 *                       says which GPIO and header pin it would drive or
 *                       that the board has none, and a number with no pin
 *                       does what it does on the board library (board.h):
 *                       nothing, with no scheduling taken for it. A name
 *                       that is neither ends setup with one line.
 */
#include <wiringPi.h>

#include "ending_signals.h"
#include "models.h"
#include "report.h"
#include "wait.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

namespace {

enum call_kind { call_setup, call_pin_mode, call_digital_write, call_delay };

struct traced_call {
    int64_t ns;
    call_kind kind;
    long long first;  // result, pin, or microsecond count
    long long second; // mode or level
};

// The tool makes at most five calls a run (a pulse); the rest is room for
// other users of the library. Fixed so that recording never allocates.
constexpr int trace_capacity = 256;
traced_call trace[trace_capacity];
// A call is counted only once it is filled in, so a signal handler that
// records a call or writes the trace never sees half of one.
volatile sig_atomic_t trace_length;
volatile sig_atomic_t trace_dropped;
volatile sig_atomic_t trace_written;

// The actions the ending signals had before the library caught them: a run
// ended by one of them writes its trace first, then ends by it.
ending_actions before_setup;
// PINPULSE_SIM_TRACE as read at setup, for the handler (getenv is not
// async-signal-safe) and at exit (getenv reads the whole environment).
const char *trace_path_at_setup;
bool trace_path_read;
bool set_up; // wiringPiSetup succeeded
// The board PINPULSE_SIM_BOARD names, found at setup; none when it is unset.
pin_map::named_board board;

// Writes to every page of the unused part of the trace once: the first write
// to a page faults, for microseconds, and must not come in a call that a
// pulse times. Pages are 4 KiB or larger.
void touch_trace()
{
    constexpr int per_page = 4096 / sizeof(traced_call);
    for (int i = trace_length; i < trace_capacity; i += per_page)
        trace[i] = traced_call{};
    trace[trace_capacity - 1] = traced_call{};
}

void record(int64_t ns, call_kind kind, long long first, long long second)
{
    const int n = trace_length;
    if (n == trace_capacity) {
        if (trace_dropped < INT_MAX)
            trace_dropped = trace_dropped + 1;
        return;
    }
    trace[n] = traced_call{ns, kind, first, second};
    std::atomic_signal_fence(std::memory_order_release);
    trace_length = n + 1;
}

void format_call(text_line &t, const traced_call &call)
{
    static const char *const names[] = {"wiringPiSetup", "pinMode", "digitalWrite",
                                        "delayMicroseconds"};
    add_text(t, "pinsim ");
    add_number(t, call.ns);
    add_text(t, " ");
    add_text(t, names[call.kind]);
    add_text(t, " ");
    add_number(t, call.first);
    if (call.kind == call_pin_mode || call.kind == call_digital_write) {
        add_text(t, " ");
        add_number(t, call.second);
    }
    if (board.found == nullptr)
        return;
    if (call.kind == call_setup && call.first == 0) {
        add_text(t, " on the ");
        add_text(t, board.found->name);
        add_text(t, ": ");
        add_text(t, pin_map::layout_text(board.layout));
    }
    if (call.kind != call_pin_mode && call.kind != call_digital_write)
        return;
    const pin_map::place place =
        pin_map::place_of_wiringpi_pin(static_cast<int>(call.first), board.layout);
    if (place.where == pin_map::outlet::none) {
        add_text(t, " -> no such pin on this board: drives nothing");
        return;
    }
    add_text(t, " -> GPIO ");
    add_number(t, place.gpio);
    if (place.where == pin_map::outlet::connector) {
        add_text(t, ", on the module's connector");
        return;
    }
    add_text(t, place.where == pin_map::outlet::p5 ? ", P5 pin " : ", header pin ");
    add_number(t, place.position);
}

// Whether the board library would take this pin number on the named board.
bool board_has_pin(int pin)
{
    return board.found == nullptr || pin_map::gpio_of_wiringpi_pin(pin, board.layout) >= 0;
}

// Each line goes out in one write, so traces appended to one file by
// several runs at once do not interleave within a line.
bool write_calls(int fd)
{
    text_line line;
    const int length = trace_length;
    for (int i = 0; i < length; ++i) {
        line.size = 0;
        format_call(line, trace[i]);
        if (!write_line(fd, line))
            return false;
    }
    if (trace_dropped > 0) {
        line.size = 0;
        add_text(line, "pinsim: trace full, ");
        add_number(line, trace_dropped);
        add_text(line, " later calls not recorded");
        return write_line(fd, line);
    }
    return true;
}

const char file_hint[] =
    "point PINPULSE_SIM_TRACE at a writable file, or unset it to trace to standard error";

// Writes the trace once, at exit or from a signal handler, with
// async-signal-safe calls only. No target makes the run hang or die: a FIFO
// without a reader and a failed write are reported in one line.
void write_trace(const char *path)
{
    if (trace_written != 0)
        return;
    trace_written = 1;
    if (trace_length == 0 && trace_dropped == 0)
        return;

    // A reader that has gone or a file at its size limit is a failed
    // write, reported below; the run's status stays its own.
    ignore_output_signals(nullptr);

    if (path == nullptr) {
        if (!write_calls(STDERR_FILENO))
            report_file_error_async_safe("cannot write trace to standard error", nullptr, errno,
                                         "point PINPULSE_SIM_TRACE at a file");
        return;
    }
    // Without O_NONBLOCK, opening a FIFO waits for a reader, forever if none
    // comes; with it, that open fails at once (ENXIO). The writes block as
    // usual.
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        const int error = errno;
        report_file_error_async_safe(
            "cannot open trace file", path, error,
            error == ENXIO ? "nothing reads that FIFO: start its reader before the run ends, or "
                             "point PINPULSE_SIM_TRACE at a file"
                           : file_hint);
        return;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!write_calls(fd))
        report_file_error_async_safe("cannot write trace file", path, errno, file_hint);
    close(fd);
}

} // namespace

// A run ended by one of the ending signals writes its trace, then ends as
// that signal would have ended it without this handler. A fault of the run's
// own instruction ends it untraced: the trace may be what went wrong.
extern "C" void write_trace_and_end(int signal_number, siginfo_t *info, void *context)
{
    if (!raised_by_own_instruction(signal_number, info))
        write_trace(trace_path_at_setup);
    end_as_before(signal_number, info, context, &before_setup);
}

namespace {

// Signals the caller ignores (nohup, background jobs) stay ignored.
void catch_ending_signals_once()
{
    static bool caught;
    if (caught)
        return;
    caught = true;
    catch_ending_signals(write_trace_and_end, &before_setup);
}

__attribute__((destructor)) void flush_trace()
{
    // An ending signal that comes now waits until the trace is out, then
    // ends the run without writing it again.
    kernel_sigset saved;
    hold_ending_signals(&saved);
    write_trace(trace_path_read ? trace_path_at_setup : getenv("PINPULSE_SIM_TRACE"));
    release_ending_signals(&saved);
}

} // namespace

namespace {

// What a pulse's second write runs, brought back while the wait before it
// spins (wait.h): the stamp, then the entry it fills.
void warm_write()
{
    const char *const code = reinterpret_cast<const char *>(&digitalWrite);
    __builtin_prefetch(code);
    __builtin_prefetch(code + 64);
    __builtin_prefetch(&trace[trace_length < trace_capacity ? trace_length : 0], 1);
}

} // namespace

extern "C" int wiringPiSetup(void)
{
    trace_path_at_setup = getenv("PINPULSE_SIM_TRACE");
    trace_path_read = true;
    touch_trace();
    catch_ending_signals_once();
    precise_wait_warm_up(warm_write);
    const char *setup = getenv("PINPULSE_SIM_SETUP");
    int result = 0;
    // A setup that fails says why in one line, as the board library's does.
    if (setup != nullptr && strcmp(setup, "fail") == 0) {
        report_error("unset PINPULSE_SIM_SETUP to let it start",
                     "cannot start the simulated GPIO library: PINPULSE_SIM_SETUP is 'fail'");
        result = -1;
    }
    const char *board_name = getenv("PINPULSE_SIM_BOARD");
    if (result == 0 && board_name != nullptr && board_name[0] != '\0' &&
        !pin_map::find_board(board_name, &board)) {
        report_error("name a board as its device tree does after 'raspberrypi,', such as "
                     "4-model-b, or give its revision code, such as a02082",
                     "PINPULSE_SIM_BOARD names no Raspberry Pi board: '%s'", board_name);
        result = -1;
    }
    set_up = result == 0;
    record(monotonic_ns(), call_setup, result, 0);
    return result;
}

// As on a board (wiringPi.h).
extern "C" void pinMode(int pin, int mode)
{
    // On a named board, as board::pin_mode: a pin it does not have, or a
    // mode other than OUTPUT and INPUT, takes no scheduling.
    if (set_up && board_has_pin(pin) && (board.found == nullptr || mode == OUTPUT || mode == INPUT))
        precise_wait_init();
    record(monotonic_ns(), call_pin_mode, pin, mode);
}

// The simulated pin changes level the moment this is called, so that is the
// stamp: a pulse's width is the distance between its two writes.
extern "C" __attribute__((hot)) void digitalWrite(int pin, int value)
{
    record(monotonic_ns(), call_digital_write, pin, value);
}

extern "C" __attribute__((hot)) void delayMicroseconds(unsigned int howLong)
{
    record(monotonic_ns(), call_delay, howLong, 0);
    // On a named board, as there: a wait no accepted pin came before runs
    // as the process was started.
    if (board.found != nullptr)
        precise_wait_init_as_started();
    precise_wait_us(howLong);
}
