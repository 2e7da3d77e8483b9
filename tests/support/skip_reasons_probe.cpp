// Tests that only skip, for skip_reasons_test: one named like every
// parameterised test ("Table/Suite.Test/param"), one whose name is longer
// than a file name may be.
#include <gtest/gtest.h>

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

} // namespace
