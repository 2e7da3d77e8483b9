// The GPIO chips' one way to the kernel, in a unit of its own so
// that tests can link a stand-in chip in its place.
#include "gpiochip.h"

#include <sys/ioctl.h>

int gpiochip::chip_ioctl(int fd, unsigned long request, void *arg)
{
    return ioctl(fd, request, arg);
}
