/*
 * One driver per way to reach a chip's pins, each behind the same small
 * table of operations: whether what it needs is here, how it starts
 * (opening or mapping its device), and the two pin operations. Each chip's
 * file holds its own drivers and lists them in its description
 * (identify.h); the library asks them, and the ways every chip shares, in
 * one order (board.cpp) and keeps the first that takes the run; the rest of
 * the run asks that driver only. No driver names another.
 *
 * Also what the drivers share: the library's state, the way a register
 * device is opened, checked and mapped, and the one piece of advice that
 * names what the kernel's GPIO character device would need.
 */
#ifndef PINPULSE_DRIVER_H
#define PINPULSE_DRIVER_H

#include "gpiochip.h"
#include "identify.h"

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

namespace board {

// More lines than any Raspberry Pi pin controller has (54 on BCM2835 and
// RP1, 58 on BCM2711).
constexpr int max_lines = 64;

// The library's state once set up: chosen once, read by every later call.
struct state {
    const driver *way = nullptr;
    pin_map::header header = pin_map::header::forty_pin;
    volatile uint32_t *registers = nullptr; // the mapped registers, for a driver that maps them
    // The mapped file kept open after start, whose flock guards BCM's
    // function selects; -1 where none is kept.
    int fd = -1;
    // The kernel's GPIO chip of the header pins, open: the character
    // device's way to them, or, for a way that maps the registers, the chip
    // asked who holds a line before it is taken (board.cpp). fd -1 where
    // none is open.
    gpiochip::chip chip;
    // The lines the run holds on that chip through the character device:
    // each line's request, -1 where none is held. A request stays open to
    // the end of the run: closing it would release the line.
    int requests[max_lines] = {};
};

// Why a driver cannot serve, and what would help: the run's line when no
// later driver serves either and this driver was the first asked.
struct refusal {
    char what[2 * dt::path_size];
    char hint[2 * dt::path_size];
};

enum class verdict {
    passes,  // what the driver needs is not here: its refusal is filled, the next is asked
    decides, // it takes the run: its start serves it, or fails it with the run's one line
};

struct driver {
    // Looks only at whether what the driver needs is there; keeps nothing
    // open. Something that is there but cannot be looked at decides: start
    // then says why it fails.
    verdict (*probe)(const char *root, const identity &id, refusal *why);
    // Opens or maps the device under root into s. False after one line on
    // standard error, with nothing mapped or left open.
    bool (*start)(const char *root, const identity &id, state *s);
    // pinMode and digitalWrite on a GPIO of the chip, by its own number;
    // numbers it does not have and other modes touch nothing.
    // write_level stays async-signal-safe (wiringPi.h).
    void (*set_mode)(state &s, int gpio, int mode);
    void (*write_level)(const state &s, int gpio, int value);
};

// The ways every chip shares, asked after each chip's first ways and before
// its last (chardev.cpp): the kernel's GPIO character device.
extern const driver kernel_lines;

// What would let a run reach the pins through the kernel's GPIO character
// device, by what this kernel's pin driver does with a released line:
// missing (what the earlier ways lacked, as "no '/dev/gpiomem'"), then that
// advice, into out. Returns how a further remedy joins it: ": " where the
// text offers none yet, "; or " where it does.
const char *advise(const char *root, const identity &id, const char *missing, char *out,
                   size_t size);

// The name the kernel gives character device st: sysfs's DEVNAME under
// root (<root>/sys/dev/char/<major>:<minor>/uevent), the device's node in
// /dev ("gpiomem", "gpiochip0", "ttyS0"), into name. False with errno:
// ENODATA where sysfs gives it no name, else why the uevent could not be
// read, whose path is then in name.
bool kernel_name(const char *root, const struct stat &st, char *name, size_t size);

// Opens a device for reading and writing, never as the controlling
// terminal, and never on 0, 1 or 2: a caller that left one of them free
// (wiringPi.h asks it not to) would print into the device.
int open_device(const char *path);

// A device whose registers a driver maps, and what to try when that fails.
struct register_device {
    const char *path;
    // The name the kernel gives the device (sysfs's DEVNAME: the gpiomem
    // drivers register gpiomem, gpiomem0 or rp1-gpiomem); nullptr for the
    // kernel's memory device, /dev/mem, known by its number.
    const char *name;
    size_t size;
    uint64_t offset;
    // Names the mapping in a failure's line; nullptr: "cannot map '<path>'".
    const char *what;
    // A device the gpio group opens: where permissions stop the open, the
    // line says to join it, or run as root.
    bool for_the_gpio_group;
    const char *missing_hint; // what to try where path is missing
    const char *hint;         // what to try after any other failure
};

// Opens d, checks that it holds the registers (the character device that
// its path names, or a regular file that long: a stand-in in tests) and
// maps them into s->registers. Returns the open descriptor, or -1 after one
// line, with nothing mapped or left open.
int map_registers(const char *root, const register_device &d, state *s);

} // namespace board

#endif
