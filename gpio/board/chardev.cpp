#include "chardev.h"

#include <wiringPi.h>

#include "driver.h"
#include "report.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace chardev {

namespace {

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

// The chip numbers of <root>/dev's gpiochipN entries, in ascending order:
// the SoC's own pin controller is usually, not always, the first.
size_t chip_numbers(const char *dev, unsigned *numbers, size_t room)
{
    DIR *d = opendir(dev);
    if (d == nullptr)
        return 0;
    const size_t prefix = strlen("gpiochip");
    size_t count = 0;
    while (const dirent *e = readdir(d)) {
        const char *digits = e->d_name + prefix;
        if (strncmp(e->d_name, "gpiochip", prefix) != 0 || *digits == '\0' ||
            strspn(digits, "0123456789") != strlen(digits) || strlen(digits) > 6 || count == room)
            continue;
        numbers[count++] = static_cast<unsigned>(strtoul(digits, nullptr, 10));
    }
    closedir(d);
    for (size_t i = 1; i < count; ++i)
        for (size_t j = i; j > 0 && numbers[j - 1] > numbers[j]; --j) {
            const unsigned t = numbers[j];
            numbers[j] = numbers[j - 1];
            numbers[j - 1] = t;
        }
    return count;
}

// Whether path may be opened as a GPIO chip: the kernel's character device
// named gpiochip<N> (sysfs's DEVNAME), or a regular file (a stand-in in
// tests). Looked at before the open, which is not harmless for every device
// an entry could lead to: opening a tty raises its serial port's DTR and
// RTS lines.
bool is_a_gpio_chip(const char *root, const char *path)
{
    struct stat st {};
    if (stat(path, &st) != 0)
        return false;
    char name[dt::path_size];
    return S_ISREG(st.st_mode) ||
           (S_ISCHR(st.st_mode) && board::kernel_name(root, st, name, sizeof name) &&
            strncmp(name, "gpiochip", strlen("gpiochip")) == 0);
}

// Whether a chip that could not be opened or asked may be the one sought:
// where permissions stop it (the chips are root's alone on Debian), or the
// run has no descriptor or memory left, and no other chip could be asked
// either, since those stop every chip alike. A failure of its own (ENOTTY:
// no GPIO chip; ENODEV, ENXIO: gone; EIO) says nothing about the others.
bool may_hide_the_chip(int error)
{
    return error == EACCES || error == EPERM || error == EMFILE || error == ENFILE ||
           error == ENOMEM;
}

// Opens the GPIO chip labelled label under <root>/dev into lines, and
// returns its descriptor: gpiochip0, gpiochip1, ..., whose numbers change
// between kernels. Entries that are no GPIO chip are passed over unopened.
// -1 with errno: ENOENT when no chip has that label; where no chip could be
// asked, why the first failed if that may hide the chip sought (EACCES,
// ...), its path then in lines->path.
int open_chip(const char *root, const char *label, board::held_lines *lines)
{
    char dev[dt::path_size];
    if (!dt::join_path(dev, sizeof dev, root, "dev"))
        return -1;
    unsigned numbers[64];
    const size_t count = chip_numbers(dev, numbers, sizeof numbers / sizeof numbers[0]);
    int first_error = 0;
    bool asked_one = false;
    for (size_t i = 0; i < count; ++i) {
        char name[32], path[dt::path_size];
        snprintf(name, sizeof name, "gpiochip%u", numbers[i]);
        if (!dt::join_path(path, sizeof path, dev, name))
            return -1;
        if (!is_a_gpio_chip(root, path))
            continue;
        const int fd = board::open_device(path);
        gpiochip_info info{};
        if (fd < 0 || chip_ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) != 0) {
            // A chip that cannot be asked may be the one: its error is kept
            // for the message in case no chip can be asked at all.
            if (first_error == 0 && may_hide_the_chip(errno)) {
                first_error = errno;
                snprintf(lines->path, sizeof lines->path, "%s", path);
            }
            if (fd >= 0)
                close(fd);
            continue;
        }
        asked_one = true;
        if (strncmp(info.label, label, sizeof info.label) != 0) {
            close(fd);
            continue;
        }
        lines->count = info.lines;
        snprintf(lines->path, sizeof lines->path, "%s", path);
        for (int &request : lines->request)
            request = -1;
        return fd;
    }
    errno = first_error != 0 && !asked_one ? first_error : ENOENT;
    return -1;
}

// pinMode has no way to fail but to end the run, and a pin that was not
// driven must not be reported as set: one line, and exit status 1, as for a
// library that cannot start.
[[noreturn]] void refuse_line(const board::state &s, int line, int error)
{
    char hint[GPIO_MAX_NAME_SIZE + 96] = "";
    if (error == EBUSY) {
        // Who holds it, as the kernel tells: a driver's name, a hog's line
        // name, "sysfs" for an export, or a program's own (pinpulse for
        // another run).
        gpio_v2_line_info info{};
        info.offset = static_cast<uint32_t>(line);
        char holder[GPIO_MAX_NAME_SIZE + 1] = "";
        if (chip_ioctl(s.fd, GPIO_V2_GET_LINEINFO_IOCTL, &info) == 0) {
            memcpy(holder, info.consumer, sizeof info.consumer);
            dt::printable(holder, holder, sizeof holder);
        }
        if (holder[0] != '\0')
            snprintf(hint, sizeof hint, "the kernel gives it to '%s'; free it there first", holder);
        else
            snprintf(hint, sizeof hint, "another consumer holds it; free it there first");
    }
    report_error(hint[0] != '\0' ? hint : nullptr, "cannot take GPIO %d of '%s': %s", line,
                 s.lines.path, strerror(error));
    exit(1);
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
    if (chip_ioctl(s.fd, GPIO_V2_GET_LINE_IOCTL, &request) != 0)
        refuse_line(s, line, errno);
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
    board::held_lines found;
    const int fd = open_chip(root, id.found->chip_label, &found);
    if (fd < 0 && errno == ENOENT) {
        snprintf(why->what, sizeof why->what, "no GPIO chip labelled '%s'", id.found->chip_label);
        return verdict::passes;
    }
    if (fd >= 0)
        close(fd);
    return verdict::decides; // start says why it fails
}

bool start(const char *root, const board::identity &id, board::state *s)
{
    s->fd = open_chip(root, id.found->chip_label, &s->lines);
    if (s->fd < 0) {
        report_error(errno == EACCES || errno == EPERM
                         ? "give it to the gpio group, as Raspberry Pi OS does, and add your user "
                           "to that group; or run as root"
                         : nullptr,
                     "cannot open GPIO chip '%s': %s", s->lines.path, strerror(errno));
        return false;
    }
    return true;
}

void set_mode(board::state &s, int line, int mode)
{
    if (line < 0 || line >= max_lines || static_cast<unsigned>(line) >= s.lines.count ||
        (mode != OUTPUT && mode != INPUT))
        return;
    if (s.lines.request[line] < 0)
        s.lines.request[line] = request_as_is(s, line);
    const int fd = s.lines.request[line];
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
            refuse_line(s, line, errno);
        config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
        config.num_attrs = 1;
        config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
        config.attrs[0].attr.values = now.bits & 1;
        config.attrs[0].mask = 1;
    }
    if (chip_ioctl(fd, GPIO_V2_LINE_SET_CONFIG_IOCTL, &config) != 0)
        refuse_line(s, line, errno);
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
    report_file_error_async_safe(what.data, s.lines.path, error, nullptr);
    _exit(1);
}

__attribute__((hot)) void write_level(const board::state &s, int line, int value)
{
    if (line < 0 || line >= max_lines || s.fd < 0 || s.lines.request[line] < 0)
        return;
    gpio_v2_line_values level{};
    level.mask = 1;
    level.bits = value != 0 ? 1 : 0;
    if (chip_ioctl(s.lines.request[line], GPIO_V2_LINE_SET_VALUES_IOCTL, &level) != 0)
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
