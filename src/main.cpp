/*
 * pinpulse's one pass: start the GPIO library, read the options, print what
 * they ask for, then act on the pin. All console output is over before the
 * pin is touched, and nothing about the output (a closed descriptor, a
 * reader that has gone, a full disk, a file at its size limit) changes
 * whether the pin is set or the exit status: 1 when the GPIO library
 * cannot start, or when it ends the run itself because the pin is not as
 * asked (a line another consumer holds, which the kernel's GPIO chip tells
 * on every way to the pins where it opens; a level the kernel's character
 * device will not drive), 0 otherwise.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "command_line.h"
#include "ending_signals.h"
#include "pin_action.h"
#include "report.h"

namespace {

// A standard descriptor the caller closed (>&-) is taken by one that can be
// neither read nor written (O_PATH), so writes to it still fail as on a
// closed one, but no device or file opened later (the GPIO library's) can
// become standard output and receive the help text. It names the root
// directory, which is always there: /dev/null may be missing or unopenable
// (a container, a chroot), and then the slot would stay free.
void hold_closed_standard_descriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor, which is fd, since those below it are open.
        const int held = open("/", O_PATH | O_DIRECTORY);
        if (held != fd && held >= 0)
            close(held);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    hold_closed_standard_descriptors();
    if (!setup_gpio())
        return 1;

    // Where the output goes must not decide whether the pin is set: a reader
    // that has gone (SIGPIPE), a file at its size limit (SIGXFSZ), a full
    // disk or a closed descriptor is reported below, and the run goes on.
    output_actions previous{};
    ignore_output_signals(&previous);

    pin_settings settings;
    parse_options(argc, argv, settings);
    report_leftovers(argc, argv);

    // Standard output to a pipe or file is fully buffered. Hand it over now,
    // before the pin is touched: a pulse can last minutes, and a run killed
    // during it must not lose what it has already printed.
    if (fflush(stdout) != 0 || ferror(stdout) != 0)
        report_error(nullptr, "cannot write standard output: %s", strerror(errno));
    restore_output_signals(&previous);

    run_pin_action(settings);
    return 0;
}
