// RP1's register logic against plain memory standing in for the window
// /dev/gpiomem0 maps: the exact words each call writes (offsets from RP1's
// datasheet), and that other pins and the internal lines are left alone.
#include "rp1.h"

#include <wiringPi.h>

#include <gtest/gtest.h>

#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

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

// A window whose stores are seen in order: its pages take no store, so the
// first store to a page faults; the handler notes its offset, opens that
// page and closes the one it opened before. A store that moves to another
// page is noted; later stores within the same page are not, which is
// enough here: CTRL, SYS_RIO and the pads are blocks of their own pages.
struct store_log {
    char *window = nullptr;
    size_t page = 0;
    char *open_page = nullptr;
    long offsets[16] = {};
    int count = 0;
};
store_log the_log;

extern "C" void note_store(int /*signal*/, siginfo_t *info, void * /*context*/)
{
    char *at = static_cast<char *>(info->si_addr);
    store_log &log = the_log;
    if (log.window == nullptr || at < log.window || at >= log.window + rp1::window_size ||
        log.count == 16) {
        signal(SIGSEGV, SIG_DFL); // a fault of another kind: it comes again, and ends the run
        return;
    }
    const size_t offset = static_cast<size_t>(at - log.window);
    char *page = log.window + offset / log.page * log.page;
    if (log.open_page != nullptr)
        mprotect(log.open_page, log.page, PROT_READ);
    mprotect(page, log.page, PROT_READ | PROT_WRITE);
    log.open_page = page;
    log.offsets[log.count++] = static_cast<long>(offset);
}

// The offsets of the stores that set_mode makes, in their order.
std::vector<long> stores_of_set_mode(int gpio, int mode)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *memory =
        mmap(nullptr, rp1::window_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return {-1};
    the_log = store_log{static_cast<char *>(memory), page};
    struct sigaction note {
    }, before{};
    note.sa_sigaction = note_store;
    note.sa_flags = SA_SIGINFO;
    sigemptyset(&note.sa_mask);
    sigaction(SIGSEGV, &note, &before);
    mprotect(memory, rp1::window_size, PROT_READ);
    rp1::set_mode(static_cast<volatile uint32_t *>(memory), gpio, mode);
    sigaction(SIGSEGV, &before, nullptr);
    const store_log log = the_log;
    the_log = store_log{};
    munmap(memory, rp1::window_size);
    return std::vector<long>(log.offsets, log.offsets + log.count);
}

// Catches OE set before the pin is a GPIO with a working pad (it would
// drive the pin while another function, or none, holds it), and OE cleared
// only after CTRL has made it a GPIO that RIO still drives.
TEST(Rp1Registers, OutputEnableMovesOnlyWhenThePinIsAGpio)
{
    // GPIO4: CTRL at 0x24, its pad at 0x20014; OE's set and clear aliases
    // at 0x12004 and 0x13004. GPIO 27: CTRL at 0xdc, pad at 0x20070.
    const struct {
        int gpio, mode;
        std::vector<long> stores;
    } cases[] = {
        {4, OUTPUT, {0x24, 0x20014, 0x12004}},
        {27, OUTPUT, {0xdc, 0x20070, 0x12004}},
        {4, INPUT, {0x13004, 0x24, 0x20014}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(stores_of_set_mode(c.gpio, c.mode), c.stores)
            << "gpio " << c.gpio << " mode " << c.mode;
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
