// The register-level GPIO library against plain memory standing in for the
// GPIO block: which words each call writes, and what it leaves alone.
#include "bcm.h"

#include "store_order.h"

#include <wiringPi.h>

#include <gtest/gtest.h>

#include <limits.h>
#include <unistd.h>

#include <map>
#include <vector>

namespace {

// Byte offsets into the GPIO block, typed from the BCM2835 ARM Peripherals
// datasheet (section 6.1, "Register View"; BCM2836, BCM2837 and BCM2711
// keep them), not taken from bcm.h: a wrong constant there fails
// here. The block is one 4 KiB page, as /dev/gpiomem maps it.
constexpr long gpfsel0 = 0x00, gpfsel1 = 0x04, gpfsel3 = 0x0c, gpfsel4 = 0x10, gpfsel5 = 0x14;
constexpr long gpset0 = 0x1c, gpset1 = 0x20, gpclr0 = 0x28, gpclr1 = 0x2c;
constexpr long gplev0 = 0x34;
constexpr size_t block_size = 4096;

// The block with guard words on both sides; every word starts with a
// pattern, so any write shows.
struct fake_block {
    static constexpr size_t guard = 16;
    static constexpr size_t words = block_size / 4;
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
    // GPLEV (0x34, 0x38) holds the pattern, which reads GPIO n high where
    // n % 8 is 0, 2, 5 or 7: OUTPUT first sets the latch to that.
    const struct {
        long offset;
        int pin; // GPIO
        unsigned shift;
        long latch;
    } cases[] = {{gpfsel0, 4, 12, gpclr0},
                 {gpfsel1, 18, 24, gpset0},
                 {gpfsel0, 0, 0, gpset0},
                 {gpfsel3, 31, 3, gpset0},
                 {gpfsel5, 53, 9, gpset1}};
    for (const auto &c : cases) {
        fake_block f;
        bcm::set_mode(f.block(), c.pin, OUTPUT);
        EXPECT_EQ(f.changed(), (std::vector<long>{c.offset, c.latch})) << "pin " << c.pin;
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

// Catches the spurious edge: an input whose latch still holds what an
// earlier run left (1, say, while the pin reads 0) driven at that level
// from the function select until the first digitalWrite. The latch must
// take the level GPLEV reads, through GPSET or GPCLR, before the function
// select; a pin already an output must not be touched; INPUT writes no
// level. The block is placed across a page boundary so that GPFSEL0..5 lie
// in one page and GPSET, GPCLR and GPLEV in the next.
TEST(BcmRegisters, AnInputBecomesAnOutputAtTheLevelItReads)
{
    const long gplev1 = 0x38;
    const uint32_t gpio4_alt0 = 4u << 12, gpio4_output = 1u << 12;
    const struct {
        const char *pin;
        int gpio, mode;
        std::map<long, uint32_t> words;
        std::vector<long> stores;
    } cases[] = {
        {"an input reading low", 4, OUTPUT, {}, {gpclr0, gpfsel0}},
        {"an input reading high", 4, OUTPUT, {{gplev0, 1u << 4}}, {gpset0, gpfsel0}},
        {"an input of bank 1 reading high", 40, OUTPUT, {{gplev1, 1u << 8}}, {gpset1, gpfsel4}},
        {"a pin of another function, driven high",
         4,
         OUTPUT,
         {{gpfsel0, gpio4_alt0}, {gplev0, 1u << 4}},
         {gpset0, gpfsel0}},
        {"an output already, driving 1",
         4,
         OUTPUT,
         {{gpfsel0, gpio4_output}, {gplev0, 1u << 4}},
         {}},
        {"an output made an input",
         4,
         INPUT,
         {{gpfsel0, gpio4_output}, {gplev0, 1u << 4}},
         {gpfsel0}},
    };
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (const auto &c : cases)
        EXPECT_EQ(stores_in_order({block_size, page - static_cast<size_t>(gpset0), c.words},
                                  bcm::set_mode, c.gpio, c.mode),
                  c.stores)
            << c.pin;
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

} // namespace
