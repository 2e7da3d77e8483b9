/*
 * The kernel's GPIO chips (/dev/gpiochip*, uAPI v2) as every way to the
 * pins meets them: the chip found by the label its pin driver gives it, and
 * who holds one of its lines. The character-device driver requests its
 * lines on that chip; the register drivers reach the pins behind the
 * kernel's back, so before one of them takes a line the library asks the
 * chip whether the kernel or another program holds it (board.cpp), and a
 * held line is refused in the same words on every way.
 *
 * The ioctls go through chip_ioctl (chip_ioctl.cpp), which tests replace
 * with a stand-in chip.
 */
#ifndef PINPULSE_GPIOCHIP_H
#define PINPULSE_GPIOCHIP_H

#include "device_tree.h"

namespace gpiochip {

// The ioctl(2) the chips are asked with; tests link their own.
int chip_ioctl(int fd, unsigned long request, void *arg);

// An open chip.
struct chip {
    int fd = -1;
    unsigned lines = 0;            // as the kernel reports
    char path[dt::path_size] = {}; // the device, for messages
};

// Opens the GPIO chip labelled label under <root>/dev into c: gpiochip0,
// gpiochip1, ..., whose numbers change between kernels. Entries that are no
// GPIO chip are passed over unopened. False with errno: ENOENT when no chip
// has that label; where no chip could be asked, why the first failed if
// that may hide the chip sought (EACCES, ...), its path then in c->path.
bool open_by_label(const char *root, const char *label, chip *c);

// Ends the run as refuse_line does when the kernel reports line of c in
// use: by a driver, a gpio-hog, a sysfs export or a program (another run
// among them). Returns where the line is free, and where the chip cannot
// tell (a line it does not have).
void refuse_if_held(const chip &c, int line);

// pinMode has no way to fail but to end the run, and a pin that was not
// driven must not be reported as set: one line, naming the holder where
// error is EBUSY, and exit status 1, as for a library that cannot start.
[[noreturn]] void refuse_line(const chip &c, int line, int error);

} // namespace gpiochip

#endif
