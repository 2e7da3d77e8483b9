// The pin action against a recording stand-in for the GPIO library: settings
// in, the exact sequence of library calls out.
#include "pin_action.h"

#include <wiringPi.h>

#include <gtest/gtest.h>

#include <limits.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> calls;
int setup_result;

} // namespace

extern "C" int wiringPiSetup(void)
{
    calls.push_back("wiringPiSetup");
    return setup_result;
}

extern "C" void pinMode(int pin, int mode)
{
    calls.push_back("pinMode " + std::to_string(pin) + " " + std::to_string(mode));
}

extern "C" void digitalWrite(int pin, int value)
{
    calls.push_back("digitalWrite " + std::to_string(pin) + " " + std::to_string(value));
}

extern "C" void delayMicroseconds(unsigned int howLong)
{
    calls.push_back("delayMicroseconds " + std::to_string(howLong));
}

namespace {

TEST(SetupGpio, FailsExactlyWhenTheLibraryReturnsMinusOne)
{
    const struct {
        int result;
        bool ok;
    } cases[] = {{-1, false}, {0, true}, {1, true}, {-2, true}, {INT_MIN, true}};
    for (const auto &c : cases) {
        calls.clear();
        setup_result = c.result;
        EXPECT_EQ(setup_gpio(), c.ok) << "wiringPiSetup returned " << c.result;
        EXPECT_EQ(calls, std::vector<std::string>{"wiringPiSetup"});
    }
}

struct action_case {
    const char *name;
    int32_t pin, mode;
    bool value;
    int32_t delay;
    bool invert;
    std::vector<std::string> calls;
};

void PrintTo(const action_case &c, std::ostream *os)
{
    *os << c.name;
}

class RunPinAction : public testing::TestWithParam<action_case> {};

TEST_P(RunPinAction, MakesExactlyTheseCalls)
{
    const action_case &c = GetParam();
    pin_settings s;
    s.pin = c.pin;
    s.mode = c.mode;
    s.value = c.value;
    s.delay = c.delay;
    s.invert = c.invert;
    calls.clear();
    run_pin_action(s);
    EXPECT_EQ(calls, c.calls) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunPinAction,
    testing::Values(
        action_case{"mode0_output_only", 7, 0, true, 50000, true, {"pinMode 7 1"}},
        action_case{"mode3_output_only", 7, 3, false, 50000, false, {"pinMode 7 1"}},
        action_case{"mode_negative_output_only", 7, -1, false, 50000, false, {"pinMode 7 1"}},
        action_case{"mode1_low", 7, 1, false, 50000, false, {"pinMode 7 1", "digitalWrite 7 0"}},
        action_case{"mode1_high", 7, 1, true, 50000, false, {"pinMode 7 1", "digitalWrite 7 1"}},
        action_case{
            "mode1_low_inverted", 7, 1, false, 50000, true, {"pinMode 7 1", "digitalWrite 7 1"}},
        action_case{
            "mode1_high_inverted", 7, 1, true, 50000, true, {"pinMode 7 1", "digitalWrite 7 0"}},
        action_case{
            "mode1_ignores_delay", 3, 1, true, 0, false, {"pinMode 3 1", "digitalWrite 3 1"}},
        action_case{
            "mode2_pulse",
            7,
            2,
            false,
            50000,
            false,
            {"pinMode 7 1", "digitalWrite 7 1", "delayMicroseconds 50000", "digitalWrite 7 0"}},
        action_case{
            "mode2_inverted",
            7,
            2,
            false,
            500,
            true,
            {"pinMode 7 1", "digitalWrite 7 0", "delayMicroseconds 500", "digitalWrite 7 1"}},
        action_case{
            "mode2_ignores_value",
            7,
            2,
            true,
            500,
            true,
            {"pinMode 7 1", "digitalWrite 7 0", "delayMicroseconds 500", "digitalWrite 7 1"}},
        action_case{"mode2_zero_delay",
                    0,
                    2,
                    false,
                    0,
                    false,
                    {"pinMode 0 1", "digitalWrite 0 1", "delayMicroseconds 0", "digitalWrite 0 0"}},
        // The library's count is unsigned: -1 arrives as 2^32 - 1.
        action_case{"mode2_negative_delay",
                    1,
                    2,
                    false,
                    -1,
                    false,
                    {"pinMode 1 1", "digitalWrite 1 1", "delayMicroseconds 4294967295",
                     "digitalWrite 1 0"}},
        action_case{"pin_passed_unchecked",
                    INT_MIN,
                    1,
                    true,
                    0,
                    false,
                    {"pinMode -2147483648 1", "digitalWrite -2147483648 1"}}),
    [](const testing::TestParamInfo<action_case> &info) { return std::string(info.param.name); });

} // namespace
