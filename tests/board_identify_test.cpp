// Which machine the board library takes itself to be on, from device tree
// fixtures (tests/device-trees) given as a made-up machine's root: each
// Raspberry Pi SoC, a machine that is none, no device tree, and properties
// that are missing, cut short, unterminated or huge. Also the pin map of
// each header layout, and the device tree reader at its edges.
#include "made_up_board.h"

#include "device_tree.h"
#include "pin_map.h"
#include "run_tool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

using pin_map::header;

// Checks how a device tree is turned into a board identity, a header layout and GPIO numbers. The
// first two tests go through board::identify with a fixture placed under a made-up root, and
// compare both the result and what reaches standard error. The others call the layers below
// directly: the pin_map functions with numbers and in-memory property bytes, the dt functions with
// byte strings or small directories built on the spot. Most tests are a table and one loop over
// it, so a new case is usually one more row, and the failure message names the row.
TEST(BoardIdentify, NamesEachRaspberryPiSoc)
{
    // Here at is the place below the root where the tree is put, so the rows cover both paths a
    // kernel offers it under. The BCM2835 rows end in three different layouts, which shows that
    // the SoC name alone cannot decide the header.
    const struct {
        const char *tree;
        const char *at;
        const char *soc;
        header layout;
    } cases[] = {
        {"model-b-rev1", "proc/device-tree", "BCM2835", header::rev1},
        {"model-b-rev2", "proc/device-tree", "BCM2835", header::p5},
        {"zero-w", "proc/device-tree", "BCM2835", header::forty_pin},
        {"2-model-b", "proc/device-tree", "BCM2836", header::forty_pin},
        {"3-model-b", "proc/device-tree", "BCM2837", header::forty_pin},
        {"4-model-b", "proc/device-tree", "BCM2711", header::forty_pin},
        {"400", "sys/firmware/devicetree/base", "BCM2711", header::forty_pin},
        {"5-model-b", "proc/device-tree", "BCM2712", header::forty_pin},
        {"5-compute-module", "sys/firmware/devicetree/base", "BCM2712", header::forty_pin},
        // A truncated revision is no revision: the board string decides.
        {"revision-truncated", "proc/device-tree", "BCM2835", header::p5},
    };
    for (const auto &c : cases) {
        const std::string root = made_up_board(c.tree, no_devices, c.at);
        board::identity id;
        // The capture must end before the first assertion: ASSERT_TRUE returns from the test at
        // once, and gtest aborts if a capture starts while another is still active.
        testing::internal::CaptureStderr();
        const bool known = board::identify(root.c_str(), &id);
        const std::string err = testing::internal::GetCapturedStderr();
        // This has to stop the test, not merely record a failure, because the next line
        // dereferences id.found, which is only meaningful after a successful identify.
        ASSERT_TRUE(known) << c.tree << ": " << err;
        EXPECT_STREQ(id.found->name, c.soc) << c.tree;
        EXPECT_EQ(id.header, c.layout) << c.tree;
        // Success must be silent: a warning on standard error fails the row even when the identity
        // is right.
        EXPECT_EQ(err, "") << c.tree;
    }
}

// A refusal is checked as a whole line: the program's name and a fixed opening, the reason for
// this tree, then the fixed hint, with a single newline at the end.
TEST(BoardIdentify, RefusesEverythingElseWithOneLine)
{
    // Each message is a fragment looked for inside the line. Where it ends in a space, that space
    // is the one before the hint's bracket, so nothing may be added to the reason: "File too large
    // " would not match "File too large: 70000".
    const struct {
        const char *tree;
        const char *message; // what the line must say
    } cases[] = {
        {"not-a-pi",
         "the device tree names board 'pine64,rockpro64-v2.1' with SoC 'rockchip,rk3399' "},
        {"", "no device tree at "},
        {"no-compatible", "/compatible: No such file or directory "},
        {"compatible-empty", "/compatible is not a list of strings "},
        {"compatible-unterminated", "/compatible is not a list of strings "},
        {"compatible-cut-short", "with SoC 'brcm,bcm27' "},
        {"compatible-huge", "/compatible: File too large "},
        // Text from the firmware reaches the terminal without its escapes.
        {"compatible-escapes", "board 'acme,?]0;owned?board' with SoC 'acme,soc' "},
    };
    // glibc sets program_invocation_short_name to the name the process was started under, without
    // directories, so the test still holds if its binary is renamed.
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
        // The first newline must also be the last character, so there is exactly one line. Empty
        // output would pass here, since find gives npos and 0 - 1 wraps to the same value, but it
        // fails the prefix check that follows.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << c.tree << ": " << err;
        // With a start position of 0, rfind can only match at the very beginning, which makes this
        // a "starts with" test that does not search the rest.
        EXPECT_EQ(err.rfind(prefix, 0), 0u) << c.tree << ": " << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.tree << ": " << err;
        // The hint carries its own newline, and the line has only one, so finding it here also
        // proves that it comes last.
        EXPECT_NE(err.find(why), std::string::npos) << c.tree << ": " << err;
    }
}

// wiringPi numbers by header position, as the boards' pinouts give them;
// -1 where a layout has no such pin.
TEST(PinMap, FollowsWiringPiNumberingOnEachHeader)
{
    // The index is the wiringPi pin and the entry its GPIO. Index 8, for example, is GPIO 2 here
    // and on p5 but GPIO 0 on rev1, and index 2 is GPIO 27 on these two but 21 on rev1.
    const int forty_pin[32] = {17, 18, 27, 22, 23, 24, 25, 4,  2,  3,  8,  7,  10, 9,  11, 14,
                               15, -1, -1, -1, -1, 5,  6,  13, 19, 26, 12, 16, 20, 21, 0,  1};
    // The 26-pin boards have no header positions 27..40 (wiringPi 21..31).
    const int p5[32] = {17, 18, 27, 22, 23, 24, 25, 4,  2,  3,  8,  7,  10, 9,  11, 14,
                        15, 28, 29, 30, 31, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    const int rev1[32] = {17, 18, 21, 22, 23, 24, 25, 4,  0,  1,  8,  7,  10, 9,  11, 14,
                          15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    const struct {
        header layout;
        const int *gpio;
    } layouts[] = {{header::forty_pin, forty_pin}, {header::p5, p5}, {header::rev1, rev1}};
    for (const auto &l : layouts) {
        for (int pin = 0; pin < 32; ++pin)
            EXPECT_EQ(pin_map::gpio_of_wiringpi_pin(pin, l.layout), l.gpio[pin])
                << "layout " << static_cast<int>(l.layout) << " wiringPi " << pin;
        // Numbers outside 0..31 must give -1 too; the extremes catch a lookup that indexes its
        // table before checking both ends of the range.
        for (int pin : {INT_MIN, -1, 32, 53, 64, INT_MAX})
            EXPECT_EQ(pin_map::gpio_of_wiringpi_pin(pin, l.layout), -1) << "wiringPi " << pin;
    }
}

TEST(PinMap, LayoutComesFromBoardStringAndRevision)
{
    const struct {
        // The property's raw bytes, NULs included. The rows pass an explicit length because a
        // std::string made from the literal alone would stop at the first NUL: 19 + 1 + 12 + 1 =
        // 33 bytes for model-b with bcm2835.
        std::string compatible;
        bool has_revision;
        uint32_t revision;
        header layout;
    } cases[] = {
        {std::string("raspberrypi,model-b\0brcm,bcm2835\0", 33), true, 0x0002, header::rev1},
        {std::string("raspberrypi,model-b\0brcm,bcm2835\0", 33), true, 0x0003, header::rev1},
        // The warranty bit of an over-volted board changes nothing.
        {std::string("raspberrypi,model-b\0brcm,bcm2835\0", 33), true, 0x1000003, header::rev1},
        {std::string("raspberrypi,model-b-i2c0\0brcm,bcm2835\0", 38), false, 0, header::rev1},
        {std::string("raspberrypi,model-b\0brcm,bcm2835\0", 33), true, 0x000e, header::p5},
        {std::string("raspberrypi,model-b\0brcm,bcm2835\0", 33), false, 0, header::p5},
        {std::string("raspberrypi,model-b-rev2\0brcm,bcm2835\0", 38), false, 0, header::p5},
        {std::string("raspberrypi,model-a\0brcm,bcm2835\0", 33), true, 0x0008, header::p5},
        {std::string("raspberrypi,model-a-plus\0brcm,bcm2835\0", 38), true, 0x0012,
         header::forty_pin},
        {std::string("raspberrypi,model-b-plus\0brcm,bcm2835\0", 38), true, 0x0010,
         header::forty_pin},
        {std::string("raspberrypi,compute-module\0brcm,bcm2835\0", 40), true, 0x0011,
         header::forty_pin},
        // A new-style code whose low bits happen to read 0002 is no Model B.
        {std::string("raspberrypi,4-model-b\0brcm,bcm2711\0", 35), true, 0x800002,
         header::forty_pin},
        {std::string("raspberrypi,5-model-b\0brcm,bcm2712\0", 35), true, 0xd04170,
         header::forty_pin},
    };
    // A null pointer says that the tree has no revision, which differs from a revision of 0. The
    // failure message shows just the board string, as c_str() is printed up to the first NUL.
    for (const auto &c : cases)
        EXPECT_EQ(pin_map::header_of(c.compatible.data(), c.compatible.size(),
                                     c.has_revision ? &c.revision : nullptr),
                  c.layout)
            << c.compatible.c_str() << " revision " << std::hex << c.revision;
}

TEST(DeviceTree, StringListsMustBeWholeStrings)
{
    // A valid list has at least one string, no empty ones, and a NUL as its last byte. "a\0\0b\0"
    // fails for the empty string in the middle, "a\0b" for its missing end.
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
        // last_string is called only on lists that passed as valid; the invalid rows have no last
        // string to compare.
        if (c.valid) {
            EXPECT_STREQ(dt::last_string(c.list.data(), c.list.size()), c.last);
        }
    }
    // has_string never reads past the end, and matches whole strings only.
    const std::string list("brcm,bcm2711\0raspberrypi,model-b\0", 33);
    EXPECT_TRUE(dt::has_string(list.data(), list.size(), "raspberrypi,model-b"));
    EXPECT_FALSE(dt::has_string(list.data(), list.size(), "raspberrypi,model"));
    // One byte less cuts off the final NUL. That NUL is still in memory just past the given size,
    // so a search that overran would find a match and fail here.
    EXPECT_FALSE(dt::has_string(list.data(), list.size() - 1, "raspberrypi,model-b"));
}

TEST(DeviceTree, PropertiesThatFitExactlyAreReadAndLongerOnesRefused)
{
    const std::string tree = scratch_dir();
    const std::string text(16, 'x');
    for (const char *name : {"sixteen", "seventeen"}) {
        const int fd = open((tree + "/" + name).c_str(), O_WRONLY | O_CREAT, 0644);
        const size_t size = std::string(name) == "sixteen" ? 16 : 17;
        // The source is 17 bytes long and size picks how many are written. A failed open shows up
        // here as well, as write then returns -1.
        ASSERT_EQ(write(fd, (text + "x").data(), size), static_cast<ssize_t>(size));
        close(fd);
    }
    // A node is a directory, so it exists under the name asked for but has no bytes to read as a
    // property.
    mkdir((tree + "/a-node").c_str(), 0755);
    uint8_t data[16];
    EXPECT_EQ(dt::read_property(tree.c_str(), "sixteen", data, sizeof data), 16);
    // Cleared so that the EFBIG below must come from this call and not from something earlier.
    errno = 0;
    EXPECT_EQ(dt::read_property(tree.c_str(), "seventeen", data, sizeof data), -1);
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(dt::read_property(tree.c_str(), "missing", data, sizeof data), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(dt::read_property(tree.c_str(), "a-node", data, sizeof data), -1);
    uint32_t cell = 0;
    // A cell is 4 bytes, so a property of 16 is refused and not read as its first cell.
    EXPECT_FALSE(dt::read_cell(tree.c_str(), "sixteen", &cell));
}

TEST(DeviceTree, FindsTheSocNodeUnderEitherName)
{
    // The rows also fix the preference: plain soc wins over a name with an address, and
    // soc@7e000000 over soc@fe000000 even though the latter is created first. Names that merely
    // begin with "soc" do not count.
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
        // Each row needs a directory of its own, or the soc made for the first row would win in
        // the later ones.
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
    // Creates an empty regular file, so a search that goes by the name without looking at the type
    // would report it.
    close(open((tree + "/soc").c_str(), O_WRONLY | O_CREAT, 0644));
    char node[64];
    EXPECT_FALSE(dt::find_soc_node(tree.c_str(), node, sizeof node));
}

} // namespace
