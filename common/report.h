/*
 * The error lines of the tool and of its GPIO libraries, all of one shape:
 *
 *   <program>: <what failed>: <reason> (<what to try>)
 *
 * <program> is the name the run was started under
 * (program_invocation_short_name), so pinpulse and pinpulse-sim each speak
 * as themselves. Paths and other text from outside the program are quoted
 * as '<text>'. A line goes to standard error in one write(2), so lines of
 * runs that share a terminal or a log do not mix within a line; a line too
 * long for report_line_size is cut, its newline kept.
 *
 * Also the line builder those lines are made with, which the simulator's
 * trace uses too.
 */
#ifndef PINPULSE_REPORT_H
#define PINPULSE_REPORT_H

#include <limits.h>
#include <stddef.h>

// Room for a path of PATH_MAX and the words around it.
constexpr size_t report_line_size = PATH_MAX + 512;

// format gives "<what failed>: <reason>"; hint, unless null, what to try.
__attribute__((format(printf, 2, 3))) void report_error(const char *hint, const char *format, ...);

// The line for a file that could not be opened or written, built with
// async-signal-safe calls only, for code that a signal handler reaches:
//   <program>: <what> '<path>': <the system's text for error> (<hint>)
// path and hint may be null.
void report_file_error_async_safe(const char *what, const char *path, int error, const char *hint);

// Writes all size bytes of data to fd, going on after a signal cuts a write
// short; async-signal-safe. False, with errno set, when a write fails.
bool write_all(int fd, const char *data, size_t size);

// One line of text, built without stdio or allocation, so that code a
// signal handler reaches can build it. Whatever would run past
// report_line_size - 1 bytes is cut, so the newline always fits.
struct text_line {
    char data[report_line_size];
    size_t size = 0;
};
void add_text(text_line &line, const char *s);
void add_number(text_line &line, long long number);
// Ends the line with its newline and writes it in one write_all.
bool write_line(int fd, text_line &line);

#endif
