/*
 * Checks that log lines reach a capture whole, from several threads and through nested captures,
 * and that debug lines cost no formatting when nobody wants them. The captures take effect on
 * construction and end with their scope, so the order of the scopes decides which one sees a line.
 */
#include "foundation/Log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace foundation;

TEST(Log, CaptureSeesTraceAndLoggerLinesWhole) {
    LogCapture capture;
    trace("Connected to {} in {:.1f} s", "Frankfurt", 2.5);
    Logger helper("com.korvex.helper", "HelperTOOL");
    helper.error("pfctl exited with {}", 1);
    helper.info("ready");

    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Connected to Frankfurt in 2.5 s");
    // Logger lines carry more than the message, so they are searched and not compared whole as the
    // trace line is.
    EXPECT_NE(lines[1].find("HelperTOOL"), std::string::npos);
    EXPECT_NE(lines[1].find("pfctl exited with 1"), std::string::npos);
    EXPECT_TRUE(capture.contains("ready"));
    EXPECT_FALSE(capture.contains("secret"));
}

TEST(Log, LinesFromManyThreadsArriveWhole) {
    LogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            Logger logger("com.korvex.tunnel", "Logging");
            for (int i = 0; i < 100; ++i) {
                trace("thread {} line {}", t, i);
                logger.debug("thread {} entry {}", t, i);
            }
        });
    for (auto& thread : threads) thread.join();
    auto lines = capture.lines();
    // Four threads write 100 trace and 100 debug lines each, which makes 800.
    EXPECT_EQ(lines.size(), 800u);
    for (const auto& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(Log, CapturesNestAndRestore) {
    LogCapture outer;
    {
        LogCapture inner;
        trace("inner");
        EXPECT_TRUE(inner.contains("inner"));
    }
    // The inner capture is gone by now, so the outer one must be receiving again.
    trace("outer");
    EXPECT_FALSE(outer.contains("inner"));
    EXPECT_TRUE(outer.contains("outer"));
}

namespace {
// Counts through the pointer how often it is formatted, which shows whether a log call did the
// work or skipped it.
struct Counted {
    int* formatted;
};
}  // namespace

template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
    auto format(const Counted& value, fmt::format_context& context) const {
        ++*value.formatted;
        return fmt::formatter<std::string_view>::format("counted", context);
    }
};

TEST(Log, DebugLinesAreFormattedOnlyWhenAskedFor) {
    // Read once, at the first debug line without a sink: this program's earlier tests all capture.
    ::unsetenv("KORVEX_LOG_DEBUG");
    ::unsetenv("KORVEX_LOG_STDERR");
    Logger logger("com.korvex.test", "Logging");
    int formatted = 0;
    logger.debug("request {}", Counted{&formatted});
    EXPECT_EQ(formatted, 0);
    EXPECT_FALSE(Log::debugEnabled());
    {
        // A capture wants debug lines even while debugEnabled() is false, so this one is
        // formatted.
        LogCapture capture;
        logger.debug("request {}", Counted{&formatted});
        EXPECT_EQ(formatted, 1);
        EXPECT_TRUE(capture.contains("request counted"));
    }
    logger.info("request {}", Counted{&formatted});
    EXPECT_EQ(formatted, 2);
    // With the capture gone, debug lines are skipped again and the count stays at 2.
    logger.debug("request {}", Counted{&formatted});
    EXPECT_EQ(formatted, 2);
}
