// RP1's register logic against plain memory standing in for the window
// /dev/gpiomem0 maps: the exact words each call writes (offsets from RP1's
// datasheet), and that other pins and the internal lines are left alone.
#include "rp1.h"

#include <wiringPi.h>

#include <gtest/gtest.h>

#include <limits.h>

#include <map>
#include <vector>

namespace {

// The window with guard words on both sides, every word holding a pattern.
struct fake_window {
    static constexpr size_t guard = 16;
    static constexpr size_t words = rp1::window_size / 4;
    static constexpr uint32_t pattern = 0xa5a5a5a5;
    std::vector<uint32_t> memory = std::vector<uint32_t>(guard + words + guard, pattern);

    volatile uint32_t *window() { return memory.data() + guard; }
    void set(long byte, uint32_t value) { memory[guard + static_cast<size_t>(byte / 4)] = value; }
    // Byte offset (negative: before the window) -> value, for every word
    // that no longer holds the pattern.
    std::map<long, uint32_t> changed() const
    {
        std::map<long, uint32_t> result;
        for (size_t i = 0; i < memory.size(); ++i)
            if (memory[i] != pattern)
                result[(static_cast<long>(i) - static_cast<long>(guard)) * 4] = memory[i];
        return result;
    }
};

// The pattern with FUNCSEL 5 and OUTOVER/OEOVER 0, and with the pad's OD
// (bit 7) cleared and IE (bit 6) set.
constexpr uint32_t ctrl_sys_rio = 0xa5a505a5;
constexpr uint32_t pad_enabled = 0xa5a5a565;

TEST(Rp1Registers, ModeWritesCtrlPadAndOneOutputEnableBit)
{
    // CTRL of GPIO n at 8n + 4; its pad at 0x20004 + 4n; OE's set alias at
    // 0x12004, its clear alias at 0x13004.
    const struct {
        int gpio, mode;
        std::map<long, uint32_t> words;
    } cases[] = {
        {4, OUTPUT, {{0x24, ctrl_sys_rio}, {0x12004, 1u << 4}, {0x20014, pad_enabled}}},
        {17, OUTPUT, {{0x8c, ctrl_sys_rio}, {0x12004, 1u << 17}, {0x20048, pad_enabled}}},
        {0, OUTPUT, {{0x04, ctrl_sys_rio}, {0x12004, 1u << 0}, {0x20004, pad_enabled}}},
        {27, OUTPUT, {{0xdc, ctrl_sys_rio}, {0x12004, 1u << 27}, {0x20070, pad_enabled}}},
        {4, INPUT, {{0x24, ctrl_sys_rio}, {0x13004, 1u << 4}, {0x20014, pad_enabled}}},
    };
    for (const auto &c : cases) {
        fake_window f;
        rp1::set_mode(f.window(), c.gpio, c.mode);
        EXPECT_EQ(f.changed(), c.words) << "gpio " << c.gpio << " mode " << c.mode;
    }
}

TEST(Rp1Registers, PinLeftWithoutFunctionBecomesADrivingGpio)
{
    // As the pin control tool leaves a pin set to "none": FUNCSEL 0x1f, both
    // overrides on, and a pad with OD set, IE clear, pull-down, 4 mA, Schmitt.
    fake_window f;
    f.set(0x24, 0x0000f01f);
    f.set(0x20014, 0x00000096);
    rp1::set_mode(f.window(), 4, OUTPUT);
    const std::map<long, uint32_t> expected = {
        {0x24, 0x00000005}, {0x12004, 1u << 4}, {0x20014, 0x00000056}};
    EXPECT_EQ(f.changed(), expected);
}

TEST(Rp1Registers, LevelsGoThroughOutsSetAndClearAliases)
{
    // OUT's set alias at 0x12000, clear alias at 0x13000.
    const struct {
        int gpio, value;
        long word;
        uint32_t bits;
    } cases[] = {
        {4, 1, 0x12000, 1u << 4},       {4, 0, 0x13000, 1u << 4},       {17, 1, 0x12000, 1u << 17},
        {27, 0, 0x13000, 1u << 27},     {0, 2, 0x12000, 1u << 0},       {0, -1, 0x12000, 1u << 0},
        {0, INT_MIN, 0x12000, 1u << 0}, {0, INT_MAX, 0x12000, 1u << 0},
    };
    for (const auto &c : cases) {
        fake_window f;
        rp1::write_level(f.window(), c.gpio, c.value);
        const std::map<long, uint32_t> expected = {{c.word, c.bits}};
        EXPECT_EQ(f.changed(), expected) << "gpio " << c.gpio << " value " << c.value;
    }
}

TEST(Rp1Registers, InternalLinesOtherBanksAndOtherModesAreLeftAlone)
{
    // GPIO 28..31 are bank 1 on RP1 (fan, PCIe wake, the host's I2C): not
    // this bank's, and never to be reached through bank 0's registers.
    for (int gpio : {INT_MIN, -1, 28, 29, 30, 31, 32, 53, 54, INT_MAX}) {
        fake_window f;
        rp1::set_mode(f.window(), gpio, OUTPUT);
        rp1::set_mode(f.window(), gpio, INPUT);
        rp1::write_level(f.window(), gpio, 1);
        rp1::write_level(f.window(), gpio, 0);
        EXPECT_EQ(f.changed(), (std::map<long, uint32_t>{})) << "gpio " << gpio;
    }
    for (int mode : {INT_MIN, -1, 2, 3, 7, INT_MAX}) {
        fake_window f;
        rp1::set_mode(f.window(), 4, mode);
        EXPECT_EQ(f.changed(), (std::map<long, uint32_t>{})) << "mode " << mode;
    }
}

} // namespace
