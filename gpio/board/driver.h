/*
 * One driver per way to reach a chip's pins, each behind the same small
 * table of operations: whether it can serve the machine identified, how it
 * starts (opening or mapping its device), and the two pin operations. The
 * library asks the drivers in one order (board.cpp) and keeps the first that
 * serves; the rest of the run asks that driver only.
 *
 * Also the device checks every driver that maps registers shares.
 */
#ifndef PINPULSE_DRIVER_H
#define PINPULSE_DRIVER_H

#include "identify.h"

#include <stddef.h>
#include <stdint.h>

namespace board {

struct driver;

// The library's state once set up: chosen once, read by every later call.
struct state {
    const driver *way = nullptr;
    volatile uint32_t *registers = nullptr; // nullptr for a driver that maps none
    size_t size = 0;                        // bytes mapped
    // The device, kept open where the driver needs it after start (a lock,
    // or a driver that maps nothing); -1 otherwise.
    int fd = -1;
    pin_map::header header = pin_map::header::forty_pin;
};

// Why a driver cannot serve, and what would help: the line the library
// prints when no later driver serves either.
struct refusal {
    char what[2 * dt::path_size];
    char hint[2 * dt::path_size];
};

enum class fit {
    other_chip, // not a way to this machine's chip: passed over in silence
    lacking,    // this machine's way, but what it needs is not here: refusal filled
    serves,     // start decides, and its failure is the run's
};

struct driver {
    // Asks nothing but whether what the driver needs is there; keeps
    // nothing open.
    fit (*can_serve)(const char *root, const identity &id, refusal *why);
    // Opens or maps the device under root into s (registers, size, fd).
    // False after one line on standard error, with nothing mapped or left
    // open.
    bool (*start)(const char *root, const identity &id, state *s);
    // pinMode and digitalWrite on a GPIO of the chip, by its own number;
    // numbers it does not have and other modes touch nothing.
    // write_level stays async-signal-safe (wiringPi.h).
    void (*set_mode)(const state &s, int gpio, int mode);
    void (*write_level)(const state &s, int gpio, int value);
};

// What to try when a device would not open: the gpio group where the
// permissions stopped it, nullptr otherwise.
const char *open_hint(int error);

// Opens a device for reading and writing, never as the controlling
// terminal, and never on 0, 1 or 2: a caller that left one of them free
// (wiringPi.h asks it not to) would print into the device.
int open_device(const char *path);

// Maps size bytes at offset of the device open as fd into s, once it is seen
// to hold them: the character device that its path names, or a regular file
// that long (a stand-in in tests). A character device must be, for a name,
// the one that sysfs under root gives that name (the node in /dev a gpiomem
// driver registers), else the kernel's memory device, /dev/mem. what names
// the mapping for the message; mmap_hint is what to try when the kernel
// refuses it. False after one line.
bool map_device(const char *root, int fd, const char *name, const char *what, size_t size,
                uint64_t offset, const char *mmap_hint, state *s);

} // namespace board

#endif
