/*
 * Checks conversions between Unix seconds plus nanoseconds and file-time ticks of 100 ns counted
 * from kFileTimeUnixEpoch, and that the two clocks read sensibly.
 */
#include <gtest/gtest.h>

#include "platform/Clock.h"

namespace harbolinth::platform {
namespace {

TEST(ClockTest, FileTimeConversionsRoundTrip) {
    struct Case {
        int64_t seconds;
        int64_t nanoseconds;
        uint64_t fileTime;
    };
    // Example: 1 s and 500 ns give 10000000 + 5 ticks. Converting back truncates to whole ticks,
    // so the expected nanoseconds are rounded down to a multiple of 100.
    const Case cases[] = {
        {0, 0, kFileTimeUnixEpoch},
        {1, 500, kFileTimeUnixEpoch + 10000005},
        {1781000000, 123456700, kFileTimeUnixEpoch + 17810000001234567ULL},
        {-1, 0, kFileTimeUnixEpoch - 10000000},  // before 1970
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileTimeFromUnix(c.seconds, c.nanoseconds), c.fileTime) << c.seconds;
        const timespec back = UnixFromFileTime(c.fileTime);
        EXPECT_EQ(back.tv_sec, c.seconds);
        EXPECT_EQ(back.tv_nsec, c.nanoseconds / 100 * 100);
    }
}

TEST(ClockTest, SystemTimeIsAfter2020AndTicksNeverGoBack) {
    EXPECT_GT(SystemTimeAsFileTime(), FileTimeFromUnix(1577836800, 0));
    const uint64_t first = MonotonicMillis();
    EXPECT_GE(MonotonicMillis(), first);
}

}  // namespace
}  // namespace harbolinth::platform
