#include "report.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

// Room kept for the newline.
constexpr size_t text_room = report_line_size - 1;

void start(text_line &l)
{
    l.size = 0;
    add_text(l, program_invocation_short_name);
    add_text(l, ": ");
}

// Adds the hint and the newline, and writes the line.
void finish(text_line &l, const char *hint)
{
    if (hint != nullptr) {
        add_text(l, " (");
        add_text(l, hint);
        add_text(l, ")");
    }
    write_line(STDERR_FILENO, l); // if it fails, there is nowhere left to say so
}

} // namespace

void add_text(text_line &line, const char *s)
{
    while (*s != '\0' && line.size < text_room)
        line.data[line.size++] = *s++;
}

void add_number(text_line &line, long long number)
{
    char digits[24];
    int count = 0;
    unsigned long long magnitude = number < 0 ? 0ull - static_cast<unsigned long long>(number)
                                              : static_cast<unsigned long long>(number);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (number < 0)
        add_text(line, "-");
    char in_order[24];
    for (int i = 0; i < count; ++i)
        in_order[i] = digits[count - 1 - i];
    in_order[count] = '\0';
    add_text(line, in_order);
}

bool write_line(int fd, text_line &line)
{
    line.data[line.size++] = '\n';
    return write_all(fd, line.data, line.size);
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

namespace {

// report_error's line. Not on the stack: a line is 4.6 KiB, which the
// deepest refusals would add to a run under a small stack limit (ulimit
// -s). The run has one thread, and no signal handler reports through this
// (the async-signal-safe twin below builds its own). Not a static of the
// function either: text_line has a constructor, so one there takes the
// thread-safe guard of the C++ runtime, which brings the runtime's
// terminate handler and demangler into a static binary: 3,200 more
// instructions of start-up, relocating them.
text_line error_line;

} // namespace

void report_error(const char *hint, const char *format, ...)
{
    const int saved = errno;
    text_line &l = error_line;
    start(l);
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(l.data + l.size, text_room + 1 - l.size, format, args);
    va_end(args);
    if (n > 0)
        l.size += static_cast<size_t>(n) < text_room - l.size ? static_cast<size_t>(n)
                                                              : text_room - l.size;
    finish(l, hint);
    errno = saved;
}

void report_file_error_async_safe(const char *what, const char *path, int error, const char *hint)
{
    const int saved = errno;
    text_line l;
    start(l);
    add_text(l, what);
    if (path != nullptr) {
        add_text(l, " '");
        add_text(l, path);
        add_text(l, "'");
    }
    add_text(l, ": ");
    // The GNU strerror_r returns the C library's own text for a known
    // number without stdio or allocation (the tool sets no locale, so the
    // untranslated text comes back); only an unknown number is formatted,
    // into the buffer.
    char unknown[32];
    add_text(l, strerror_r(error, unknown, sizeof unknown));
    finish(l, hint);
    errno = saved;
}
