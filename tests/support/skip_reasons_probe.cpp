// Tests that only skip, for skip_reasons_test: one named like every
// parameterised test ("Table/Suite.Test/param"), one whose name is longer
// than a file name may be. And, for check-skip-sign.sh, which runs them
// through ctest, tests planted to look like a skip in every way but the one
// that counts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class Probe : public testing::TestWithParam<std::string> {};

TEST_P(Probe, Skips)
{
    GTEST_SKIP() << "probe " << GetParam().size();
}

INSTANTIATE_TEST_SUITE_P(Table, Probe, testing::Values("short", std::string(300, 'x')),
                         [](const testing::TestParamInfo<std::string> &info) {
                             return info.param;
                         });

// GoogleTest's own line for a skip, as a test's output may hold it.
const char skip_line[] = "[  SKIPPED ] Planted.Skips (0 ms)\n";

TEST(Planted, PrintsTheSkipLineThenFails)
{
    std::fputs(skip_line, stdout);
    ADD_FAILURE() << "planted";
}

TEST(Planted, FailsThenSkips)
{
    ADD_FAILURE() << "planted";
    GTEST_SKIP() << "after a failure";
}

// Code under test that ends the process with the skip's status.
TEST(Planted, ExitsWithTheSkipStatus)
{
    std::fflush(stdout);
    std::exit(77);
}

TEST(Planted, PrintsTheSkipLineAndPasses)
{
    std::fputs(skip_line, stdout);
}

} // namespace
