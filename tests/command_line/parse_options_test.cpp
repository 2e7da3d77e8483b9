// The command line, parsed in process: argument vector in, settings, exact
// output bytes and stray arguments out.
#include "args_name.h"
#include "help_text.h"
#include "parse_in_process.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

// Runs a table of argument vectors through parse and compares everything that comes back: the five
// settings, the exact standard output, whether anything went to standard error, and the report of
// stray arguments. Each row is a parse_case, and gtest turns it into a test of its own, so one
// failing row does not hide the others. Rows state the complete expected result, including the
// settings their arguments leave alone, so an option that disturbs another one is caught.
const char *const help = help_text;

// Builds the expected settings, in the order pin, mode, value, delay, invert. Callers spell out
// 50000 where the delay is left alone, so a changed default shows up in those rows.
pin_settings with(int32_t pin, int32_t mode, bool value, int32_t delay, bool invert)
{
    pin_settings s;
    s.pin = pin;
    s.mode = mode;
    s.value = value;
    s.delay = delay;
    s.invert = invert;
    return s;
}

// Whatever pin_settings starts with, for rows whose arguments must change nothing or parse to the
// same values.
const pin_settings defaults;

// Standard output is compared byte for byte, but for standard error only its presence counts, so
// the wording of a complaint is not fixed here.
struct parse_case {
    std::vector<std::string> args;
    pin_settings settings;
    std::string out;
    bool complaint; // the parser wrote to standard error
    // Empty without stray arguments. Otherwise each one is followed by a space, so "-" and an
    // empty argument give "-", two spaces and the newline.
    std::string report;
};

// gtest finds this by argument-dependent lookup and uses it to show a failing row; it must stay in
// the namespace of parse_case. The brackets keep empty arguments visible: --delay with an empty
// value prints as [--delay][].
void PrintTo(const parse_case &c, std::ostream *os)
{
    for (const std::string &arg : c.args)
        *os << '[' << arg << ']';
}

class ParseOptions : public testing::TestWithParam<parse_case> {};

TEST_P(ParseOptions, YieldsSettingsOutputAndLeftovers)
{
    const parse_case &c = GetParam();
    const parsed p = parse(c.args);
    // Compared field by field, so that a failure names the setting that is wrong.
    EXPECT_EQ(p.settings.pin, c.settings.pin);
    EXPECT_EQ(p.settings.mode, c.settings.mode);
    EXPECT_EQ(p.settings.value, c.settings.value);
    EXPECT_EQ(p.settings.delay, c.settings.delay);
    EXPECT_EQ(p.settings.invert, c.settings.invert);
    EXPECT_EQ(p.out, c.out);
    // The text itself is printed on a mismatch, which shows an unexpected complaint in full.
    EXPECT_EQ(!p.err.empty(), c.complaint) << p.err;
    EXPECT_EQ(p.report, c.report);
}

// For rows with two reasons to print the help, be it -h given twice or -h followed by an unknown
// option.
const std::string twice = std::string(help) + help;

// Some rows guard against one particular slip. 4294967297 is 2^32 + 1, so cutting it to 32 bits
// would give 1 and switch value on, while saturating gives INT32_MAX and leaves it off. " +1x"
// counts as 1 because strtol skips the space, takes the sign and stops at the x. "--pin abc"
// equals the defaults because no digits means 0. "--invert=yes" must leave invert off, as the
// option takes no argument.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseOptions,
    testing::Values(
        parse_case{{}, defaults, "", false, ""},
        parse_case{{"--pin", "7", "--mode", "2", "--delay", "500", "--invert"},
                   with(7, 2, false, 500, true),
                   "",
                   false,
                   ""},
        parse_case{{"-p", "7", "-m", "1", "-v", "1", "-d", "9", "-i"},
                   with(7, 1, true, 9, true),
                   "",
                   false,
                   ""},
        parse_case{{"--pin=4", "-d500", "-m2"}, with(4, 2, false, 500, false), "", false, ""},

        // Help and complaints print the help and go on.
        parse_case{{"--help"}, defaults, help, false, ""},
        parse_case{{"-h", "-h"}, defaults, twice, false, ""},
        parse_case{{"-?"}, defaults, help, false, ""},
        parse_case{{"-x", "--pin", "3"}, with(3, 0, false, 50000, false), help, true, ""},
        parse_case{{"--bogus"}, defaults, help, true, ""},
        parse_case{{"-p", "3", "--pin"}, with(3, 0, false, 50000, false), help, true, ""},
        parse_case{{"-p"}, defaults, help, true, ""},
        parse_case{{"--help=1"}, defaults, help, true, ""},
        parse_case{{"--invert=yes"}, defaults, help, true, ""},
        parse_case{{"-h", "-x", "--mode", "1"}, with(0, 1, false, 50000, false), twice, true, ""},

        // value is on for exactly the number 1.
        parse_case{{"--value", "1"}, with(0, 0, true, 50000, false), "", false, ""},
        parse_case{{"--value", "01"}, with(0, 0, true, 50000, false), "", false, ""},
        parse_case{{"--value", " +1x"}, with(0, 0, true, 50000, false), "", false, ""},
        parse_case{{"--value", "2"}, defaults, "", false, ""},
        parse_case{{"--value", "0"}, defaults, "", false, ""},
        parse_case{{"--value", "-1"}, defaults, "", false, ""},
        parse_case{{"--value", "on"}, defaults, "", false, ""},
        parse_case{{"--value", "4294967297"}, defaults, "", false, ""},
        parse_case{{"-v", "1", "-v", "0"}, defaults, "", false, ""},

        // Numbers: strtol's prefix, saturated to 32 bits; the last one wins.
        parse_case{{"--pin", "3", "--pin", "5"}, with(5, 0, false, 50000, false), "", false, ""},
        parse_case{{"--pin", "abc"}, defaults, "", false, ""},
        parse_case{{"--pin", "12abc"}, with(12, 0, false, 50000, false), "", false, ""},
        parse_case{
            {"--pin", "-7", "--mode", "-1"}, with(-7, -1, false, 50000, false), "", false, ""},
        parse_case{{"--delay", "99999999999"}, with(0, 0, false, INT32_MAX, false), "", false, ""},
        parse_case{{"--delay", "-99999999999"}, with(0, 0, false, INT32_MIN, false), "", false, ""},
        parse_case{{"--pin", "2147483647", "--mode", "-2147483648"},
                   with(INT32_MAX, INT32_MIN, false, 50000, false),
                   "",
                   false,
                   ""},
        // Just inside the limits: a saturation that starts one too early
        // moves them.
        parse_case{{"--pin", "2147483646", "--mode", "-2147483647"},
                   with(INT32_MAX - 1, INT32_MIN + 1, false, 50000, false),
                   "",
                   false,
                   ""},
        parse_case{{"--delay", "2147483648"}, with(0, 0, false, INT32_MAX, false), "", false, ""},
        parse_case{{"--delay", "-2147483649"}, with(0, 0, false, INT32_MIN, false), "", false, ""},
        parse_case{{"--delay", ""}, with(0, 0, false, 0, false), "", false, ""},

        // invert only ever switches on.
        parse_case{{"--invert", "--invert"}, with(0, 0, false, 50000, true), "", false, ""},

        // Abbreviations.
        parse_case{{"--inv", "--m", "2", "--p=3", "--del", "7", "--val", "1", "--he"},
                   with(3, 2, true, 7, true),
                   help,
                   false,
                   ""},

        // Stray arguments, in order, after permutation; "--" ends the options.
        parse_case{{"--mode", "1", "foo", "bar"},
                   with(0, 1, false, 50000, false),
                   "",
                   false,
                   "non-option ARGV-elements: foo bar \n"},
        parse_case{{"foo", "--mode", "1"},
                   with(0, 1, false, 50000, false),
                   "",
                   false,
                   "non-option ARGV-elements: foo \n"},
        parse_case{{"--mode", "1", "--", "-p", "5"},
                   with(0, 1, false, 50000, false),
                   "",
                   false,
                   "non-option ARGV-elements: -p 5 \n"},
        parse_case{{"-", ""}, defaults, "", false, "non-option ARGV-elements: -  \n"}),
    [](const testing::TestParamInfo<parse_case> &info) {
        // gtest needs a unique name for each row, so the index is passed along with the arguments.
        return args_name(info.index, info.param.args);
    });

} // namespace
