// Feeds Date header texts to the date parser of the mailbox listing.
//
// An input that begins with '#' describes a date instead of being one: its next bytes pick
// the day, month, year, time, the form of the month name (English in any case, or the
// Chinese names in UTF-8 or GB18030), a zone and the year's width; the text is composed the
// way mail clients and this program write it, and the parsed time must come back to those
// fields. Everything else is parsed as it stands: no crash, no hang, no over-read, the same
// answer twice, and a time that a FILETIME of a sane calendar can hold.
//
// The time zone is fixed to UTC, so that local time is the same on every machine.

#include <stdlib.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mailstore/MailDate.h"
#include "platform/Clock.h"

namespace {

using namespace harbolinth;

void Check(bool condition) {
    if (!condition) std::abort();
}

constexpr const char* kEnglish[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kUpper[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                  "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr const char* kChineseUtf8[] = {"一月", "二月", "三月", "四月", "五月", "六月",
                                        "七月", "八月", "九月", "十月", "十一月", "十二月"};
// The same names in GB18030 bytes, as the Windows program wrote them.
constexpr const char* kChineseGb[] = {
    "\xd2\xbb\xd4\xc2", "\xb6\xfe\xd4\xc2", "\xc8\xfd\xd4\xc2", "\xcb\xc4\xd4\xc2",
    "\xce\xe5\xd4\xc2", "\xc1\xf9\xd4\xc2", "\xc6\xdf\xd4\xc2", "\xb0\xcb\xd4\xc2",
    "\xbe\xc5\xd4\xc2", "\xca\xae\xd4\xc2", "\xca\xae\xd2\xbb\xd4\xc2", "\xca\xae\xb6\xfe\xd4\xc2"};
constexpr const char* kZones[] = {"+0800", "-0500", "GMT", "gmt", "UT", ""};

// 1601-01-01 to 9999-12-31: what a FILETIME of a real calendar date can be.
constexpr uint64_t kLatestFileTime = 2650467743999999999ull;

void Composed(const uint8_t* data, size_t size) {
    auto pick = [&](size_t i) { return i < size ? data[i] : 0; };
    const int day = 1 + pick(0) % 28;
    const int month = pick(1) % 12;
    const int yearForm = pick(2) % 3;  // 0: four digits, 1: two digits from 2000, 2: from 1900
    const int year = yearForm == 0 ? 1902 + (pick(3) | pick(4) << 8) % 8000
                                   : (yearForm == 1 ? 2000 + pick(3) % 50 : 1950 + pick(3) % 50);
    const int hour = pick(5) % 24, minute = pick(6) % 60, second = pick(7) % 60;
    const int monthForm = pick(8) % 4;
    const char* monthName = monthForm == 0 ? kEnglish[month]
                            : monthForm == 1 ? kUpper[month]
                            : monthForm == 2 ? kChineseUtf8[month] : kChineseGb[month];
    const char* zone = kZones[pick(9) % 6];
    char text[128];
    const int written = yearForm == 0 ? year : year % 100;
    std::snprintf(text, sizeof text, "Tue, %02d %s %0*d %02d:%02d:%02d %s", day, monthName,
                  yearForm == 0 ? 4 : 2, written, hour, minute, second, zone);

    const uint64_t fileTime = ParseMailDate(text);
    const timespec back = platform::UnixFromFileTime(fileTime);
    tm fields{};
    const time_t seconds = back.tv_sec;
    Check(gmtime_r(&seconds, &fields) != nullptr);
    Check(fields.tm_year + 1900 == year && fields.tm_mon == month && fields.tm_mday == day);
    Check(fields.tm_hour == hour && fields.tm_min == minute && fields.tm_sec == second);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0 && data[0] == '#') {
        Composed(data + 1, size - 1);
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const uint64_t fileTime = ParseMailDate(text);
    Check(ParseMailDate(std::string(text)) == fileTime);
    Check(fileTime <= kLatestFileTime);
    return 0;
}
