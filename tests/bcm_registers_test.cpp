// The register-level GPIO library against plain memory standing in for the
// GPIO block: which words each call writes, and what it leaves alone.
#include "bcm_registers.h"

#include <wiringPi.h>

#include <gtest/gtest.h>

#include <limits.h>

#include <vector>

namespace {

// The block with guard words on both sides; every word starts with a
// pattern, so any write shows.
struct fake_block {
    static constexpr size_t guard = 16;
    static constexpr size_t words = bcm::block_size / 4;
    static constexpr uint32_t pattern = 0xa5a5a5a5;
    uint32_t memory[guard + words + guard]{};

    fake_block()
    {
        for (uint32_t &w : memory)
            w = pattern;
    }
    volatile uint32_t *block() { return memory + guard; }
    // Indexes of the words that no longer hold the pattern, relative to the
    // block (negative: before it).
    std::vector<long> changed() const
    {
        std::vector<long> result;
        for (size_t i = 0; i < sizeof memory / sizeof memory[0]; ++i)
            if (memory[i] != pattern)
                result.push_back(static_cast<long>(i) - static_cast<long>(guard));
        return result;
    }
    uint32_t word(size_t index) const { return memory[guard + index]; }
};

TEST(BcmRegisters, OutputSetsOnlyThePinsFunctionBits)
{
    // GPIO 4: GPFSEL0, bits 12-14. GPIO 18: GPFSEL1, bits 24-26.
    const struct {
        size_t word;
        int pin; // GPIO
        unsigned shift;
    } cases[] = {{0, 4, 12}, {1, 18, 24}, {0, 0, 0}, {3, 31, 3}, {5, 53, 9}};
    for (const auto &c : cases) {
        fake_block f;
        bcm::set_mode(f.block(), c.pin, OUTPUT);
        EXPECT_EQ(f.changed(), std::vector<long>{static_cast<long>(c.word)}) << "pin " << c.pin;
        const uint32_t mask = 7u << c.shift;
        EXPECT_EQ(f.word(c.word) & mask, 1u << c.shift) << "pin " << c.pin;
        EXPECT_EQ(f.word(c.word) & ~mask, fake_block::pattern & ~mask) << "pin " << c.pin;

        bcm::set_mode(f.block(), c.pin, INPUT);
        EXPECT_EQ(f.word(c.word) & mask, 0u) << "pin " << c.pin;
        EXPECT_EQ(f.word(c.word) & ~mask, fake_block::pattern & ~mask) << "pin " << c.pin;
    }
}

TEST(BcmRegisters, LevelsGoThroughSetAndClearRegisters)
{
    const struct {
        int pin, value; // GPIO
        size_t word;    // GPSET0 is word 7, GPCLR0 word 10
        uint32_t bits;
    } cases[] = {
        {4, 1, bcm::gpset0, 1u << 4},          {4, 0, bcm::gpclr0, 1u << 4},
        {31, 1, bcm::gpset0, 1u << 31},        {0, 0, bcm::gpclr0, 1u << 0},
        {17, 2, bcm::gpset0, 1u << 17},        {17, -1, bcm::gpset0, 1u << 17},
        {17, INT_MIN, bcm::gpset0, 1u << 17},  {17, INT_MAX, bcm::gpset0, 1u << 17},
        {32, 1, bcm::gpset0 + 1, 1u << 0},     {53, 0, bcm::gpclr0 + 1, 1u << 21},
    };
    for (const auto &c : cases) {
        fake_block f;
        bcm::write_level(f.block(), c.pin, c.value);
        EXPECT_EQ(f.changed(), std::vector<long>{static_cast<long>(c.word)})
            << "pin " << c.pin << " value " << c.value;
        EXPECT_EQ(f.word(c.word), c.bits) << "pin " << c.pin << " value " << c.value;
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

TEST(BcmRegisters, EveryGpioStaysInsideTheBlock)
{
    for (int gpio : {-1, 0, 9, 10, 31, 32, 53, 54, 64, INT_MAX, INT_MIN}) {
        fake_block f;
        bcm::select_function(f.block(), gpio, bcm::function_output);
        bcm::write_level(f.block(), gpio, 1);
        bcm::write_level(f.block(), gpio, 0);
        for (long index : f.changed()) {
            EXPECT_GE(index, 0) << "gpio " << gpio;
            EXPECT_LT(index, static_cast<long>(bcm::gplev0)) << "gpio " << gpio;
        }
        if (gpio < 0 || gpio >= bcm::gpio_count) {
            EXPECT_EQ(f.changed(), std::vector<long>{}) << "gpio " << gpio;
        }
    }
}

// soc/ranges as the device trees of the boards spell it.
TEST(BcmPeripheralBase, ComesFromTheDeviceTreeRanges)
{
    // BCM2837 (Pi 3): one-cell addresses; a second range after the first.
    const uint8_t pi3[] = {0x7e, 0, 0, 0, 0x3f, 0, 0, 0, 0x01, 0, 0,    0,
                           0x40, 0, 0, 0, 0x40, 0, 0, 0, 0,    0, 0x10, 0};
    // BCM2835 (Pi 1, Zero).
    const uint8_t pi1[] = {0x7e, 0, 0, 0, 0x20, 0, 0, 0, 0x02, 0, 0, 0};
    // BCM2711 (Pi 4): two-cell parent addresses, peripherals not first.
    const uint8_t pi4[] = {0x7c, 0, 0, 0, 0, 0, 0, 0, 0xfc, 0, 0, 0, 0x02, 0,    0, 0,
                           0x7e, 0, 0, 0, 0, 0, 0, 0, 0xfe, 0, 0, 0, 0x01, 0x80, 0, 0};
    // A range that starts below the peripherals and covers them.
    const uint8_t covering[] = {0x7d, 0, 0, 0, 0x3e, 0, 0, 0, 0x02, 0, 0, 0};
    uint64_t base = 0;
    EXPECT_TRUE(bcm::peripheral_base_from_ranges(pi3, sizeof pi3, 1, 1, 1, &base));
    EXPECT_EQ(base, 0x3f000000u);
    EXPECT_TRUE(bcm::peripheral_base_from_ranges(pi1, sizeof pi1, 1, 1, 1, &base));
    EXPECT_EQ(base, 0x20000000u);
    EXPECT_TRUE(bcm::peripheral_base_from_ranges(pi4, sizeof pi4, 1, 2, 1, &base));
    EXPECT_EQ(base, 0xfe000000u);
    EXPECT_TRUE(bcm::peripheral_base_from_ranges(covering, sizeof covering, 1, 1, 1, &base));
    EXPECT_EQ(base, 0x3f000000u);
}

TEST(BcmPeripheralBase, RejectsTreesWithoutThePeripheralBus)
{
    // Another SoC's bus; a range too short to hold the GPIO block; a
    // truncated entry; cell counts no device tree uses here.
    const uint8_t other[] = {0x10, 0, 0, 0, 0x10, 0, 0, 0, 0x01, 0, 0, 0};
    const uint8_t short_range[] = {0x7e, 0, 0, 0, 0x3f, 0, 0, 0, 0, 0x10, 0, 0};
    const uint8_t truncated[] = {0x7e, 0, 0, 0, 0x3f, 0, 0, 0, 0x01, 0};
    uint64_t base = 0;
    EXPECT_FALSE(bcm::peripheral_base_from_ranges(other, sizeof other, 1, 1, 1, &base));
    EXPECT_FALSE(bcm::peripheral_base_from_ranges(short_range, sizeof short_range, 1, 1, 1, &base));
    EXPECT_FALSE(bcm::peripheral_base_from_ranges(truncated, sizeof truncated, 1, 1, 1, &base));
    EXPECT_FALSE(bcm::peripheral_base_from_ranges(other, sizeof other, 0, 1, 1, &base));
    EXPECT_FALSE(bcm::peripheral_base_from_ranges(other, sizeof other, 1, 3, 1, &base));
}

} // namespace
