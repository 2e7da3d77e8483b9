// Skip reasons where ctest prints them. ctest shows no output of a skipped
// test, so each test that skips leaves "NAME skipped: REASON" in a file of
// its own under $PINPULSE_SKIP_REASONS, which CTestCustom.cmake clears
// before a run and prints after it. Linked into every GoogleTest binary; the
// test scripts write the same line themselves.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A test's name as a file name: a parameterised test's holds '/' (its
// instantiation's prefix), which would name a directory that is not there.
// Percent-encoded, so two names never share a file.
std::string file_name_of(const std::string &name)
{
    std::string file;
    for (const char c : name) {
        if (c == '/')
            file += "%2F";
        else if (c == '%')
            file += "%25";
        else
            file += c;
    }
    return file;
}

class SkipReasons : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo &test) override
    {
        const char *dir = std::getenv("PINPULSE_SKIP_REASONS");
        const testing::TestResult &result = *test.result();
        if (dir == nullptr || !result.Skipped())
            return;
        const std::string name = std::string(test.test_suite_name()) + "." + test.name();
        std::string reason;
        for (int i = 0; i < result.total_part_count(); ++i)
            if (result.GetTestPartResult(i).skipped())
                reason += result.GetTestPartResult(i).message();
        mkdir(dir, 0777);
        FILE *out = std::fopen((std::string(dir) + "/" + file_name_of(name)).c_str(), "w");
        if (out == nullptr) // a name longer than a file name may be
            out = std::fopen((std::string(dir) + "/" + std::to_string(getpid())).c_str(), "a");
        if (out != nullptr) {
            std::fprintf(out, "%s skipped: %s\n", name.c_str(), reason.c_str());
            std::fclose(out);
        }
    }
};

// The listeners take ownership.
[[maybe_unused]] const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new SkipReasons);
    return true;
}();

} // namespace
