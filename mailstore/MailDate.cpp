#include "mailstore/MailDate.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "mail/mime/CharsetConverter.h"
#include "platform/Clock.h"

namespace harbolinth {
namespace {

constexpr const char* kChineseMonths[] = {"一月", "二月", "三月", "四月", "五月", "六月",
                                          "七月", "八月", "九月", "十月", "十一月", "十二月"};
// 1601-01-01 00:00:00 and 9999-12-31 23:59:59 UTC in Unix seconds: the dates a FILETIME and
// the calendars that show it can hold.
constexpr time_t kEarliestTime = -11644473600;
constexpr time_t kLatestTime = 253402300799;
constexpr const char* kEnglishMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A scanf-like reader over the date text: fields separated by white space, counting how
// many were read before the first mismatch.
class FieldReader {
public:
    explicit FieldReader(std::string_view text) : text_(text) {}

    bool Word(std::string& out, char stopAt = '\0') {
        SkipSpace();
        const size_t start = pos_;
        while (pos_ < text_.size() && !IsSpace(text_[pos_]) && text_[pos_] != stopAt) ++pos_;
        if (pos_ == start) return false;
        out.assign(text_.substr(start, pos_ - start));
        return true;
    }
    bool Number(int& out) {
        SkipSpace();
        size_t pos = pos_;
        bool negative = false;
        if (pos < text_.size() && (text_[pos] == '-' || text_[pos] == '+')) negative = text_[pos++] == '-';
        const size_t digits = pos;
        long value = 0;
        while (pos < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos])) && pos - digits < 9) {
            value = value * 10 + (text_[pos++] - '0');
        }
        if (pos == digits) return false;
        pos_ = pos;
        out = static_cast<int>(negative ? -value : value);
        return true;
    }
    bool Literal(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

private:
    static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    void SkipSpace() {
        while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
    }
    std::string_view text_;
    size_t pos_ = 0;
};

struct DateFields {
    int count = 0;
    std::string dayName;
    int day = 0;
    std::string month;
    int year = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::string zone;
};

// "day, dd month yyyy hh:mm:ss zone"; count says how many fields were read.
DateFields ReadFields(std::string_view text) {
    FieldReader reader(text);
    DateFields f;
    if (!reader.Word(f.dayName, ',') || !reader.Literal(',')) return f;
    f.count = 1;
    if (!reader.Number(f.day)) return f;
    f.count = 2;
    if (!reader.Word(f.month)) return f;
    f.count = 3;
    if (!reader.Number(f.year)) return f;
    f.count = 4;
    if (!reader.Number(f.hour)) return f;
    f.count = 5;
    if (!reader.Literal(':') || !reader.Number(f.minute)) return f;
    f.count = 6;
    if (!reader.Literal(':') || !reader.Number(f.second)) return f;
    f.count = 7;
    if (reader.Word(f.zone)) f.count = 8;
    return f;
}

int ChineseMonth(const std::string& name) {
    for (int m = 0; m < 12; ++m) {
        if (name == kChineseMonths[m]) return m;
    }
    return -1;
}

// The first three bytes, regardless of case, from December down; no match is January.
int EnglishMonth(const std::string& name) {
    for (int m = 11; m >= 0; --m) {
        if (name.size() >= 3 && strncasecmp(name.c_str(), kEnglishMonths[m], 3) == 0) return m;
    }
    return 0;
}

}  // namespace

uint64_t ParseMailDate(std::string_view raw) {
    const std::string text = CharsetConverter::LegacyTextToUtf8(raw);
    const DateFields f = ReadFields(text);
    int month = -1;
    if (f.count >= 6) month = ChineseMonth(f.month);
    if (month < 0) {
        if (f.count < 5) return 0;
        month = EnglishMonth(f.month);
    }
    int year = f.year;
    if (year < 50) {
        year += 2000;
    } else if (year < 100) {
        year += 1900;
    } else if (year == 100) {
        year = 2000;
    }
    int hour = f.hour;
    if (strcasecmp(f.zone.c_str(), "PM") == 0) hour += 12;

    tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month;
    local.tm_mday = f.day;
    local.tm_hour = hour;
    local.tm_min = f.minute;
    local.tm_sec = f.second;
    local.tm_isdst = -1;
    const time_t utc = mktime(&local);
    if (utc == static_cast<time_t>(-1) && (year != 1969 || month != 11 || f.day != 31)) return 0;
    // Anyone can mail the account: a year such as 216 or 999999999 (or a day count that
    // carries the date there) has no FILETIME and reads as no date at all.
    if (utc < kEarliestTime || utc > kLatestTime) return 0;
    return platform::FileTimeFromUnix(static_cast<int64_t>(utc), 0);
}

}  // namespace harbolinth
