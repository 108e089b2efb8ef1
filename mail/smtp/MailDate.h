#pragma once

#include <ctime>
#include <string>

namespace harbolinth {

// The Date header of RFC 5322 3.3: "Tue, 08 Dec 2026 14:08:30 +0800". English day and
// month names and a four-digit year whatever the process's locale; the zone is the offset
// of local time from UTC.
class MailDate {
public:
    // The current local time.
    static std::string Now();
    // A broken-down local time (tm_wday, tm_mday, tm_mon, tm_year, tm_hour, tm_min, tm_sec
    // are used) and its offset east of UTC in seconds.
    static std::string Format(const std::tm& local, long utcOffsetSeconds);
};

}  // namespace harbolinth
