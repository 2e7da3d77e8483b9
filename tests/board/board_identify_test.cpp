// Which machine the board library takes itself to be on, from device tree
// fixtures (tests/board/device-trees) given as a made-up machine's root: each
// Raspberry Pi SoC, a machine that is none, no device tree, and properties
// that are missing, cut short, unterminated or huge. Also the pin map of
// each header layout, and the device tree reader at its edges.
#include "made_up_board.h"

#include "device_tree.h"
#include "pin_map.h"
#include "run_tool.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace {

using pin_map::header;

TEST(BoardIdentify, NamesEachRaspberryPiSoc)
{
    const struct {
        const char *tree;
        const char *at;
        const char *soc;
        header layout;
    } cases[] = {
        {"model-b-rev1", "proc/device-tree", "BCM2835", header::rev1},
        {"model-b-rev2", "proc/device-tree", "BCM2835", header::rev2},
        // Mainline trees without a revision code: the board string decides.
        {"model-b-rev1-mainline", "proc/device-tree", "BCM2835", header::rev1},
        {"model-b-rev2-mainline", "proc/device-tree", "BCM2835", header::rev2},
        {"zero-w", "proc/device-tree", "BCM2835", header::forty_pin},
        {"2-model-b", "proc/device-tree", "BCM2836", header::forty_pin},
        {"3-model-b", "proc/device-tree", "BCM2837", header::forty_pin},
        {"4-model-b", "proc/device-tree", "BCM2711", header::forty_pin},
        {"400", "sys/firmware/devicetree/base", "BCM2711", header::forty_pin},
        {"5-model-b", "proc/device-tree", "BCM2712", header::forty_pin},
        {"5-compute-module", "sys/firmware/devicetree/base", "BCM2712", header::forty_pin},
        // The compute modules that wiringPiSetup numbers by GPIO...
        {"compute-module-1", "proc/device-tree", "BCM2835", header::sodimm_by_gpio},
        {"compute-module-2", "proc/device-tree", "BCM2836", header::sodimm_by_gpio},
        {"compute-module-3", "proc/device-tree", "BCM2837", header::sodimm_by_gpio},
        {"compute-module-3-plus", "proc/device-tree", "BCM2837", header::sodimm_by_gpio},
        // ...and those it numbers as the 40-pin header.
        {"compute-module-0", "proc/device-tree", "BCM2837", header::forty_pin},
        {"compute-module-4", "proc/device-tree", "BCM2711", header::forty_pin},
        {"compute-module-4s", "proc/device-tree", "BCM2711", header::sodimm_by_wiringpi},
    };
    for (const auto &c : cases) {
        const std::string root = made_up_board(c.tree, no_devices, c.at);
        board::identity id;
        testing::internal::CaptureStderr();
        const bool known = board::identify(root.c_str(), &id);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(known) << c.tree << ": " << err;
        EXPECT_STREQ(id.found->name, c.soc) << c.tree;
        EXPECT_EQ(id.header, c.layout) << c.tree;
        EXPECT_EQ(err, "") << c.tree;
    }
}

// A machine whose device tree holds only a root compatible list.
std::string tree_with_compatible(const std::string &compatible)
{
    const std::string root = scratch_dir();
    std::string dir = root;
    for (const char *part : {"/proc", "/proc/device-tree"}) {
        dir = root + part;
        mkdir(dir.c_str(), 0755);
    }
    const int fd = open((dir + "/compatible").c_str(), O_WRONLY | O_CREAT, 0644);
    const bool written =
        write(fd, compatible.data(), compatible.size()) == static_cast<ssize_t>(compatible.size());
    close(fd);
    return written ? root : "";
}

// The SoC is named by any string of the list, not only the last: a
// stepping's own string (the Pi 5's D0) or a board string of the BCM2712
// family finds the BCM2712 where the SoC string is new.
TEST(BoardIdentify, NamesTheSocFromAnyStringOfTheList)
{
    using namespace std::string_literals;
    const struct {
        std::string compatible;
        const char *soc; // nullptr: refused
    } cases[] = {
        {"raspberrypi,5-model-b\0brcm,bcm2712d0\0brcm,bcm2712\0"s, "BCM2712"},
        {"raspberrypi,5-model-b\0brcm,bcm2712\0brcm,bcm2712d0\0"s, "BCM2712"},
        {"acme,board\0brcm,bcm2712d0\0"s, "BCM2712"},
        {"raspberrypi,500\0brcm,bcm2712x\0"s, "BCM2712"},
        {"raspberrypi,5-compute-module\0acme,soc\0"s, "BCM2712"},
        {"raspberrypi,4-model-b\0brcm,bcm2711\0"s, "BCM2711"},
        // Unknown SoCs and near misses are refused as before.
        {"raspberrypi,6-model-b\0brcm,bcm2713\0"s, nullptr},
        {"acme,board\0brcm,bcm2712-gpio\0"s, nullptr},
        {"acme,board\0brcm,bcm2712d\0"s, nullptr},
        {"acme,board\0brcm,bcm2712d00\0"s, nullptr},
        {"raspberrypi,5-model\0acme,soc\0"s, nullptr},
    };
    for (const auto &c : cases) {
        const std::string root = tree_with_compatible(c.compatible);
        ASSERT_NE(root, "");
        board::identity id;
        testing::internal::CaptureStderr();
        const bool known = board::identify(root.c_str(), &id);
        const std::string err = testing::internal::GetCapturedStderr();
        const char *shown = c.compatible.c_str();
        EXPECT_EQ(known, c.soc != nullptr) << shown << ": " << err;
        if (known && c.soc != nullptr) {
            EXPECT_STREQ(id.found->name, c.soc) << shown;
        }
        if (c.soc == nullptr) {
            EXPECT_NE(err.find("no Raspberry Pi GPIO here: the device tree names board"),
                      std::string::npos)
                << shown << ": " << err;
        }
    }
}

TEST(BoardIdentify, RefusesEverythingElseWithOneLine)
{
    const struct {
        const char *tree;
        const char *message; // what the line must say
    } cases[] = {
        {"not-a-pi",
         "the device tree names board 'pine64,rockpro64-v2.1' with SoC 'rockchip,rk3399' "},
        {"", "no device tree at "},
        {"no-compatible", "/compatible': No such file or directory "},
        {"compatible-empty", "/compatible' is not a list of strings "},
        {"compatible-unterminated", "/compatible' is not a list of strings "},
        {"compatible-cut-short", "with SoC 'brcm,bcm27' "},
        {"compatible-huge", "/compatible': File too large "},
        // Text from the firmware reaches the terminal without its escapes.
        {"compatible-escapes", "board 'acme,?]0;owned?board' with SoC 'acme,soc' "},
    };
    const std::string prefix =
        std::string(program_invocation_short_name) + ": no Raspberry Pi GPIO here: ";
    const char why[] = "(this build drives Raspberry Pi GPIO only; elsewhere use pinpulse-sim)\n";
    for (const auto &c : cases) {
        const std::string root = made_up_board(c.tree, no_devices);
        board::identity id;
        testing::internal::CaptureStderr();
        const bool known = board::identify(root.c_str(), &id);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(known) << c.tree;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << c.tree << ": " << err;
        EXPECT_EQ(err.rfind(prefix, 0), 0u) << c.tree << ": " << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.tree << ": " << err;
        EXPECT_NE(err.find(why), std::string::npos) << c.tree << ": " << err;
    }
}

int identify_only(const std::string &root)
{
    board::identity id;
    return board::identify(root.c_str(), &id) ? 0 : 1;
}

// A tree that is there but cannot be read says nothing about the machine:
// the line names the file and the system's reason, never "no Raspberry Pi
// GPIO here", and a revision that cannot be read is not taken as none (that
// could choose the wrong header layout, and so the wrong GPIO).
TEST(BoardIdentify, ReportsATreeItCannotReadAsSuch)
{
    const std::string pi4("raspberrypi,4-model-b\0brcm,bcm2711\0", 35);
    const struct {
        const char *bug;
        std::string tree;
        run_as as;
        bool tree_private;   // only its owner may look inside the tree
        const char *message; // after "<program>: <tree>"
    } cases[] = {
        {"EMFILE taken for no Raspberry Pi", "4-model-b", run_as::no_free_descriptor, false,
         "/compatible': Too many open files"},
        {"EACCES on compatible taken for no Raspberry Pi", made_up_tree({{"compatible", pi4}}),
         run_as::refused, false, "/compatible': Permission denied"},
        {"a node for compatible taken for no Raspberry Pi", made_up_tree({{"compatible/x", ""}}),
         run_as::self, false, "/compatible': Is a directory"},
        {"an unreadable revision taken for none",
         made_up_tree({{"compatible", pi4}, {"system/linux,revision/x", ""}}), run_as::self, false,
         "/system/linux,revision': Is a directory"},
        {"a tree that may not be looked at taken for no tree", made_up_tree({{"compatible", pi4}}),
         run_as::refused, true, "': Permission denied"},
    };
    std::string not_run;
    for (const auto &c : cases) {
        const std::string root = made_up_board(c.tree, no_devices);
        const std::string tree = root + "/proc/device-tree";
        // The child must be stopped by the one file or directory meant.
        for (const std::string &dir : {root, root + "/proc"})
            chmod(dir.c_str(), 0755);
        if (c.tree[0] == '/')
            chmod(c.tree.c_str(), 0755);
        if (c.as == run_as::refused && c.tree_private)
            chmod((root + "/proc").c_str(), 0);
        else if (c.as == run_as::refused)
            chmod((c.tree + "/compatible").c_str(), 0);
        const child_run r = in_child(c.as, identify_only, root);
        chmod((root + "/proc").c_str(), 0755); // for the scratch directory's removal
        if (r.skipped) {
            not_run += std::string(c.bug) + " (" + r.err + "); ";
            continue;
        }
        EXPECT_EQ(r.status, 1) << c.bug;
        const std::string prefix = std::string(program_invocation_short_name) + ": cannot read ";
        EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << c.bug << ": " << r.err;
        EXPECT_NE(r.err.find(tree + c.message + "\n"), std::string::npos) << c.bug << ": " << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.bug << ": " << r.err;
    }
    if (!not_run.empty())
        GTEST_SKIP() << "rows not run: " << not_run;
}

// The fault: a revision code that is there but is no 32-bit cell (cut
// short, too long) or no regular file (a FIFO, a device) is taken for none,
// so the board string decides; Raspberry Pi's trees call both Model B
// revisions raspberrypi,model-b, and a revision 2 is then driven as a
// revision 1 (wiringPi 2 on GPIO 21, not 27). One line, as for a node there.
TEST(BoardIdentify, RefusesARevisionThatIsNoCell)
{
    const std::string model_b("raspberrypi,model-b\0brcm,bcm2835\0", 33);
    const auto revision_as = [&](const char *kind) {
        const std::string tree =
            made_up_tree({{"compatible", model_b}, {"system/linux,revision", ""}});
        const std::string revision = tree + "/system/linux,revision";
        const bool made = unlink(revision.c_str()) == 0 &&
                          (strcmp(kind, "FIFO") == 0 ? mkfifo(revision.c_str(), 0644)
                                                     : symlink("/dev/null", revision.c_str())) == 0;
        return made ? tree : std::string("could not make ") + kind;
    };
    const struct {
        const char *what;
        std::string tree;
        const char *reason;
    } cases[] = {
        {"cut short", "revision-truncated", "is not one 32-bit cell"},
        {"too long",
         made_up_tree({{"compatible", model_b}, {"system/linux,revision", cells({0, 0xe})}}),
         "is not one 32-bit cell"},
        {"a FIFO", revision_as("FIFO"), "is not a regular file"},
        {"a character device", revision_as("device"), "is not a regular file"},
    };
    for (const auto &c : cases) {
        const std::string root = made_up_board(c.tree, no_devices);
        const child_run r = in_child(run_as::self, identify_only, root);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, line_of(std::string("cannot tell the board's revision: "
                                             "'<root>/proc/device-tree/system/linux,revision' ") +
                                     c.reason,
                                 root))
            << c.what;
    }
}

// The boards' pinouts, position by position: the GPIO at each pin of the
// header (0 for power and ground), as Raspberry Pi's documentation draws
// them. J8 is the 40-pin header; its first 26 positions are those of the
// revision 2 boards' P1. P5 is the revision 2 boards' second header.
constexpr int power = -2; // no GPIO at this position
// clang-format off
const int j8[41] = {power, // positions count from 1
    power, power,   2, power,   3, power,   4,  14, power,  15,
       17,    18,  27, power,  22,    23, power, 24,    10, power,
        9,    25,  11,     8, power,     7,
    // 27..40: the B+ and later
        0,     1,   5, power,   6,    12,  13, power,  19,    16,
       26,    20, power,   21};
const int p1_rev1[27] = {power,
    power, power,   0, power,   1, power,   4,  14, power,  15,
       17,    18,  21, power,  22,    23, power, 24,    10, power,
        9,    25,  11,     8, power,     7};
const int p5[9] = {power, power, power, 28, 29, 30, 31, power, power};
// clang-format on

// wiringPi's documented numbering: the header position of each wiringPi
// number 0..31 (its pins table and gpio readall), P5's for 17..20.
struct position {
    bool on_p5;
    int pin;
};
// clang-format off
const position wiringpi[32] = {
    {false, 11}, {false, 12}, {false, 13}, {false, 15}, {false, 16}, {false, 18}, {false, 22},
    {false,  7}, {false,  3}, {false,  5}, {false, 24}, {false, 26}, {false, 19}, {false, 21},
    {false, 23}, {false,  8}, {false, 10},
    {true,   3}, {true,   4}, {true,   5}, {true,   6},
    {false, 29}, {false, 31}, {false, 33}, {false, 35}, {false, 37}, {false, 32}, {false, 36},
    {false, 38}, {false, 40}, {false, 27}, {false, 28},
};
// clang-format on

// Catches a pin table with a GPIO in the wrong column, a 26-pin board that
// drives a position it lacks, or P5's GPIO 28..31 on a board without them.
TEST(PinMap, FollowsWiringPiNumberingOnEachHeader)
{
    const struct {
        header layout;
        const int *p1; // the GPIO at each position of the main header
        int positions; // how many it has
        bool has_p5;   // GPIO 28..31 as wiringPi 17..20
    } boards[] = {
        {header::forty_pin, j8, 40, false},
        {header::rev2, j8, 26, true},
        {header::rev1, p1_rev1, 26, false},
        // CM4S: 40-pin numbering; its connector carries GPIO 28..31 too.
        {header::sodimm_by_wiringpi, j8, 40, true},
    };
    for (const auto &b : boards) {
        for (int number = 0; number < 32; ++number) {
            const position at = wiringpi[number];
            int gpio = -1;
            if (at.on_p5 && b.has_p5)
                gpio = p5[at.pin];
            else if (!at.on_p5 && at.pin <= b.positions)
                gpio = b.p1[at.pin];
            ASSERT_NE(gpio, power) << "wiringPi " << number;
            EXPECT_EQ(pin_map::gpio_of_wiringpi_pin(number, b.layout), gpio)
                << "layout " << static_cast<int>(b.layout) << " wiringPi " << number;
        }
        for (int pin : {INT_MIN, -1, 32, 53, 64, INT_MAX})
            EXPECT_EQ(pin_map::gpio_of_wiringpi_pin(pin, b.layout), -1) << "wiringPi " << pin;
    }
}

// On the CM1, CM3 and CM3+ a pin number is a GPIO number. The kernel's
// trees for them (bcm2835-rpi-cm1-io1, bcm2837-rpi-cm3-io3, Raspberry Pi's
// bcm2708-rpi-cm, bcm2710-rpi-cm3) name the lines GPIO0..GPIO45 that reach
// the connector, and the rest after their use on the module; driving one of
// those would take the eMMC (the root file system) away.
TEST(PinMap, ComputeModulesTakeGpioNumbersAndIgnoreTheirInternalLines)
{
    const char *const internal[] = {
        "HDMI_HPD_N or SMPS_SCL",
        "EMMC_EN_N or SMPS_SDA",
        "SD_CLK_R",
        "SD_CMD_R",
        "SD_DATA0_R",
        "SD_DATA1_R",
        "SD_DATA2_R",
        "SD_DATA3_R",
    };
    for (int gpio = 0; gpio <= 45; ++gpio)
        EXPECT_EQ(pin_map::gpio_of_wiringpi_pin(gpio, header::sodimm_by_gpio), gpio)
            << "GPIO" << gpio;
    for (int line = 0; line < 8; ++line)
        EXPECT_EQ(pin_map::gpio_of_wiringpi_pin(46 + line, header::sodimm_by_gpio), -1)
            << "GPIO" << 46 + line << " (" << internal[line] << ")";
    for (int pin : {INT_MIN, -1, 54, 63, 64, INT_MAX})
        EXPECT_EQ(pin_map::gpio_of_wiringpi_pin(pin, header::sodimm_by_gpio), -1) << pin;
}

TEST(PinMap, LayoutComesFromBoardStringAndRevision)
{
    using namespace std::string_literals;
    const std::string model_b = "raspberrypi,model-b\0brcm,bcm2835\0"s;
    const std::string model_b_rev2 = "raspberrypi,model-b-rev2\0brcm,bcm2835\0"s;
    const struct {
        std::string compatible;
        bool has_revision;
        uint32_t revision;
        header layout;
    } cases[] = {
        // A revision code decides: 0002 and 0003 are the revision 1.
        {model_b, true, 0x0002, header::rev1},
        {model_b, true, 0x0003, header::rev1},
        // The warranty bit of an over-volted board changes nothing.
        {model_b, true, 0x1000003, header::rev1},
        {model_b, true, 0x000e, header::rev2},
        {model_b_rev2, true, 0x000e, header::rev2},
        {model_b_rev2, true, 0x0002, header::rev1},
        {"raspberrypi,model-b-i2c0\0brcm,bcm2835\0"s, true, 0x000f, header::rev2},
        // Without one, mainline's meaning of the board string.
        {model_b, false, 0, header::rev1},
        {"raspberrypi,model-b-i2c0\0brcm,bcm2835\0"s, false, 0, header::rev1},
        {model_b_rev2, false, 0, header::rev2},
        {"raspberrypi,model-a\0brcm,bcm2835\0"s, true, 0x0008, header::rev2},
        {"raspberrypi,model-a\0brcm,bcm2835\0"s, false, 0, header::rev2},
        {"raspberrypi,model-a-plus\0brcm,bcm2835\0"s, true, 0x0012, header::forty_pin},
        {"raspberrypi,model-b-plus\0brcm,bcm2835\0"s, true, 0x0010, header::forty_pin},
        {"raspberrypi,compute-module\0brcm,bcm2835\0"s, true, 0x0011, header::sodimm_by_gpio},
        {"raspberrypi,3-compute-module-lite\0brcm,bcm2837\0"s, false, 0, header::sodimm_by_gpio},
        {"raspberrypi,4-compute-module\0brcm,bcm2711\0"s, true, 0xa03140, header::forty_pin},
        // The most specific string decides.
        {"raspberrypi,model-b-plus\0raspberrypi,model-b\0brcm,bcm2835\0"s, false, 0,
         header::forty_pin},
        // A new-style code whose low bits happen to read 0002 is no Model B.
        {"raspberrypi,4-model-b\0brcm,bcm2711\0"s, true, 0x800002, header::forty_pin},
        {"raspberrypi,5-model-b\0brcm,bcm2712\0"s, true, 0xd04170, header::forty_pin},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pin_map::header_of(c.compatible.data(), c.compatible.size(),
                                     c.has_revision ? &c.revision : nullptr),
                  c.layout)
            << c.compatible.c_str() << " revision " << std::hex << c.revision;
}

TEST(DeviceTree, StringListsMustBeWholeStrings)
{
    const struct {
        std::string list;
        bool valid;
        const char *last;
    } cases[] = {
        {std::string("a\0b\0", 4), true, "b"},     {std::string("only\0", 5), true, "only"},
        {std::string("a\0b", 3), false, nullptr},  {std::string(), false, nullptr},
        {std::string("\0", 1), false, nullptr},    {std::string("a\0\0b\0", 5), false, nullptr},
        {std::string("\0a\0", 3), false, nullptr},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(dt::is_string_list(c.list.data(), c.list.size()), c.valid) << c.list.size();
        if (c.valid) {
            EXPECT_STREQ(dt::last_string(c.list.data(), c.list.size()), c.last);
        }
    }
}

TEST(DeviceTree, PropertiesThatFitExactlyAreReadAndLongerOnesRefused)
{
    const std::string tree = scratch_dir();
    const std::string text(16, 'x');
    for (const char *name : {"sixteen", "seventeen"}) {
        const int fd = open((tree + "/" + name).c_str(), O_WRONLY | O_CREAT, 0644);
        const size_t size = std::string(name) == "sixteen" ? 16 : 17;
        ASSERT_EQ(write(fd, (text + "x").data(), size), static_cast<ssize_t>(size));
        close(fd);
    }
    mkdir((tree + "/a-node").c_str(), 0755);
    uint8_t data[16];
    EXPECT_EQ(dt::read_property(tree.c_str(), "sixteen", data, sizeof data), 16);
    errno = 0;
    EXPECT_EQ(dt::read_property(tree.c_str(), "seventeen", data, sizeof data), -1);
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(dt::read_property(tree.c_str(), "missing", data, sizeof data), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(dt::read_property(tree.c_str(), "a-node", data, sizeof data), -1);
    uint32_t cell = 0;
    EXPECT_FALSE(dt::read_cell(tree.c_str(), "sixteen", &cell));
}

// A bus address of a node's children through its ranges, as the kernel's
// of_translate_address walks one level: the first entry that holds the
// address decides, whatever the entry's size beyond it, and nothing summed
// may wrap.
TEST(DeviceTree, TranslatesRangesAsTheKernelDoes)
{
    using dt::translation;
    struct cell_counts {
        uint32_t child, parent, size;
    };
    const cell_counts one{1, 1, 1}, two_parent{1, 2, 1};
    const uint64_t gpio = 0x7e200000, page = 4096;
    const struct {
        const char *name;
        cell_counts counts;
        translation result;
        std::vector<uint32_t> ranges; // child, parent, size; ...
        uint64_t address;
    } cases[] = {
        // The boards' own trees: BCM2837, BCM2835, BCM2711 (two-cell parent
        // addresses, peripherals not first).
        {"pi3",
         one,
         translation::found,
         {0x7e000000, 0x3f000000, 0x01000000, 0x40000000, 0x40000000, 0x00001000},
         0x3f200000},
        {"pi1", one, translation::found, {0x7e000000, 0x20000000, 0x02000000}, 0x20200000},
        {"pi4",
         two_parent,
         translation::found,
         {0x7c000000, 0, 0xfc000000, 0x02000000, 0x7e000000, 0, 0xfe000000, 0x01800000},
         0xfe200000},
        {"starts below and covers",
         one,
         translation::found,
         {0x7d000000, 0x3e000000, 0x02000000},
         0x3f200000},
        // The bugs: overlapping entries, where the first that holds the
        // address is the kernel's (not one that holds the whole bus), and an
        // entry for the GPIO block alone, which holds its address.
        {"overlapping, the narrow one first",
         one,
         translation::found,
         {0x7e200000, 0x3f200000, 0x00001000, 0x7e000000, 0x20000000, 0x01000000},
         0x3f200000},
        {"overlapping, the wide one first",
         one,
         translation::found,
         {0x7e000000, 0x20000000, 0x01000000, 0x7e200000, 0x3f200000, 0x00001000},
         0x20200000},
        {"the GPIO node's reg alone",
         one,
         translation::found,
         {0x7e200000, 0x3f200000, 0xb4},
         0x3f200000},
        {"two-cell child addresses",
         {2, 1, 1},
         translation::found,
         {0, 0x7e000000, 0x3f000000, 0x01000000},
         0x3f200000},
        {"a two-cell size that spans everything",
         {1, 1, 2},
         translation::found,
         {0, 0, 0xffffffff, 0xffffffff},
         gpio},
        // An empty ranges maps one to one.
        {"empty", one, translation::found, {}, gpio},
        // Nothing holds it.
        {"another bus", one, translation::not_mapped, {0x10000000, 0x10000000, 0x01000000}, 0},
        {"ends just below it",
         one,
         translation::not_mapped,
         {0x7e000000, 0x3f000000, 0x00200000},
         0},
        {"starts just above it", one, translation::not_mapped, {0x7e200001, 0x3f200000, 0x1000}, 0},
        {"a high child cell",
         {2, 1, 1},
         translation::not_mapped,
         {1, 0x7e000000, 0x3f000000, 0x01000000},
         0},
        // The bus at 0xffffffff_ffe00000: the block's address wraps to 0, and
        // /dev/mem would be mapped at its start.
        {"wraps to 0",
         two_parent,
         translation::wraps,
         {0x7e000000, 0xffffffff, 0xffe00000, 0x01800000},
         0},
        {"wraps from below",
         two_parent,
         translation::wraps,
         {0x7d000000, 0xffffffff, 0xff800000, 0x02000000},
         0},
        // Only the block must have addresses, as the kernel asks nothing of
        // the rest of the entry.
        {"the entry runs past 2^64, the block does not",
         two_parent,
         translation::found,
         {0x7e000000, 0xffffffff, 0xf0000000, 0x20000000},
         0xfffffffff0200000},
        {"the block ends at 2^64",
         two_parent,
         translation::found,
         {0x7e200000, 0xffffffff, 0xfffff000, 0x1000},
         0xfffffffffffff000},
        // A one-cell parent has 32-bit addresses: the kernel would cut
        // 0x1_00000000 to 0.
        {"the block ends at 2^32",
         one,
         translation::found,
         {0x7e200000, 0xfffff000, 0x1000},
         0xfffff000},
        {"the block runs past 2^32", one, translation::wraps, {0x7e200000, 0xfffff001, 0x1000}, 0},
        {"the block starts at 2^32",
         one,
         translation::wraps,
         {0x7e000000, 0xffe00000, 0x01000000},
         0},
    };
    for (const auto &c : cases) {
        const std::string ranges = cells(c.ranges);
        uint64_t address = 0;
        EXPECT_EQ(dt::translate(reinterpret_cast<const uint8_t *>(ranges.data()), ranges.size(),
                                c.counts.child, c.counts.parent, c.counts.size, gpio, page,
                                &address),
                  c.result)
            << c.name;
        if (c.result == translation::found) {
            EXPECT_EQ(address, c.address) << c.name;
        }
    }
    // An entry cut short is no entry; it is not an empty ranges either.
    const std::string pi1 = cells({0x7e000000, 0x20000000, 0x02000000});
    uint64_t address = 0;
    EXPECT_EQ(dt::translate(reinterpret_cast<const uint8_t *>(pi1.data()), pi1.size() - 1, 1, 1, 1,
                            gpio, page, &address),
              translation::not_mapped);
}

// The cell counts the kernel takes for a node's children: its own, else
// its parent's and so on up, else 1; one that is there but is no cell is
// an error, never a default.
TEST(DeviceTree, CellCountsComeFromTheNodeOrItsAncestors)
{
    const struct {
        const char *name;
        std::map<std::string, std::string> files;
        const char *node;
        uint32_t count;
        int error;        // 0: read
        const char *from; // the property it failed on
    } cases[] = {
        {"its own",
         {{"#address-cells", cells({2})}, {"a/b/#address-cells", cells({1})}},
         "a/b",
         1,
         0,
         nullptr},
        {"its parent's",
         {{"#address-cells", cells({1})}, {"a/#address-cells", cells({2})}, {"a/b/c", ""}},
         "a/b",
         2,
         0,
         nullptr},
        {"the root's", {{"#address-cells", cells({2})}, {"a/b/c", ""}}, "a/b", 2, 0, nullptr},
        {"none anywhere", {{"a/b/c", ""}}, "a/b", 1, 0, nullptr},
        {"the root itself", {{"#address-cells", cells({3})}}, "", 3, 0, nullptr},
        // Malformed ones stop the walk; the kernel's walk would step over
        // one cut short, and land on a count meant for another bus.
        {"cut short",
         {{"#address-cells", cells({1})}, {"a/#address-cells", std::string(3, '\0')}},
         "a",
         0,
         ERANGE,
         "a/#address-cells"},
        {"empty", {{"a/#address-cells", ""}}, "a", 0, ERANGE, "a/#address-cells"},
        {"two cells", {{"a/#address-cells", cells({0, 1})}}, "a", 0, ERANGE, "a/#address-cells"},
        {"a node", {{"a/#address-cells/x", ""}}, "a", 0, EISDIR, "a/#address-cells"},
    };
    for (const auto &c : cases) {
        const std::string tree = made_up_tree(c.files);
        uint32_t count = 0;
        char name[dt::path_size] = {};
        errno = 0;
        EXPECT_EQ(dt::cell_count(tree.c_str(), c.node, "#address-cells", &count, name),
                  c.error == 0)
            << c.name;
        if (c.error == 0) {
            EXPECT_EQ(count, c.count) << c.name;
        } else {
            EXPECT_STREQ(name, c.from) << c.name;
            EXPECT_EQ(errno, c.error) << c.name;
        }
    }
}

// A FIFO or a device in a property's place is no cell either, and stops the
// walk as one cut short does.
TEST(DeviceTree, FifosAndDevicesAreNoCells)
{
    const std::string tree = made_up_tree({{"a/x", ""}});
    ASSERT_EQ(mkfifo((tree + "/a/#size-cells").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (tree + "/#size-cells").c_str()), 0);
    for (const char *node : {"a", ""}) {
        uint32_t count = 0;
        char name[dt::path_size];
        errno = 0;
        EXPECT_FALSE(dt::cell_count(tree.c_str(), node, "#size-cells", &count, name)) << node;
        EXPECT_EQ(errno, EINVAL) << node;
    }
}

TEST(DeviceTree, FindsTheSocNodeUnderEitherName)
{
    const struct {
        std::vector<std::string> dirs;
        const char *found; // nullptr: none
    } cases[] = {
        {{"soc"}, "soc"},
        {{"soc@107c000000"}, "soc@107c000000"},
        {{"soc@7e000000", "soc"}, "soc"},
        {{"soc@fe000000", "soc@7e000000"}, "soc@7e000000"},
        {{"socket", "soc-bus", "chosen"}, nullptr},
    };
    for (const auto &c : cases) {
        const std::string tree = scratch_dir();
        for (const std::string &d : c.dirs)
            mkdir(std::string(tree).append("/").append(d).c_str(), 0755);
        char node[64] = {};
        const bool found = dt::find_soc_node(tree.c_str(), node, sizeof node);
        EXPECT_EQ(found, c.found != nullptr) << c.dirs[0];
        if (c.found != nullptr) {
            EXPECT_STREQ(node, c.found);
        }
    }
    // A file named soc is no node.
    const std::string tree = scratch_dir();
    close(open((tree + "/soc").c_str(), O_WRONLY | O_CREAT, 0644));
    char node[64];
    EXPECT_FALSE(dt::find_soc_node(tree.c_str(), node, sizeof node));
}

} // namespace
