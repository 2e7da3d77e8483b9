// The shared microsecond wait: never shorter than asked, and right across
// the whole unsigned range. How close it lands is the benchmark's business.
#include "wait.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(PreciseWait, NeverReturnsEarly)
{
    for (unsigned us : {0u, 1u, 7u, 50u, 150u, 999u, 2500u, 20000u}) {
        for (int i = 0; i < 5; ++i) {
            const int64_t start = monotonic_ns();
            precise_wait_us(us);
            EXPECT_GE(monotonic_ns() - start, static_cast<int64_t>(us) * 1000) << us << " us";
        }
    }
}

// Counts whose nanoseconds overflow 32 bits, or whose value is negative as a
// signed int, must still wait long: a wrapped deadline would lie in the past.
TEST(PreciseWait, LongCountsDoNotWrap)
{
    for (unsigned us : {4294968u, 0x80000000u, 0xffffffffu}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            precise_wait_us(us);
            _exit(0);
        }
        usleep(200000);
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << us << " us returned within 0.2 s";
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
}

} // namespace
