// The register-level GPIO library against plain memory standing in for the
// GPIO block: which words each call writes, and what it leaves alone.
#include "bcm_registers.h"

#include <wiringPi.h>

#include <gtest/gtest.h>

#include <limits.h>

#include <vector>

namespace {

// Byte offsets into the GPIO block, typed from the BCM2835 ARM Peripherals
// datasheet (section 6.1, "Register View"; BCM2836, BCM2837 and BCM2711
// keep them), not taken from bcm_registers.h: a wrong constant there fails
// here. The block is one 4 KiB page, as /dev/gpiomem maps it.
constexpr long gpfsel0 = 0x00, gpfsel1 = 0x04, gpfsel3 = 0x0c, gpfsel5 = 0x14;
constexpr long gpset0 = 0x1c, gpset1 = 0x20, gpclr0 = 0x28, gpclr1 = 0x2c;
constexpr long gplev0 = 0x34;
constexpr size_t page = 4096;

// The block with guard words on both sides; every word starts with a
// pattern, so any write shows.
struct fake_block {
    static constexpr size_t guard = 16;
    static constexpr size_t words = page / 4;
    static constexpr uint32_t pattern = 0xa5a5a5a5;
    uint32_t memory[guard + words + guard]{};

    fake_block()
    {
        for (uint32_t &w : memory)
            w = pattern;
    }
    volatile uint32_t *block() { return memory + guard; }
    // Byte offsets of the words that no longer hold the pattern, relative to
    // the block (negative: before it).
    std::vector<long> changed() const
    {
        std::vector<long> result;
        for (size_t i = 0; i < sizeof memory / sizeof memory[0]; ++i)
            if (memory[i] != pattern)
                result.push_back((static_cast<long>(i) - static_cast<long>(guard)) * 4);
        return result;
    }
    uint32_t word(long offset) const { return memory[guard + static_cast<size_t>(offset / 4)]; }
};

// Catches a function select in the wrong register or at the wrong bits, and
// one that disturbs the other nine pins of its register.
TEST(BcmRegisters, OutputSetsOnlyThePinsFunctionBits)
{
    // Three bits per GPIO, ten GPIOs per register; 001 output, 000 input.
    const struct {
        long offset;
        int pin; // GPIO
        unsigned shift;
    } cases[] = {
        {gpfsel0, 4, 12}, {gpfsel1, 18, 24}, {gpfsel0, 0, 0}, {gpfsel3, 31, 3}, {gpfsel5, 53, 9}};
    for (const auto &c : cases) {
        fake_block f;
        bcm::set_mode(f.block(), c.pin, OUTPUT);
        EXPECT_EQ(f.changed(), std::vector<long>{c.offset}) << "pin " << c.pin;
        const uint32_t mask = 7u << c.shift;
        EXPECT_EQ(f.word(c.offset) & mask, 1u << c.shift) << "pin " << c.pin;
        EXPECT_EQ(f.word(c.offset) & ~mask, fake_block::pattern & ~mask) << "pin " << c.pin;

        bcm::set_mode(f.block(), c.pin, INPUT);
        EXPECT_EQ(f.word(c.offset) & mask, 0u) << "pin " << c.pin;
        EXPECT_EQ(f.word(c.offset) & ~mask, fake_block::pattern & ~mask) << "pin " << c.pin;
    }
}

// Catches a level written to the wrong register or bank, and a
// read-modify-write where one store to GPSET or GPCLR does.
TEST(BcmRegisters, LevelsGoThroughSetAndClearRegisters)
{
    const struct {
        int pin, value; // GPIO
        long offset;
        uint32_t bits;
    } cases[] = {
        {4, 1, gpset0, 1u << 4},         {4, 0, gpclr0, 1u << 4},
        {31, 1, gpset0, 1u << 31},       {0, 0, gpclr0, 1u << 0},
        {17, 2, gpset0, 1u << 17},       {17, -1, gpset0, 1u << 17},
        {17, INT_MIN, gpset0, 1u << 17}, {17, INT_MAX, gpset0, 1u << 17},
        {32, 1, gpset1, 1u << 0},        {53, 0, gpclr1, 1u << 21},
    };
    for (const auto &c : cases) {
        fake_block f;
        bcm::write_level(f.block(), c.pin, c.value);
        EXPECT_EQ(f.changed(), std::vector<long>{c.offset})
            << "pin " << c.pin << " value " << c.value;
        EXPECT_EQ(f.word(c.offset), c.bits) << "pin " << c.pin << " value " << c.value;
    }
}

TEST(BcmRegisters, UnknownPinsAndModesTouchNothing)
{
    for (int pin : {INT_MIN, -1, 54, 64, INT_MAX}) {
        fake_block f;
        bcm::set_mode(f.block(), pin, OUTPUT);
        bcm::set_mode(f.block(), pin, INPUT);
        bcm::write_level(f.block(), pin, 1);
        bcm::write_level(f.block(), pin, 0);
        EXPECT_EQ(f.changed(), std::vector<long>{}) << "gpio " << pin;
    }
    for (int mode : {INT_MIN, -1, 2, 3, 7, 8, INT_MAX}) {
        fake_block f;
        bcm::set_mode(f.block(), 4, mode);
        EXPECT_EQ(f.changed(), std::vector<long>{}) << "mode " << mode;
    }
}

// Catches a bounds check that lets a GPIO the SoC lacks (it has 54, GPIO 0
// to 53) write outside the registers it names.
TEST(BcmRegisters, EveryGpioStaysInsideTheBlock)
{
    for (int gpio : {-1, 0, 9, 10, 31, 32, 53, 54, 64, INT_MAX, INT_MIN}) {
        fake_block f;
        bcm::select_function(f.block(), gpio, 1);
        bcm::write_level(f.block(), gpio, 1);
        bcm::write_level(f.block(), gpio, 0);
        for (long offset : f.changed()) {
            EXPECT_GE(offset, 0) << "gpio " << gpio;
            EXPECT_LT(offset, gplev0) << "gpio " << gpio;
        }
        if (gpio < 0 || gpio >= 54) {
            EXPECT_EQ(f.changed(), std::vector<long>{}) << "gpio " << gpio;
        }
    }
}

// A ranges property as the device tree holds it: big-endian 32-bit cells.
std::vector<uint8_t> big_endian(const std::vector<uint32_t> &cells)
{
    std::vector<uint8_t> bytes;
    for (uint32_t c : cells)
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<uint8_t>(c >> shift));
    return bytes;
}

// soc/ranges as the device trees of the boards spell it, and ones that
// would put the GPIO block where there is no memory at all.
TEST(BcmGpioBlock, ComesFromTheDeviceTreeRanges)
{
    using bcm::block_address;
    struct cell_counts {
        int child, parent, size;
    };
    const cell_counts one{1, 1, 1}, two_parent{1, 2, 1};
    const struct {
        const char *name;
        cell_counts counts;
        block_address result;
        std::vector<uint32_t> ranges; // child, parent, size; ...
        uint64_t address;
    } cases[] = {
        // BCM2837 (Pi 3): a second range after the first.
        {"pi3",
         one,
         block_address::found,
         {0x7e000000, 0x3f000000, 0x01000000, 0x40000000, 0x40000000, 0x00001000},
         0x3f200000},
        // BCM2835 (Pi 1, Zero).
        {"pi1", one, block_address::found, {0x7e000000, 0x20000000, 0x02000000}, 0x20200000},
        // BCM2711 (Pi 4): two-cell parent addresses, peripherals not first.
        {"pi4",
         two_parent,
         block_address::found,
         {0x7c000000, 0, 0xfc000000, 0x02000000, 0x7e000000, 0, 0xfe000000, 0x01800000},
         0xfe200000},
        // A range that starts below the peripherals and covers them.
        {"covering", one, block_address::found, {0x7d000000, 0x3e000000, 0x02000000}, 0x3f200000},
        // Another SoC's bus; a range too short to hold the GPIO block; cell
        // counts no device tree uses here.
        {"other bus",
         one,
         block_address::no_peripheral_bus,
         {0x10000000, 0x10000000, 0x01000000},
         0},
        {"short range",
         one,
         block_address::no_peripheral_bus,
         {0x7e000000, 0x3f000000, 0x00100000},
         0},
        {"no child cells",
         {0, 1, 1},
         block_address::no_peripheral_bus,
         {0x7e000000, 0x3f000000, 0x01000000},
         0},
        {"three parent cells",
         {1, 3, 1},
         block_address::no_peripheral_bus,
         {0x7e000000, 0, 0, 0x3f000000, 0x01000000},
         0},
        // The bug: the bus at 0xffffffff_ffe00000, where adding the block's
        // offset wraps to 0, and /dev/mem would be mapped at its start.
        {"block wraps to 0",
         two_parent,
         block_address::wraps,
         {0x7e000000, 0xffffffff, 0xffe00000, 0x01800000},
         0},
        // The bus's own address wraps: the range starts below it.
        {"bus wraps",
         two_parent,
         block_address::wraps,
         {0x7d000000, 0xffffffff, 0xff800000, 0x02000000},
         0},
        // The block fits below 2^64, but the range runs past it.
        {"range wraps",
         two_parent,
         block_address::wraps,
         {0x7e000000, 0xffffffff, 0xf0000000, 0x20000000},
         0},
        // Up to the last byte of the address space is still an address.
        {"range ends at 2^64",
         two_parent,
         block_address::found,
         {0x7e000000, 0xffffffff, 0xff000000, 0x01000000},
         0xffffffffff200000},
    };
    for (const auto &c : cases) {
        const std::vector<uint8_t> ranges = big_endian(c.ranges);
        uint64_t address = 0;
        EXPECT_EQ(bcm::gpio_block_from_ranges(ranges.data(), ranges.size(), c.counts.child,
                                              c.counts.parent, c.counts.size, &address),
                  c.result)
            << c.name;
        if (c.result == block_address::found) {
            EXPECT_EQ(address, c.address) << c.name;
        }
    }
    // An entry cut short is no entry.
    const std::vector<uint8_t> pi1 = big_endian({0x7e000000, 0x20000000, 0x02000000});
    uint64_t address = 0;
    EXPECT_EQ(bcm::gpio_block_from_ranges(pi1.data(), pi1.size() - 1, 1, 1, 1, &address),
              block_address::no_peripheral_bus);
}

} // namespace
