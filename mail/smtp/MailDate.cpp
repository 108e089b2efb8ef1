/*
 * Formats an RFC 5322 date from a broken-down local time and an offset from UTC; Now takes the
 * offset from the tm_gmtoff that localtime_r fills in.
 */
#include "mail/smtp/MailDate.h"

#include <cstdio>
#include <cstdlib>

namespace harbolinth {
namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string MailDate::Now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return Format(local, local.tm_gmtoff);
}

std::string MailDate::Format(const std::tm& local, long utcOffsetSeconds) {
    // The sign belongs to the whole offset: -00:30 is "-0030", not "+00" and "30".
    const char sign = utcOffsetSeconds < 0 ? '-' : '+';
    const long minutes = std::labs(utcOffsetSeconds) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                  kDays[((local.tm_wday % 7) + 7) % 7], local.tm_mday,
                  kMonths[((local.tm_mon % 12) + 12) % 12], local.tm_year + 1900, local.tm_hour,
                  local.tm_min, local.tm_sec, sign, minutes / 60 % 100, minutes % 60);
    return text;
}

}  // namespace harbolinth
