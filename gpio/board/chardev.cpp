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
#include <unistd.h>

namespace chardev {

namespace {

// The consumer name the kernel shows for lines a run holds.
const char consumer[] = "pinpulse";

// The kernel's pin driver of each SoC's header chip: the label of its GPIO
// chip, whose line offsets are the GPIO numbers, and the module its
// parameters are under in /sys/module (built in or not).
struct pin_driver {
    const char *soc; // the SoC's own compatible string
    const char *label;
    const char *module;
};
const pin_driver pin_drivers[] = {
    {"brcm,bcm2835", "pinctrl-bcm2835", "pinctrl_bcm2835"},
    {"brcm,bcm2836", "pinctrl-bcm2835", "pinctrl_bcm2835"},
    {"brcm,bcm2837", "pinctrl-bcm2835", "pinctrl_bcm2835"},
    {"brcm,bcm2711", "pinctrl-bcm2711", "pinctrl_bcm2835"},
    {"brcm,bcm2712", "pinctrl-rp1", "pinctrl_rp1"},
};

const pin_driver *pin_driver_of(const board::identity &id)
{
    for (const pin_driver &d : pin_drivers)
        if (strcmp(d.soc, id.found->compatible) == 0)
            return &d;
    return nullptr;
}

// More lines than any Raspberry Pi pin controller has (54 on BCM2835 and
// RP1, 58 on BCM2711).
constexpr int max_lines = 64;

// The chip a run holds its lines on, and those lines. A line's request
// stays open to the end of the run: closing it would release the line.
// One per process, as the library's state is.
struct chip {
    int fd = -1;
    unsigned lines = 0;            // as the kernel reports
    char path[dt::path_size] = {}; // the device, for messages
    int line_fd[max_lines] = {};   // -1: not requested; set by open_chip
};
chip held;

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

// Opens the GPIO chip labelled label under <root>/dev into c: gpiochip0,
// gpiochip1, ..., whose numbers change between kernels. False with errno:
// ENOENT when no chip has that label, or why the first chip that could not
// be opened or asked failed (EACCES, ...), its path then in c->path.
bool open_chip(const char *root, const char *label, chip *c)
{
    char dev[dt::path_size];
    if (!dt::join_path(dev, sizeof dev, root, "dev"))
        return false;
    unsigned numbers[64];
    const size_t count = chip_numbers(dev, numbers, sizeof numbers / sizeof numbers[0]);
    int first_error = 0;
    for (size_t i = 0; i < count; ++i) {
        char name[32], path[dt::path_size];
        snprintf(name, sizeof name, "gpiochip%u", numbers[i]);
        if (!dt::join_path(path, sizeof path, dev, name))
            return false;
        const int fd = board::open_device(path);
        gpiochip_info info{};
        if (fd < 0 || chip_ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) != 0) {
            // A chip that cannot be asked may be the one: its error is kept
            // for the message in case no other chip has the label.
            if (first_error == 0) {
                first_error = errno;
                snprintf(c->path, sizeof c->path, "%s", path);
            }
            if (fd >= 0)
                close(fd);
            continue;
        }
        if (strncmp(info.label, label, sizeof info.label) != 0) {
            close(fd);
            continue;
        }
        c->fd = fd;
        c->lines = info.lines;
        snprintf(c->path, sizeof c->path, "%s", path);
        for (int &line : c->line_fd)
            line = -1;
        return true;
    }
    errno = first_error != 0 ? first_error : ENOENT;
    return false;
}

// Text the kernel reports (a consumer's name) fit to quote in a message.
void printable(const char *s, size_t size, char *out, size_t out_size)
{
    size_t i = 0;
    for (; i < size && s[i] != '\0' && i + 1 < out_size; ++i)
        out[i] = s[i] >= 0x20 && s[i] < 0x7f ? s[i] : '?';
    out[i] = '\0';
}

// pinMode has no way to fail but to end the run, and a pin that was not
// driven must not be reported as set: one line, and exit status 1, as for a
// library that cannot start.
[[noreturn]] void refuse_line(const chip &c, int line, int error)
{
    char hint[GPIO_MAX_NAME_SIZE + 96] = "";
    if (error == EBUSY) {
        // Who holds it, as the kernel tells: a driver's name, a hog's line
        // name, "sysfs" for an export, or a program's own (pinpulse for
        // another run).
        gpio_v2_line_info info{};
        info.offset = static_cast<uint32_t>(line);
        char holder[GPIO_MAX_NAME_SIZE + 1] = "";
        if (chip_ioctl(c.fd, GPIO_V2_GET_LINEINFO_IOCTL, &info) == 0)
            printable(info.consumer, sizeof info.consumer, holder, sizeof holder);
        if (holder[0] != '\0')
            snprintf(hint, sizeof hint, "the kernel gives it to '%s'; free it there first", holder);
        else
            snprintf(hint, sizeof hint, "another consumer holds it; free it there first");
    }
    report_error(hint[0] != '\0' ? hint : nullptr, "cannot take GPIO %d of '%s': %s", line, c.path,
                 strerror(error));
    exit(1);
}

// Requests the line as it is, neither input nor output, so that the
// request itself changes nothing on the pin; a busy line is refused here,
// untouched.
int request_as_is(const chip &c, int line)
{
    gpio_v2_line_request request{};
    request.offsets[0] = static_cast<uint32_t>(line);
    request.num_lines = 1;
    memcpy(request.consumer, consumer, sizeof consumer);
    if (chip_ioctl(c.fd, GPIO_V2_GET_LINE_IOCTL, &request) != 0)
        refuse_line(c, line, errno);
    return request.fd;
}

using board::fit;

// Serves where the pin driver keeps released outputs and its chip is there.
// Where it does not, the refusal stays as the gpiomem driver before it
// wrote it, which words what would help by what_release_does.
fit can_serve(const char *root, const board::identity &id, board::refusal * /*why*/)
{
    const pin_driver *d = pin_driver_of(id);
    if (d == nullptr)
        return fit::other_chip;
    if (what_release_does(root, id) != release::keeps_output)
        return fit::lacking;
    chip found;
    if (!open_chip(root, d->label, &found))
        return errno == ENOENT ? fit::lacking : fit::serves; // start says why it fails
    close(found.fd);
    return fit::serves;
}

bool start(const char *root, const board::identity &id, board::state *s)
{
    held = chip{};
    if (!open_chip(root, chip_label(id), &held)) {
        report_error(errno == EACCES || errno == EPERM
                         ? "give it to the gpio group, as Raspberry Pi OS does, and add your user "
                           "to that group; or run as root"
                         : nullptr,
                     "cannot open GPIO chip '%s': %s", held.path, strerror(errno));
        return false;
    }
    s->fd = held.fd;
    return true;
}

void set_mode(const board::state & /*s*/, int line, int mode)
{
    if (line < 0 || line >= max_lines || static_cast<unsigned>(line) >= held.lines ||
        (mode != OUTPUT && mode != INPUT))
        return;
    if (held.line_fd[line] < 0)
        held.line_fd[line] = request_as_is(held, line);
    const int fd = held.line_fd[line];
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
            refuse_line(held, line, errno);
        config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
        config.num_attrs = 1;
        config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
        config.attrs[0].attr.values = now.bits & 1;
        config.attrs[0].mask = 1;
    }
    if (chip_ioctl(fd, GPIO_V2_LINE_SET_CONFIG_IOCTL, &config) != 0)
        refuse_line(held, line, errno);
}

// One ioctl, so a pulse's end may come from a signal handler. Lines that
// set_mode did not make outputs are left alone (the kernel refuses them).
void write_level(const board::state & /*s*/, int line, int value)
{
    if (line < 0 || line >= max_lines || held.fd < 0 || held.line_fd[line] < 0)
        return;
    gpio_v2_line_values level{};
    level.mask = 1;
    level.bits = value != 0 ? 1 : 0;
    chip_ioctl(held.line_fd[line], GPIO_V2_LINE_SET_VALUES_IOCTL, &level);
}

} // namespace

const char *chip_label(const board::identity &id)
{
    const pin_driver *d = pin_driver_of(id);
    return d != nullptr ? d->label : "";
}

release what_release_does(const char *root, const board::identity &id)
{
    const pin_driver *d = pin_driver_of(id);
    char relative[dt::path_size], path[dt::path_size];
    if (d == nullptr)
        return release::no_parameter;
    snprintf(relative, sizeof relative, "sys/module/%s/parameters/persist_gpio_outputs", d->module);
    if (!dt::join_path(path, sizeof path, root, relative))
        return release::unreadable;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? release::no_parameter : release::unreadable;
    char value[3] = {};
    const ssize_t n = read(fd, value, sizeof value - 1);
    close(fd);
    // A bool parameter reads "Y\n" or "N\n".
    if (n == 2 && value[1] == '\n' && value[0] == 'Y')
        return release::keeps_output;
    if (n == 2 && value[1] == '\n' && value[0] == 'N')
        return release::back_to_input;
    return release::unreadable;
}

} // namespace chardev

// Through /dev/gpiochip*, after the gpiomem devices and before /dev/mem:
// it needs no root where the chips are given to the gpio group, and opens
// nothing but the pins' own driver.
namespace board {
extern const driver kernel_lines = {chardev::can_serve, chardev::start, chardev::set_mode,
                                    chardev::write_level};
} // namespace board
