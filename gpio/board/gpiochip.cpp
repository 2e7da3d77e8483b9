#include "gpiochip.h"

#include "driver.h"
#include "report.h"

#include <dirent.h>
#include <errno.h>
#include <linux/gpio.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gpiochip {

namespace {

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

// Who holds line of c, as the kernel tells: a driver's name, a hog's line
// name, "sysfs" for an export, or a program's own (pinpulse for another
// run), fit to quote; "" where it tells no name. False where the line is
// free or the chip cannot tell.
bool holder_of(const chip &c, int line, char *holder, size_t size)
{
    gpio_v2_line_info info{};
    info.offset = static_cast<uint32_t>(line);
    holder[0] = '\0';
    if (line < 0 || chip_ioctl(c.fd, GPIO_V2_GET_LINEINFO_IOCTL, &info) != 0)
        return false;
    char name[sizeof info.consumer + 1] = {};
    memcpy(name, info.consumer, sizeof info.consumer);
    dt::printable(name, holder, size);
    return (info.flags & GPIO_V2_LINE_FLAG_USED) != 0;
}

} // namespace

bool open_by_label(const char *root, const char *label, chip *c)
{
    char dev[dt::path_size];
    if (!dt::join_path(dev, sizeof dev, root, "dev"))
        return false;
    unsigned numbers[64];
    const size_t count = chip_numbers(dev, numbers, sizeof numbers / sizeof numbers[0]);
    int first_error = 0;
    bool asked_one = false;
    for (size_t i = 0; i < count; ++i) {
        char name[32], path[dt::path_size];
        snprintf(name, sizeof name, "gpiochip%u", numbers[i]);
        if (!dt::join_path(path, sizeof path, dev, name))
            return false;
        if (!is_a_gpio_chip(root, path))
            continue;
        const int fd = board::open_device(path);
        gpiochip_info info{};
        if (fd < 0 || chip_ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) != 0) {
            // A chip that cannot be asked may be the one: its error is kept
            // for the message in case no chip can be asked at all.
            if (first_error == 0 && may_hide_the_chip(errno)) {
                first_error = errno;
                snprintf(c->path, sizeof c->path, "%s", path);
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
        c->fd = fd;
        c->lines = info.lines;
        snprintf(c->path, sizeof c->path, "%s", path);
        return true;
    }
    errno = first_error != 0 && !asked_one ? first_error : ENOENT;
    return false;
}

void refuse_if_held(const chip &c, int line)
{
    char holder[GPIO_MAX_NAME_SIZE + 1];
    if (holder_of(c, line, holder, sizeof holder))
        refuse_line(c, line, EBUSY);
}

void refuse_line(const chip &c, int line, int error)
{
    char hint[GPIO_MAX_NAME_SIZE + 96] = "";
    if (error == EBUSY) {
        char holder[GPIO_MAX_NAME_SIZE + 1];
        holder_of(c, line, holder, sizeof holder);
        if (holder[0] != '\0')
            snprintf(hint, sizeof hint, "the kernel gives it to '%s'; free it there first", holder);
        else
            snprintf(hint, sizeof hint, "another consumer holds it; free it there first");
    }
    report_error(hint[0] != '\0' ? hint : nullptr, "cannot take GPIO %d of '%s': %s", line, c.path,
                 strerror(error));
    exit(1);
}

} // namespace gpiochip
