// Made-up machines for the board library: a root directory with one of the
// device tree fixtures (tests/board/device-trees) where the kernel puts its tree,
// and plain files standing in for the GPIO devices, mapped in their place.
#ifndef PINPULSE_MADE_UP_BOARD_H
#define PINPULSE_MADE_UP_BOARD_H

#include "board.h"

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

// Every device word starts with this, so any write shows.
constexpr uint32_t device_pattern = 0xa5a5a5a5;

// Which stand-ins a machine has under <root>/dev.
enum device_set : unsigned {
    no_devices = 0,
    gpiomem = 1,     // 4 KiB, the Broadcom GPIO block
    gpiomem0 = 2,    // 0x30000 bytes, RP1's GPIO window
    mem = 4,         // a sparse 4 GiB file, the pattern at each Broadcom GPIO block's address
                     // and at its bus address
    rp1_gpiomem = 8, // RP1's window as the first Pi 5 kernels named it
};

// The stand-ins that a driver maps from their start, the whole file its
// registers: a new chip's device is its bit above and one row here.
struct window_device {
    device_set bit;
    const char *name; // under <root>/dev
    size_t size;
};
constexpr window_device window_devices[] = {
    {gpiomem, "gpiomem", 4096},
    {gpiomem0, "gpiomem0", 0x30000},
    {rp1_gpiomem, "rp1-gpiomem", 0x30000},
};

// tree: a fixture name, the path of a tree made by made_up_tree, or "" for a
// machine without a device tree; at: where it goes under the root.
std::string made_up_board(const std::string &tree, unsigned devices,
                          const std::string &at = "proc/device-tree");

// A device tree of the given files (a path in the tree, its bytes), in a
// fresh directory, for trees that no fixture is worth keeping for.
std::string made_up_tree(const std::map<std::string, std::string> &files);

// Numbers as a device tree holds them: big-endian 32-bit cells.
std::string cells(const std::vector<uint32_t> &values);

// How a child process meets the machine: as it is; as a user whom a file of
// mode 0 refuses (nobody where the test runs as root, whom modes do not
// stop; elsewhere the test's own user, whom the owner's bits of 0 stop as
// the others' stop nobody); with no descriptor left to open; or on a stack
// of small_stack_size bytes, past which it faults (SIGSEGV), the room a run
// under a small stack limit (ulimit -s) leaves the library once the C
// library and the tool have taken theirs.
enum class run_as { self, refused, no_free_descriptor, small_stack };
extern const size_t small_stack_size;

struct child_run {
    int status = -1; // exit status, or -1 when ended by a signal
    int signal = 0;
    bool skipped = false; // run_as::refused: no user whom modes refuse; err says why
    std::string err;      // its standard error
};

// Runs body in a forked child, standard error to a file, and returns what
// it left: a crash (SIGBUS) ends only the child.
child_run in_child(run_as as, int (*body)(const std::string &root), const std::string &root);

// A device word that no longer holds the pattern: which stand-in, its byte
// offset, its value. Writes to /dev/mem outside the pages that hold the
// pattern show as offset UINT64_MAX.
struct device_word {
    std::string device;
    uint64_t offset;
    uint32_t value;
    bool operator==(const device_word &o) const
    {
        return device == o.device && offset == o.offset && value == o.value;
    }
};
std::vector<device_word> changed_words(const std::string &root);

// Gives the character device at device the uevent, in the made-up
// machine's sysfs (<root>/sys/dev/char/<major>:<minor>/uevent), that the
// kernel gives a device it names ("DEVNAME=gpiomem\n").
void name_in_sysfs(const std::string &root, const std::string &device, const std::string &uevent);

// The names under <root>/dev.
std::vector<std::string> device_names(const std::string &root);

// Unmaps and closes what setup left.
void release(board::state &g);

// What the tool does with the library: set up, make wiringPi 7 (GPIO4 on
// every 40-pin board) an output and set it HIGH. 1 when setup refused.
int setup_and_set_pin(const std::string &root);

// The library's one line, "<program>: " + message, with "<root>" in the
// message put back as root.
std::string line_of(const std::string &message, const std::string &root);

#endif
