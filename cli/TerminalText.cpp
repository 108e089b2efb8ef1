#include "cli/TerminalText.h"

#include <cstdint>
#include <cstdio>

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

// The length of the well-formed UTF-8 sequence at the start of text and its code point;
// 0 when the first byte does not begin one (a stray continuation byte, an overlong form, a
// surrogate, a cut sequence).
size_t DecodeOne(std::string_view text, char32_t& c) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(0);
    size_t length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        c = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, c = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (byte(i) & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string TerminalText::Escape(std::string_view utf8) {
    std::string shown;
    shown.reserve(utf8.size());
    while (!utf8.empty()) {
        char32_t c = 0;
        const size_t length = DecodeOne(utf8, c);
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
