// The error lines' builder at its edges: a line that fills its buffer, or
// would run past it, is cut to report_line_size bytes with its newline, in
// each part that can carry outside text (the message, a path, the hint),
// and numbers come out whole at both ends of their range.
#include "report.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <limits.h>

#include <string>

namespace {

// What a line must be: cut to the buffer, newline kept.
std::string cut(const std::string &text)
{
    return text.substr(0, report_line_size - 1) + "\n";
}

// Catches a line longer than its buffer written past it: report_error's
// count from vsnprintf taken without the cut, or add_text without its bound
// (the hint, a path).
TEST(Report, LinesLongerThanTheBufferAreCutWithTheirNewline)
{
    const std::string prefix = std::string(program_invocation_short_name) + ": ";
    const size_t fills = report_line_size - 1 - prefix.size(); // text that fills the line exactly
    const struct {
        const char *name;
        size_t message; // characters of the message
        const char *hint;
    } cases[] = {
        {"short", 10, nullptr},
        {"fills the line", fills, nullptr},
        {"one past", fills + 1, nullptr},
        {"twice the buffer", 2 * report_line_size, nullptr},
        {"hint past the end", fills - 3, "what to try"},
        {"hint after a full line", 3 * report_line_size, "what to try"},
    };
    for (const auto &c : cases) {
        const std::string message(c.message, 'm');
        testing::internal::CaptureStderr();
        report_error(c.hint, "%s", message.c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        std::string full = prefix + message;
        if (c.hint != nullptr)
            full += std::string(" (") + c.hint + ")";
        // Compared whole, but not printed: a line is thousands of bytes.
        EXPECT_TRUE(err == cut(full)) << c.name << ": " << err.size() << " bytes";
    }
    // The async-signal-safe line: a path of any length, and the hint after it.
    const std::string path(2 * report_line_size, 'p');
    for (size_t length : {size_t{10}, fills - 20, fills, path.size()}) {
        const std::string p = path.substr(0, length);
        testing::internal::CaptureStderr();
        report_file_error_async_safe("cannot open", p.c_str(), ENOENT, "what to try");
        const std::string err = testing::internal::GetCapturedStderr();
        std::string full = prefix;
        full.append("cannot open '").append(p).append("': No such file or directory (what to try)");
        EXPECT_TRUE(err == cut(full)) << "path of " << length << ": " << err.size() << " bytes";
    }
}

// Catches digits lost or reversed, and the sign of the most negative number
// (whose magnitude no long long holds).
TEST(Report, NumbersAreWrittenWhole)
{
    for (long long n : {0LL, 7LL, -1LL, 10LL, 4294967295LL, static_cast<long long>(INT_MIN),
                        LLONG_MAX, LLONG_MIN}) {
        text_line line;
        add_text(line, "n=");
        add_number(line, n);
        EXPECT_EQ(std::string(line.data, line.size), "n=" + std::to_string(n));
    }
}

} // namespace
