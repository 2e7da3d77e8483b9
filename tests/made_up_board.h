// Made-up machines for the board library: a root directory with one of the
// device tree fixtures (tests/device-trees) where the kernel puts its tree,
// and plain files standing in for the GPIO devices, mapped in their place.
#ifndef PINPULSE_MADE_UP_BOARD_H
#define PINPULSE_MADE_UP_BOARD_H

#include "board.h"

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
    rp1_gpiomem = 8, // RP1's window as the first Pi 5 kernels named it
};

// tree: a fixture name, or "" for a machine without a device tree; at: where
// it goes under the root.
std::string made_up_board(const std::string &tree, unsigned devices,
                          const std::string &at = "proc/device-tree");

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

// The names under <root>/dev.
std::vector<std::string> device_names(const std::string &root);

// Unmaps and closes what setup left.
void release(board::gpio &g);

#endif
