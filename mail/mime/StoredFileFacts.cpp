/*
 * Writes and reads four custom header fields that record a stored file's part digest, file digest,
 * size and time. HeaderLines writes "Name: value\r\n" for each fact that is present.
 * FromHeaderLines splits lines at LF and at the first colon, then passes each pair to Take, which
 * trims and checks the value. Names match without regard to case, and a value that fails its check
 * changes nothing. Digests are stored in lower case, and times are stored as FILETIME ticks but
 * written as Unix seconds with seven fraction digits, so the two directions match.
 */
#include "mail/mime/StoredFileFacts.h"

#include <strings.h>

#include <charconv>
#include <cstdio>

#include "mail/mime/Sha256.h"
#include "platform/Clock.h"

namespace harbolinth {
namespace {

constexpr std::string_view kPartSha256 = "X-Harbolinth-Part-SHA256";
constexpr std::string_view kFileSha256 = "X-Harbolinth-File-SHA256";
constexpr std::string_view kFileSize = "X-Harbolinth-File-Size";
constexpr std::string_view kFileTime = "X-Harbolinth-File-Time";
// A FILETIME counts 100 ns ticks, which is 10,000,000 per second.
constexpr uint64_t kTicksPerSecond = 10000000;

bool Is(std::string_view name, std::string_view wanted) {
    return name.size() == wanted.size() && ::strncasecmp(name.data(), wanted.data(), name.size()) == 0;
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        // Only A to F need lowering, because the value has already passed IsHexDigest.
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

std::optional<uint64_t> Decimal(std::string_view text) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text that is empty, signed, followed by other characters ("12x") or too large gives no
    // value.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// "seconds[.fraction]" since 1970 to FILETIME; the fraction to 100 ns.
std::optional<uint64_t> FileTimeOf(std::string_view text) {
    const size_t dot = text.find('.');
    const auto seconds = Decimal(text.substr(0, dot));
    // Leaving one second spare keeps the epoch plus seconds times ticks plus a fraction of up to
    // 9,999,999 ticks inside uint64.
    if (!seconds || *seconds > (UINT64_MAX - platform::kFileTimeUnixEpoch) / kTicksPerSecond - 1) {
        return std::nullopt;
    }
    uint64_t ticks = 0;
    if (dot != std::string_view::npos) {
        const std::string_view fraction = text.substr(dot + 1);
        // More than seven digits would be finer than 100 ns, and "1." has an empty fraction; both
        // are rejected.
        if (fraction.empty() || fraction.size() > 7 || !Decimal(fraction)) return std::nullopt;
        ticks = *Decimal(fraction);
        // The fraction is padded to seven digits: "0.5" gives 5 × 10^6 ticks, or half a second.
        for (size_t n = fraction.size(); n < 7; ++n) ticks *= 10;
    }
    return platform::kFileTimeUnixEpoch + *seconds * kTicksPerSecond + ticks;
}

std::string TimeText(uint64_t fileTime) {
    const uint64_t sinceEpoch = fileTime - platform::kFileTimeUnixEpoch;
    char text[48];
    // The seven-digit zero-padded fraction writes 0.5 s as "0.5000000", which FileTimeOf reads
    // back exactly.
    std::snprintf(text, sizeof text, "%llu.%07llu",
                  static_cast<unsigned long long>(sinceEpoch / kTicksPerSecond),
                  static_cast<unsigned long long>(sinceEpoch % kTicksPerSecond));
    return text;
}

void AddLine(std::string& lines, std::string_view name, std::string_view value) {
    lines.append(name).append(": ").append(value).append("\r\n");
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // A trailing CR is removed because FromHeaderLines splits only at LF.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

bool StoredFileFacts::Empty() const {
    return partSha256.empty() && fileSha256.empty() && !fileSize && !fileTime;
}

std::string StoredFileFacts::HeaderLines() const {
    std::string lines;
    if (!partSha256.empty()) AddLine(lines, kPartSha256, partSha256);
    if (!fileSha256.empty()) AddLine(lines, kFileSha256, fileSha256);
    if (fileSize) AddLine(lines, kFileSize, std::to_string(*fileSize));
    // A time before 1970 has no form in the field; the file then keeps the mail's date.
    if (fileTime && *fileTime >= platform::kFileTimeUnixEpoch) {
        AddLine(lines, kFileTime, TimeText(*fileTime));
    }
    return lines;
}

bool StoredFileFacts::Take(std::string_view name, std::string_view value) {
    value = Trim(value);
    if (Is(name, kPartSha256) || Is(name, kFileSha256)) {
        if (!Sha256::IsHexDigest(value)) return false;
        (Is(name, kPartSha256) ? partSha256 : fileSha256) = Lower(value);
        return true;
    }
    if (Is(name, kFileSize)) {
        const auto size = Decimal(value);
        // A bad size keeps any earlier value and reports false.
        if (size) fileSize = size;
        return size.has_value();
    }
    if (Is(name, kFileTime)) {
        const auto time = FileTimeOf(value);
        if (time) fileTime = time;
        return time.has_value();
    }
    return false;
}

StoredFileFacts StoredFileFacts::FromHeaderLines(std::string_view lines) {
    StoredFileFacts facts;
    while (!lines.empty()) {
        const size_t end = lines.find('\n');
        const std::string_view line = lines.substr(0, end);
        // The last line is taken whole even without a line feed.
        lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
        const size_t colon = line.find(':');
        // Lines without a colon are skipped. The value starts right after the first colon; Take
        // trims the blank that follows it.
        if (colon != std::string_view::npos) facts.Take(line.substr(0, colon), line.substr(colon + 1));
    }
    return facts;
}

}  // namespace harbolinth
