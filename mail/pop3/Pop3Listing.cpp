/*
 * Parses the data lines of UIDL and LIST replies into maps. Both line parsers share
 * TakeMessageNumber, which consumes the number and the blanks after it, so the remaining view
 * starts at the second field. TakeNumber bounds the digit count before any range check, so the
 * int64 sum cannot overflow.
 */
#include "mail/pop3/Pop3Listing.h"

#include "mail/pop3/Pop3Response.h"

namespace harbolinth {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

void SkipBlanks(std::string_view& text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
}

// A run of decimal digits of at most maxDigits, consumed from text.
bool TakeNumber(std::string_view& text, size_t maxDigits, int64_t& value) {
    size_t digits = 0;
    value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        // Too many digits fail without consuming any. Ten digits cap a message number below 10^10
        // and eighteen cap a size below 10^18, both inside int64.
        if (++digits > maxDigits) return false;
        value = value * 10 + (text[digits - 1] - '0');
    }
    text.remove_prefix(digits);
    return digits > 0;
}

// Optional blanks, the message number, then at least one blank.
bool TakeMessageNumber(std::string_view& text, int32_t& number) {
    SkipBlanks(text);
    int64_t value = 0;
    if (!TakeNumber(text, 10, value) || value < 1 || value > INT32_MAX) return false;
    // A number with nothing after it, as in "5", is not a listing line.
    if (text.empty() || !IsBlank(text.front())) return false;
    SkipBlanks(text);
    number = static_cast<int32_t>(value);
    return true;
}

bool IsIdByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes 0x80 and above count as id bytes. CR, LF, space and tab end the id, so "3 abc\r\n"
    // yields 3 and "abc".
    return byte > 0x20 && byte != 0x7F;
}

}  // namespace

bool Pop3Listing::ParseUidlLine(std::string_view line, int32_t& number, std::string& uid) {
    int32_t parsedNumber = 0;
    if (!TakeMessageNumber(line, parsedNumber)) return false;
    size_t length = 0;
    while (length < line.size() && IsIdByte(line[length])) ++length;
    if (length == 0) return false;
    // The outputs are written only when the whole line parsed.
    number = parsedNumber;
    uid.assign(line.substr(0, length));
    return true;
}

bool Pop3Listing::ParseListLine(std::string_view line, int32_t& number, int64_t& size) {
    int32_t parsedNumber = 0;
    int64_t parsedSize = 0;
    if (!TakeMessageNumber(line, parsedNumber) || !TakeNumber(line, 18, parsedSize)) return false;
    number = parsedNumber;
    size = parsedSize;
    return true;
}

UidlMap Pop3Listing::ParseUidls(std::string_view reply) {
    UidlMap uidls;
    Pop3Response::ForEachLine(reply, [&](std::string_view line) {
        int32_t number = 0;
        std::string uid;
        // emplace leaves an id already present untouched, so the first number listed wins.
        if (ParseUidlLine(line, number, uid)) uidls.emplace(std::move(uid), number);
    });
    return uidls;
}

SizeMap Pop3Listing::ParseSizes(std::string_view reply) {
    SizeMap sizes;
    Pop3Response::ForEachLine(reply, [&](std::string_view line) {
        int32_t number = 0;
        int64_t size = 0;
        if (ParseListLine(line, number, size)) sizes.emplace(number, size);
    });
    return sizes;
}

}  // namespace harbolinth
