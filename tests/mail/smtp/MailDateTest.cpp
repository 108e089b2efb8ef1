/*
 * Checks that MailDate::Format turns a broken-down local time and a UTC offset in seconds into an
 * RFC 5322 date, and that MailDate::Now has that shape.
 */
#include "mail/smtp/MailDate.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

namespace harbolinth {
namespace {

struct DateCase {
    const char* name;
    int year, month, day, weekday, hour, minute, second;
    // Seconds east of UTC are positive, so 8 * 3600 is written +0800.
    long offsetSeconds;
    const char* expected;
};

class MailDateTest : public testing::TestWithParam<DateCase> {};

TEST_P(MailDateTest, FormatsRfc5322) {
    const DateCase& c = GetParam();
    // Each case sets tm_wday itself, so the weekday name it expects agrees with that field.
    std::tm local{};
    local.tm_year = c.year - 1900;
    local.tm_mon = c.month - 1;
    local.tm_mday = c.day;
    local.tm_wday = c.weekday;
    local.tm_hour = c.hour;
    local.tm_min = c.minute;
    local.tm_sec = c.second;
    EXPECT_EQ(MailDate::Format(local, c.offsetSeconds), c.expected);
}

// 13 * 3600 + 45 * 60 = 49500 seconds gives +1345; -(5 * 3600 + 1800) = -19800 gives -0530; -1800
// gives -0030, the sign kept though the hours are 0.
INSTANTIATE_TEST_SUITE_P(
    Dates, MailDateTest,
    testing::Values(
        DateCase{"China", 2026, 12, 8, 2, 14, 8, 30, 8 * 3600, "Tue, 08 Dec 2026 14:08:30 +0800"},
        DateCase{"MinusHalfHours", 2024, 1, 1, 1, 0, 0, 0, -(5 * 3600 + 1800),
                 "Mon, 01 Jan 2024 00:00:00 -0530"},
        DateCase{"PlusHalfHours", 2024, 2, 29, 4, 23, 59, 59, 5 * 3600 + 1800,
                 "Thu, 29 Feb 2024 23:59:59 +0530"},
        // The sign belongs to the whole offset, also when the hours are 0.
        DateCase{"MinusMinutesOnly", 1999, 7, 4, 0, 9, 5, 1, -1800, "Sun, 04 Jul 1999 09:05:01 -0030"},
        DateCase{"Utc", 2000, 10, 31, 2, 12, 0, 0, 0, "Tue, 31 Oct 2000 12:00:00 +0000"},
        DateCase{"FarEast", 2030, 6, 15, 6, 1, 2, 3, 13 * 3600 + 45 * 60,
                 "Sat, 15 Jun 2030 01:02:03 +1345"}),
    [](const testing::TestParamInfo<DateCase>& info) { return info.param.name; });

TEST(MailDateNowTest, HasTheRfc5322Shape) {
    // Now depends on the clock and the zone, so only the shape is matched: a two-digit day, a
    // four-digit year and a signed four-digit offset.
    EXPECT_TRUE(std::regex_match(
        MailDate::Now(),
        std::regex(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d [+-]\d{4})")));
}

}  // namespace
}  // namespace harbolinth
