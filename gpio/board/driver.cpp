#include "driver.h"

#include "device_tree.h"
#include "report.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace board {

namespace {

const char *kind_of(mode_t mode)
{
    return S_ISDIR(mode)    ? "directory"
           : S_ISFIFO(mode) ? "FIFO"
           : S_ISSOCK(mode) ? "socket"
           : S_ISBLK(mode)  ? "block device"
                            : "file of no known kind";
}

// Whether the character device st is the one a mapping must come from:
// for a name, the device the kernel gives that name (sysfs's DEVNAME, the
// node in /dev that a gpiomem driver registers), else its memory device,
// /dev/mem, whose number is fixed. Any other device behind the path (a
// link to /dev/zero, or to /dev/mem where /dev/gpiomem should be) would
// take the stores somewhere else, or fault on the first. False after one
// line.
bool is_the_device(const char *root, const struct stat &st, const char *name, const char *what)
{
    const unsigned number = major(st.st_rdev), index = minor(st.st_rdev);
    if (name == nullptr) {
        if (number == 1 && index == 1)
            return true;
        report_error(nullptr,
                     "%s: it is character device %u:%u, not the kernel's memory device 1:1", what,
                     number, index);
        return false;
    }
    char found[dt::path_size];
    if (kernel_name(root, st, found, sizeof found)) {
        if (strcmp(found, name) == 0)
            return true;
        char shown[64];
        report_error(nullptr, "%s: it is the kernel's '%s' (character device %u:%u), not its '%s'",
                     what, dt::printable(found, shown, sizeof shown), number, index, name);
        return false;
    }
    if (errno == ENODATA)
        report_error(nullptr, "%s: it is character device %u:%u, which sysfs gives no name", what,
                     number, index);
    else
        report_error(nullptr, "%s: cannot tell which device %u:%u is: cannot read '%s': %s", what,
                     number, index, found, strerror(errno));
    return false;
}

// Anything but a character device or a long enough file could not be mapped
// as registers: a file too short faults on the first store past its end
// (SIGBUS), or keeps no store made past it within its last page. False
// after one line.
bool map_checked(const char *root, int fd, const register_device &d, const char *what, state *s)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        report_error(nullptr, "%s: %s", what, strerror(errno));
        return false;
    }
    if (!S_ISCHR(st.st_mode) && !S_ISREG(st.st_mode)) {
        report_error(nullptr, "%s: it is a %s, not a character device", what, kind_of(st.st_mode));
        return false;
    }
    if (S_ISCHR(st.st_mode) && !is_the_device(root, st, d.name, what))
        return false;
    const uint64_t end = d.offset + d.size; // the callers keep offset below INT64_MAX - size
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) < end) {
        report_error(nullptr,
                     "%s: it is a regular file of %llu bytes, too short for the %llu the "
                     "registers need",
                     what, static_cast<unsigned long long>(st.st_size),
                     static_cast<unsigned long long>(end));
        return false;
    }
    void *block =
        mmap(nullptr, d.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(d.offset));
    if (block == MAP_FAILED) {
        report_error(d.hint, "%s: %s", what, strerror(errno));
        return false;
    }
    s->registers = static_cast<volatile uint32_t *>(block);
    return true;
}

} // namespace

bool kernel_name(const char *root, const struct stat &st, char *name, size_t size)
{
    char uevent_path[dt::path_size], relative[64];
    snprintf(relative, sizeof relative, "sys/dev/char/%u:%u/uevent", major(st.st_rdev),
             minor(st.st_rdev));
    if (!dt::join_path(uevent_path, sizeof uevent_path, root, relative))
        return false;
    static char uevent[1024]; // not on the stack (board.cpp's setup says why)
    const ssize_t length =
        dt::read_property(root, relative, reinterpret_cast<uint8_t *>(uevent), sizeof uevent - 1);
    if (length < 0) {
        snprintf(name, size, "%s", uevent_path);
        return false;
    }
    uevent[length] = '\0';
    // KEY=value lines; DEVNAME is the device's node, relative to /dev.
    const char key[] = "DEVNAME=";
    for (const char *line = uevent; *line != '\0';) {
        const size_t line_length = strcspn(line, "\n");
        if (strncmp(line, key, sizeof key - 1) == 0) {
            snprintf(name, size, "%.*s", static_cast<int>(line_length - (sizeof key - 1)),
                     line + sizeof key - 1);
            return true;
        }
        line += line[line_length] == '\n' ? line_length + 1 : line_length;
    }
    errno = ENODATA;
    return false;
}

int open_device(const char *path)
{
    const int fd = open(path, O_RDWR | O_SYNC | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    // A standard descriptor the caller left free: moved above them, so that
    // what the program prints to it can never reach the device.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    close(fd);
    errno = error;
    return moved;
}

int map_registers(const char *root, const register_device &d, state *s)
{
    const int fd = open_device(d.path);
    if (fd < 0) {
        const int error = errno;
        const char *hint = error == ENOENT ? d.missing_hint : d.hint;
        if (d.for_the_gpio_group && (error == EACCES || error == EPERM))
            hint = "add your user to the gpio group, or run as root";
        report_error(hint, "cannot open '%s': %s", d.path, strerror(error));
        return -1;
    }
    char named[dt::path_size + 32];
    const char *what = d.what;
    if (what == nullptr) {
        snprintf(named, sizeof named, "cannot map '%s'", d.path);
        what = named;
    }
    if (!map_checked(root, fd, d, what, s)) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace board
