/*
 * The kernel's GPIO character device (/dev/gpiochip*, uAPI v2) as a way to
 * the pins, where the kernel keeps a released line's output: a run requests
 * its line, drives it and ends, and the kernel releases the line with the
 * process. The pin stays as it was left only where the pin driver's
 * persist_gpio_outputs parameter says so; elsewhere it would go back to
 * input at exit, so the driver (board::kernel_lines, chardev.cpp) serves
 * only where the parameter reads Y.
 *
 * The ioctls go through chip_ioctl (chip_ioctl.cpp), which tests replace
 * with a stand-in chip.
 */
#ifndef PINPULSE_CHARDEV_H
#define PINPULSE_CHARDEV_H

#include "identify.h"

namespace chardev {

// The ioctl(2) the character device is driven with; tests link their own.
int chip_ioctl(int fd, unsigned long request, void *arg);

// What the pin driver of the machine's header chip does to an output when
// its line is released, from
// <root>/sys/module/<pinctrl_bcm2835 or pinctrl_rp1>/parameters/persist_gpio_outputs.
// The gpiomem drivers word what would help by it, where neither their
// device nor the character device serves.
enum class release {
    keeps_output,  // Y: the pin stays an output at its level
    back_to_input, // N: it becomes an input again
    no_parameter,  // absent: before 6.10 the BCM2835 driver always makes it an input
    unreadable,    // there, but not Y or N, or it could not be read
};
release what_release_does(const char *root, const board::identity &id);

// The label of that pin driver's GPIO chip, for the messages that name it.
const char *chip_label(const board::identity &id);

} // namespace chardev

#endif
