// A skipped test's reason reaches ctest's summary whatever the test's name.
#include "run_tool.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Every line the skipped tests left in dir, sorted.
std::vector<std::string> lines_in(const std::string &dir)
{
    std::vector<std::string> lines;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return lines;
    // readdir64: a 32-bit readdir fails (EOVERFLOW) on the 64-bit offsets
    // of a host's file system under qemu-user.
    while (const dirent64 *entry = readdir64(d)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = dir;
        path += '/';
        path += name;
        std::string text = read_file(path);
        for (size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1))
            lines.push_back(text.substr(0, end));
    }
    closedir(d);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The faults: a parameterised test's name holds '/', which the reason's
// file name took for a directory, so the reason was lost; so was the reason
// of a test whose name is longer than a file name may be.
TEST(SkipReasons, EveryNameLeavesItsReason)
{
    const std::string dir = scratch_dir() + "/skipped";
    const tool_run r = run_tool(PINPULSE_SKIP_REASONS_PROBE, {"--gtest_filter=Table/*"},
                                {"PINPULSE_SKIP_REASONS=" + dir});
    EXPECT_EQ(r.status, 77) << r.out << r.err; // every test it ran skipped
    const std::string long_name(300, 'x');
    EXPECT_EQ(lines_in(dir),
              (std::vector<std::string>{"Table/Probe.Skips/short skipped: probe 5",
                                        "Table/Probe.Skips/" + long_name + " skipped: probe 300"}))
        << r.out << r.err;
}

} // namespace
