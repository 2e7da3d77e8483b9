/*
 * The kernel's GPIO character device (/dev/gpiochip*, uAPI v2) as a way to
 * the pins, where the kernel keeps a released line's output: a run requests
 * its line, drives it and ends, and the kernel releases the line with the
 * process. The pin stays as it was left only where the pin driver's
 * persist_gpio_outputs parameter says so; elsewhere it would go back to
 * input at exit, so the driver (board::kernel_lines) serves only where the
 * parameter reads Y. The chip is found, and a held line refused, through
 * gpiochip.h, as the register ways ask it.
 */
#include <wiringPi.h>

#include "driver.h"
#include "gpiochip.h"
#include "report.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace chardev {

namespace {

using gpiochip::chip_ioctl;

// The consumer name the kernel shows for lines a run holds.
const char consumer[] = "pinpulse";

using board::max_lines;

// What the pin driver of the machine's header chip does to an output when
// its line is released, from
// <root>/sys/module/<module>/parameters/persist_gpio_outputs.
enum class release {
    keeps_output,  // Y: the pin stays an output at its level
    back_to_input, // N: it becomes an input again
    no_parameter,  // absent: before 6.10 the BCM2835 driver always makes it an input
    unreadable,    // there, but not Y or N, or it could not be read
};

// The parameter's file, relative to the root.
void parameter_file(const board::identity &id, char *relative, size_t size)
{
    snprintf(relative, size, "sys/module/%s/parameters/persist_gpio_outputs",
             id.header_chip->module);
}

bool parameter_path(const char *root, const board::identity &id, char *path, size_t size)
{
    char relative[dt::path_size];
    parameter_file(id, relative, sizeof relative);
    return dt::join_path(path, size, root, relative);
}

release what_release_does(const char *root, const board::identity &id)
{
    char relative[dt::path_size];
    parameter_file(id, relative, sizeof relative);
    // As the device tree's files are read: non-blocking and regular files
    // only, so that a FIFO in its place cannot hold the run up.
    uint8_t value[2];
    const ssize_t n = dt::read_property(root, relative, value, sizeof value);
    if (n < 0)
        return errno == ENOENT ? release::no_parameter : release::unreadable;
    // A bool parameter reads "Y\n" or "N\n".
    if (n == 2 && value[1] == '\n' && value[0] == 'Y')
        return release::keeps_output;
    if (n == 2 && value[1] == '\n' && value[0] == 'N')
        return release::back_to_input;
    return release::unreadable;
}

// Requests the line as it is, neither input nor output, so that the
// request itself changes nothing on the pin; a busy line is refused here,
// untouched.
int request_as_is(const board::state &s, int line)
{
    gpio_v2_line_request request{};
    request.offsets[0] = static_cast<uint32_t>(line);
    request.num_lines = 1;
    memcpy(request.consumer, consumer, sizeof consumer);
    if (chip_ioctl(s.chip.fd, GPIO_V2_GET_LINE_IOCTL, &request) != 0)
        gpiochip::refuse_line(s.chip, line, errno);
    return request.fd;
}

using board::verdict;

// Serves where the pin driver keeps released outputs and its chip is there.
verdict probe(const char *root, const board::identity &id, board::refusal *why)
{
    why->hint[0] = '\0';
    if (what_release_does(root, id) != release::keeps_output) {
        char parameter[dt::path_size];
        if (!parameter_path(root, id, parameter, sizeof parameter))
            parameter[0] = '\0';
        snprintf(why->what, sizeof why->what,
                 "GPIO chip '%s' is of no use: '%s' does not read Y, so the pin would go back to "
                 "input when the run ends",
                 id.found->chip_label, parameter);
        return verdict::passes;
    }
    gpiochip::chip found;
    if (gpiochip::open_by_label(root, id.found->chip_label, &found))
        close(found.fd);
    else if (errno == ENOENT) {
        snprintf(why->what, sizeof why->what, "no GPIO chip labelled '%s'", id.found->chip_label);
        return verdict::passes;
    }
    return verdict::decides; // start says why it fails
}

bool start(const char *root, const board::identity &id, board::state *s)
{
    if (!gpiochip::open_by_label(root, id.found->chip_label, &s->chip)) {
        report_error(errno == EACCES || errno == EPERM
                         ? "give it to the gpio group, as Raspberry Pi OS does, and add your user "
                           "to that group; or run as root"
                         : nullptr,
                     "cannot open GPIO chip '%s': %s", s->chip.path, strerror(errno));
        s->chip.fd = -1;
        return false;
    }
    for (int &request : s->requests)
        request = -1;
    return true;
}

void set_mode(board::state &s, int line, int mode)
{
    if (line < 0 || line >= max_lines || static_cast<unsigned>(line) >= s.chip.lines ||
        (mode != OUTPUT && mode != INPUT))
        return;
    if (s.requests[line] < 0)
        s.requests[line] = request_as_is(s, line);
    const int fd = s.requests[line];
    gpio_v2_line_config config{};
    if (mode == INPUT) {
        config.flags = GPIO_V2_LINE_FLAG_INPUT;
    } else {
        // An output's level is taken from the pin as it reads now: the
        // level an output drives, and for an input the level the line is
        // at, so making it an output moves nothing. The register drivers
        // do the same by changing only the function and leaving the latch.
        gpio_v2_line_values now{};
        now.mask = 1;
        if (chip_ioctl(fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &now) != 0)
            gpiochip::refuse_line(s.chip, line, errno);
        config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
        config.num_attrs = 1;
        config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
        config.attrs[0].attr.values = now.bits & 1;
        config.attrs[0].mask = 1;
    }
    if (chip_ioctl(fd, GPIO_V2_LINE_SET_CONFIG_IOCTL, &config) != 0)
        gpiochip::refuse_line(s.chip, line, errno);
}

// One ioctl, so a pulse's end may come from a signal handler. Lines that
// set_mode did not make outputs are left alone (the kernel refuses them).
// A level the kernel refused: the pin is not as asked, so the run must not
// end with status 0. One line and status 1, as for a line held elsewhere,
// built and ended with async-signal-safe calls alone, since a pulse's end
// comes here from the signal handler too; on a frame of its own, apart
// from the path every level takes.
[[noreturn]] __attribute__((noinline)) void refuse_level(const board::state &s, int line, int error)
{
    text_line what;
    add_text(what, "cannot drive GPIO ");
    add_number(what, line);
    add_text(what, " of");
    what.data[what.size] = '\0';
    report_file_error_async_safe(what.data, s.chip.path, error, nullptr);
    _exit(1);
}

__attribute__((hot)) void write_level(const board::state &s, int line, int value)
{
    if (line < 0 || line >= max_lines || s.chip.fd < 0 || s.requests[line] < 0)
        return;
    gpio_v2_line_values level{};
    level.mask = 1;
    level.bits = value != 0 ? 1 : 0;
    if (chip_ioctl(s.requests[line], GPIO_V2_LINE_SET_VALUES_IOCTL, &level) != 0)
        refuse_level(s, line, errno);
}

} // namespace

} // namespace chardev

const char *board::advise(const char *root, const identity &id, const char *missing, char *out,
                          size_t size)
{
    switch (chardev::what_release_does(root, id)) {
    case chardev::release::keeps_output:
        snprintf(out, size, "%s, and no GPIO chip labelled '%s'", missing, id.found->chip_label);
        return ": ";
    case chardev::release::back_to_input:
        snprintf(out, size,
                 "%s: boot with %s.persist_gpio_outputs=1, which opens the pins' character device "
                 "and nothing else",
                 missing, id.header_chip->module);
        return "; or ";
    case chardev::release::no_parameter:
    case chardev::release::unreadable:
        break;
    }
    snprintf(out, size, "%s%s", missing, id.header_chip->without_parameter);
    return "; or ";
}

// Through /dev/gpiochip*, after the gpiomem devices and before /dev/mem:
// it needs no root where the chips are given to the gpio group, and opens
// nothing but the pins' own driver.
const board::driver board::kernel_lines = {chardev::probe, chardev::start, chardev::set_mode,
                                           chardev::write_level};
