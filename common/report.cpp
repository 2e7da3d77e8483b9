#include "report.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

struct line {
    char data[report_line_size];
    size_t size;
};

// Room kept for the newline.
constexpr size_t text_room = report_line_size - 1;

void add(line &l, const char *s)
{
    while (*s != '\0' && l.size < text_room)
        l.data[l.size++] = *s++;
}

void start(line &l)
{
    l.size = 0;
    add(l, program_invocation_short_name);
    add(l, ": ");
}

// Adds the hint and the newline, and writes the line.
void finish(line &l, const char *hint)
{
    if (hint != nullptr) {
        add(l, " (");
        add(l, hint);
        add(l, ")");
    }
    l.data[l.size++] = '\n';
    write_all(STDERR_FILENO, l.data, l.size); // if it fails, there is nowhere left to say so
}

} // namespace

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

void report_error(const char *hint, const char *format, ...)
{
    const int saved = errno;
    line l;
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
    line l;
    start(l);
    add(l, what);
    if (path != nullptr) {
        add(l, " '");
        add(l, path);
        add(l, "'");
    }
    add(l, ": ");
    // The GNU strerror_r returns the C library's own text for a known
    // number without stdio or allocation (the tool sets no locale, so the
    // untranslated text comes back); only an unknown number is formatted,
    // into the buffer.
    char unknown[32];
    add(l, strerror_r(error, unknown, sizeof unknown));
    finish(l, hint);
    errno = saved;
}
