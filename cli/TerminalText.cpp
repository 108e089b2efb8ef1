/*
 * Walks the text one UTF-8 sequence at a time, copying printable characters unchanged and
 * replacing unsafe code points and undecodable bytes with visible escapes.
 */
#include "cli/TerminalText.h"

#include <cstdint>
#include <cstdio>

#include "platform/TextCodec.h"

namespace harbolinth {
namespace {

bool IsUnsafe(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

std::string EscapeOf(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, value < 0x100 ? "\\x%02x" : "\\u%04x", value);
    return text;
}

}  // namespace

std::string TerminalText::Escape(std::string_view utf8) {
    std::string shown;
    shown.reserve(utf8.size());
    while (!utf8.empty()) {
        char32_t c = 0;
        const size_t length = platform::DecodeUtf8Sequence(utf8, c);
        // An undecodable sequence costs a single byte, so decoding resumes at the very next byte.
        if (length == 0) {
            shown += EscapeOf(static_cast<uint8_t>(utf8.front()));
            utf8.remove_prefix(1);
            continue;
        }
        if (IsUnsafe(c)) {
            shown += EscapeOf(c);
        } else {
            shown.append(utf8.substr(0, length));
        }
        utf8.remove_prefix(length);
    }
    return shown;
}

}  // namespace harbolinth
