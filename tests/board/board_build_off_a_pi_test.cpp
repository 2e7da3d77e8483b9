// The board build of pinpulse on a machine that is not a Raspberry Pi: it
// must refuse to start, with one line that says why, and touch nothing.
#include "run_tool.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BoardRun, ExitsWithOneLineWhereThereIsNoBroadcomGpio)
{
    // Every machine but a Raspberry Pi is refused, whatever its device tree.
    if (read_file("/proc/device-tree/compatible").find("brcm,bcm2") != std::string::npos)
        GTEST_SKIP() << "this machine names a Raspberry Pi SoC";
    const tool_run r = run_tool(PINPULSE_BOARD_BINARY, {"--help", "-p", "7", "-m", "1", "stray"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.err.rfind("pinpulse: no Raspberry Pi GPIO here: ", 0), 0u) << r.err;
}

} // namespace
