// The boards by name and revision code (models.h), for the simulator that
// stands in for one: each device tree fixture's board string and revision
// code must give the layout the board library takes from that tree, and
// each wiringPi number must come out where the board's pinout has its GPIO.
#include "made_up_board.h"

#include "models.h"
#include "run_tool.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdint.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

namespace {

using pin_map::header;
using pin_map::outlet;

// The board string (after "raspberrypi,") and revision code of a fixture,
// the code "" where its tree has none.
struct fixture_board {
    std::string board;
    std::string code;
};

fixture_board board_of_fixture(const std::string &tree)
{
    const std::string fixture = std::string(PINPULSE_DEVICE_TREES) + "/" + tree;
    const std::string compatible = read_file(fixture + "/compatible");
    const std::string vendor = "raspberrypi,";
    fixture_board b;
    if (compatible.rfind(vendor, 0) == 0)
        b.board = compatible.substr(vendor.size(), compatible.find('\0') - vendor.size());
    const std::string cell = read_file(fixture + "/system/linux,revision");
    if (cell.size() == 4) {
        uint32_t revision = 0;
        for (const char byte : cell)
            revision = revision << 8 | static_cast<uint8_t>(byte);
        char code[16];
        snprintf(code, sizeof code, "%x", revision);
        b.code = code;
    }
    return b;
}

// Whether the board library takes a fixture's tree for a Raspberry Pi, and
// the layout it takes from it.
bool layout_of_tree(const std::string &tree, header *layout)
{
    const std::string root = made_up_board(tree, no_devices);
    board::identity id;
    testing::internal::CaptureStderr();
    const bool known = board::identify(root.c_str(), &id);
    testing::internal::GetCapturedStderr();
    *layout = id.header;
    return known;
}

std::vector<std::string> fixtures()
{
    std::vector<std::string> names;
    DIR *d = opendir(PINPULSE_DEVICE_TREES);
    if (d == nullptr)
        return names;
    while (const dirent *entry = readdir(d))
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    closedir(d);
    return names;
}

// The board a fixture's board string names, and the one its revision code
// names where it has one, must be its own, with the layout of its tree.
void expect_named_as_its_tree(const std::string &tree, header layout)
{
    const fixture_board b = board_of_fixture(tree);
    ASSERT_FALSE(b.board.empty()) << tree;
    pin_map::named_board by_name;
    ASSERT_TRUE(pin_map::find_board(b.board.c_str(), &by_name)) << tree;
    EXPECT_EQ(by_name.found->board, b.board) << tree;
    // A name alone is the board as a tree without a code has it.
    if (b.code.empty()) {
        EXPECT_EQ(by_name.layout, layout) << tree;
        return;
    }
    pin_map::named_board by_code;
    ASSERT_TRUE(pin_map::find_board(b.code.c_str(), &by_code)) << tree << " " << b.code;
    EXPECT_EQ(by_code.found->board, b.board) << tree << " " << b.code;
    EXPECT_EQ(by_code.layout, layout) << tree << " " << b.code;
}

// The fault: a row of the boards' table, or of the old revision codes,
// names another board than the code does, or one whose layout is not the
// one its tree gives: the simulator then numbers pins as no such board.
// Every fixture the board library takes for a Raspberry Pi, so a new
// board's fixture is a new case here.
TEST(Models, NameAndCodeGiveTheLayoutOfTheirTree)
{
    size_t boards = 0;
    for (const std::string &tree : fixtures()) {
        header layout{};
        if (!layout_of_tree(tree, &layout))
            continue; // a fixture of a tree the library refuses
        ++boards;
        expect_named_as_its_tree(tree, layout);
    }
    EXPECT_GT(boards, 0u) << "no fixture in " << PINPULSE_DEVICE_TREES;
}

// The fault: a header position typed wrong, so the simulator sends a user
// to the wrong pin. Each position's GPIO is typed here from the boards'
// pinouts, not from the wiringPi table: the main header of the 40-pin
// boards and of the Model B revision 1 (positions 3, 5 and 13 differ),
// and P5 of the revision 2.
TEST(Models, EachNumberComesOutWhereThePinoutHasItsGpio)
{
    const std::map<int, int> forty_pin = {
        {3, 2},   {5, 3},   {7, 4},   {8, 14},  {10, 15}, {11, 17}, {12, 18},
        {13, 27}, {15, 22}, {16, 23}, {18, 24}, {19, 10}, {21, 9},  {22, 25},
        {23, 11}, {24, 8},  {26, 7},  {27, 0},  {28, 1},  {29, 5},  {31, 6},
        {32, 12}, {33, 13}, {35, 19}, {36, 16}, {37, 26}, {38, 20}, {40, 21}};
    // The 26-pin header is the 40-pin one's first 26 positions...
    std::map<int, int> twenty_six_pin;
    for (const auto &position : forty_pin)
        if (position.first <= 26)
            twenty_six_pin[position.first] = position.second;
    // ...but for three on the revision 1.
    std::map<int, int> rev1 = twenty_six_pin;
    rev1[3] = 0;
    rev1[5] = 1;
    rev1[13] = 21;
    const std::map<int, int> p5 = {{3, 28}, {4, 29}, {5, 30}, {6, 31}};
    const struct {
        header layout;
        const std::map<int, int> &main;
        size_t pins; // how many wiringPi numbers have a pin
    } layouts[] = {
        {header::forty_pin, forty_pin, 28},
        {header::rev2, twenty_six_pin, 21},
        {header::rev1, rev1, 17},
    };
    for (const auto &l : layouts) {
        size_t pins = 0;
        for (int pin = -1; pin <= 64; ++pin) {
            const pin_map::place at = pin_map::place_of_wiringpi_pin(pin, l.layout);
            if (at.where == outlet::none) {
                EXPECT_EQ(at.gpio, -1) << pin;
                continue;
            }
            ++pins;
            const std::map<int, int> &pinout = at.where == outlet::p5 ? p5 : l.main;
            ASSERT_EQ(pinout.count(at.position), 1u)
                << "wiringPi " << pin << ": position " << at.position;
            EXPECT_EQ(at.gpio, pinout.at(at.position))
                << "wiringPi " << pin << ": position " << at.position;
        }
        EXPECT_EQ(pins, l.pins);
    }
}

} // namespace
