#include "mail/smtp/SubjectEncoder.h"

#include <algorithm>
#include <cstdint>

#include "mail/smtp/Base64LineEncoder.h"

namespace harbolinth {
namespace {

constexpr std::string_view kWordStart = "=?UTF-8?B?";
constexpr std::string_view kWordEnd = "?=";
// RFC 5322 2.1.1: the hard limit of a line, its CRLF not counted.
constexpr size_t kMaxHeaderLine = 998;

bool IsContinuationByte(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The most bytes whose base64 fits in a word on a line with `used` characters before it.
size_t BytesPerWord(size_t used) {
    const size_t overhead = used + kWordStart.size() + kWordEnd.size();
    const size_t room = std::min(SubjectEncoder::kMaxLine - std::min(overhead, SubjectEncoder::kMaxLine),
                                 SubjectEncoder::kMaxEncodedWord - kWordStart.size() - kWordEnd.size());
    return std::max<size_t>(room / 4 * 3, 3);
}

// Where the next word ends: at most `limit` bytes from `begin`, backed off to the start of a
// UTF-8 character. Bytes that are no part of a valid character are cut anywhere.
size_t WordEnd(std::string_view text, size_t begin, size_t limit) {
    size_t end = std::min(text.size(), begin + limit);
    if (end == text.size()) return end;
    size_t back = end;
    // A UTF-8 character has at most three continuation bytes.
    while (back > begin && end - back < 4 && IsContinuationByte(static_cast<uint8_t>(text[back]))) {
        --back;
    }
    return back > begin && !IsContinuationByte(static_cast<uint8_t>(text[back])) ? back : end;
}

}  // namespace

bool SubjectEncoder::NeedsEncoding(std::string_view text, size_t prefixLength) {
    if (prefixLength + text.size() > kMaxHeaderLine) return true;
    if (text.find("=?") != std::string_view::npos) return true;
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<uint8_t>(c);
        return byte < 0x20 || byte > 0x7E;
    });
}

std::string SubjectEncoder::Encode(std::string_view text, size_t prefixLength) {
    if (!NeedsEncoding(text, prefixLength)) return std::string(text);
    return EncodeWords(text, prefixLength);
}

std::string SubjectEncoder::EncodeWords(std::string_view text, size_t prefixLength) {
    std::string value;
    for (size_t begin = 0; begin < text.size();) {
        // The first word follows the header name; each later one begins a folded line.
        const size_t used = begin == 0 ? prefixLength : 1;
        const size_t end = WordEnd(text, begin, BytesPerWord(used));
        if (begin != 0) value += "\r\n ";
        value += kWordStart;
        value += Base64LineEncoder::EncodePlain(text.substr(begin, end - begin));
        value += kWordEnd;
        begin = end;
    }
    return value;
}

}  // namespace harbolinth
