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

namespace chardev {

// The ioctl(2) the character device is driven with; tests link their own.
int chip_ioctl(int fd, unsigned long request, void *arg);

} // namespace chardev

#endif
