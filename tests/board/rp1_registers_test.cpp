// RP1's register logic against plain memory standing in for the window
// /dev/gpiomem0 maps: the exact words each call writes (offsets from RP1's
// datasheet), and that other pins and the internal lines are left alone.
#include "rp1.h"

#include "store_order.h"

#include <wiringPi.h>

#include <gtest/gtest.h>

#include <limits.h>

#include <map>
#include <utility>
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
    // 0x12004, its clear alias at 0x13004. RIO's input (0x10008) holds the
    // pattern, which reads GPIO n high where n % 8 is 0, 2, 5 or 7: OUTPUT
    // first sets OUT to that, through its set (0x12000) or clear (0x13000)
    // alias.
    const struct {
        int gpio, mode;
        std::map<long, uint32_t> words;
    } cases[] = {
        {4,
         OUTPUT,
         {{0x24, ctrl_sys_rio}, {0x12004, 1u << 4}, {0x13000, 1u << 4}, {0x20014, pad_enabled}}},
        {17,
         OUTPUT,
         {{0x8c, ctrl_sys_rio}, {0x12004, 1u << 17}, {0x13000, 1u << 17}, {0x20048, pad_enabled}}},
        {0,
         OUTPUT,
         {{0x04, ctrl_sys_rio}, {0x12000, 1u << 0}, {0x12004, 1u << 0}, {0x20004, pad_enabled}}},
        {27,
         OUTPUT,
         {{0xdc, ctrl_sys_rio}, {0x12004, 1u << 27}, {0x13000, 1u << 27}, {0x20070, pad_enabled}}},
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
        {0x24, 0x00000005}, {0x12004, 1u << 4}, {0x13000, 1u << 4}, {0x20014, 0x00000056}};
    EXPECT_EQ(f.changed(), expected);
}

// The stores of set_mode on a window that holds words (zero elsewhere):
// CTRL, SYS_RIO and the pads are blocks of their own pages.
std::vector<long> stores_of_set_mode(int gpio, int mode, std::map<long, uint32_t> words = {})
{
    return stores_in_order({rp1::window_size, 0, std::move(words)}, rp1::set_mode, gpio, mode);
}

// Catches OE set before the pin is a GPIO with a working pad (it would
// drive the pin while another function, or none, holds it), and OE cleared
// only after CTRL has made it a GPIO that RIO still drives.
TEST(Rp1Registers, OutputEnableMovesOnlyWhenThePinIsAGpio)
{
    // GPIO4: CTRL at 0x24, its pad at 0x20014; OE's set and clear aliases
    // at 0x12004 and 0x13004; OUT's at 0x12000 and 0x13000. GPIO 27: CTRL
    // at 0xdc, pad at 0x20070. A pad's input enable is bit 6.
    const struct {
        int gpio, mode;
        std::vector<long> stores;
    } cases[] = {
        {4, OUTPUT, {0x20014, 0x13000, 0x24, 0x20014, 0x12004}},
        {27, OUTPUT, {0x20070, 0x13000, 0xdc, 0x20070, 0x12004}},
        {4, INPUT, {0x13004, 0x24, 0x20014}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(stores_of_set_mode(c.gpio, c.mode), c.stores)
            << "gpio " << c.gpio << " mode " << c.mode;
}

// Catches the spurious edge: an input whose OUT still holds what an earlier
// run left (1, say, while the pin reads 0) driven at that level for the
// moment between OE and the first digitalWrite. OUT must take the level
// the pin reads (RIO's input, 0x10008) before CTRL, the pad and OE, the
// pad's input turned on first where it was off, or it reads nothing; and a
// pin that already drives as a GPIO must not be touched.
TEST(Rp1Registers, AnInputBecomesAnOutputAtTheLevelItReads)
{
    const uint32_t ie = 1u << 6, funcsel_rio = 5;
    const struct {
        const char *pin;
        std::map<long, uint32_t> words;
        std::vector<long> stores;
    } cases[] = {
        {"an input reading low, OUT holding 1",
         {{0x24, funcsel_rio}, {0x20014, ie}, {0x10000, 1u << 4}},
         {0x13000, 0x24, 0x20014, 0x12004}},
        {"an input reading high, OUT holding 0",
         {{0x24, funcsel_rio}, {0x20014, ie}, {0x10008, 1u << 4}},
         {0x12000, 0x24, 0x20014, 0x12004}},
        {"a pin of another function, driven high",
         {{0x24, 0x4u}, {0x20014, ie}, {0x10008, 1u << 4}},
         {0x12000, 0x24, 0x20014, 0x12004}},
        {"a pin whose pad's input is off",
         {{0x24, 0x1fu}, {0x20014, 0x80u}},
         {0x20014, 0x13000, 0x24, 0x20014, 0x12004}},
        {"an output already, driving 1",
         {{0x24, funcsel_rio}, {0x20014, ie}, {0x10000, 1u << 4}, {0x10004, 1u << 4}},
         {}},
        {"a GPIO with OE set but the pad's output disabled",
         {{0x24, funcsel_rio}, {0x20014, ie | 0x80u}, {0x10004, 1u << 4}},
         {0x13000, 0x24, 0x20014, 0x12004}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(stores_of_set_mode(4, OUTPUT, c.words), c.stores) << c.pin;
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
