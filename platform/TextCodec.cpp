/*
 * Converts between UTF-8 and UTF-16 one code point at a time, with DecodeUtf8Sequence as the
 * single strict UTF-8 decoder. The lenient paths turn each undecodable byte or lone surrogate into
 * U+FFFD. IsValidUtf8 tells such a replacement from a real one by how many bytes it consumed.
 */
#include "platform/TextCodec.h"

#include <cstdint>

namespace harbolinth::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at bytes[pos]; advances pos by the bytes used (at least 1).
char32_t DecodeUtf8(std::string_view bytes, size_t& pos) {
    char32_t cp = 0;
    const size_t length = DecodeUtf8Sequence(bytes.substr(pos), cp);
    // An invalid sequence consumes exactly one byte, so the loops always advance and each bad byte
    // yields one replacement.
    pos += length == 0 ? 1 : length;
    return length == 0 ? kReplacement : cp;
}

// Encodes by range; for example, U+00E9 gives 0xC3 0xA9. Its only caller passes code points no
// higher than U+10FFFF.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // Each UTF-8 byte yields at most one UTF-16 unit, so this reserve is always enough.
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        const char32_t cp = DecodeUtf8(utf8, pos);
        if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            // For example, U+1F600 gives v = 0xF600 and the surrogate pair 0xD83D 0xDE00.
            const char32_t v = cp - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size() * 3);
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

bool IsValidUtf8(std::string_view bytes) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        const size_t start = pos;
        const char32_t cp = DecodeUtf8(bytes, pos);
        // A genuine U+FFFD in the input is three bytes long; a replacement for junk is one.
        if (cp == kReplacement && pos - start == 1) return false;
    }
    return true;
}

size_t DecodeUtf8Sequence(std::string_view bytes, char32_t& cp) {
    if (bytes.empty()) return 0;
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    size_t length = 0;
    char32_t minimum = 0;
    // 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4 would exceed
    // U+10FFFF, so they are rejected at once.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (length > bytes.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[i]);
        if ((next & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (next & 0x3F);
    }
    // Rejects overlongs such as E0 80 80 (0, below 0x800), surrogates such as ED A0 80 (0xD800),
    // and out-of-range sequences such as F4 90 80 80 (0x110000).
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

}  // namespace harbolinth::platform
