// The GoogleTest binaries' main, and how they tell ctest that a test skipped.
// The sign is the exit status alone: 77 (ctest's SKIP_RETURN_CODE, which
// gtest_tests.cmake gives each test) when every test of the run skipped and
// none failed. Never a pattern in the output: a failing test's output may
// hold any text, "[  SKIPPED ]" included.
//
// ctest shows no output of a skipped test, so each test that skips also
// leaves "NAME skipped: REASON" in a file of its own under
// $PINPULSE_SKIP_REASONS, which CTestCustom.cmake clears before a run and
// prints after it. The test scripts write the same line themselves, and exit
// with the same status.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int skipped_status = 77;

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
        // One line: GoogleTest 1.16 ends a skip's message with a newline,
        // which 1.10 and 1.12 do not.
        std::string reason;
        for (int i = 0; i < result.total_part_count(); ++i) {
            if (!result.GetTestPartResult(i).skipped())
                continue;
            std::string part = result.GetTestPartResult(i).message();
            part.erase(part.find_last_not_of('\n') + 1);
            reason += (reason.empty() ? "" : "; ") + part;
        }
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

pid_t runner = 0;
bool finished = false;

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Code under test that calls exit(77) in the test process would end
    // the run with the skip's status: an exit before the run is over is a
    // failure. Forked children (a death test's, a test's own) exit as they
    // please.
    runner = getpid();
    atexit([] {
        if (getpid() == runner && !finished)
            _exit(1);
    });
    testing::UnitTest &run = *testing::UnitTest::GetInstance();
    run.listeners().Append(new SkipReasons); // the listeners take ownership
    const int status = RUN_ALL_TESTS();
    finished = true;
    if (status != 0)
        return status;
    if (run.test_to_run_count() > 0 && run.skipped_test_count() == run.test_to_run_count())
        return skipped_status;
    return 0;
}
