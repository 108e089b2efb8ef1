/*
 * Makes a name read from a Subject into a single file name by replacing separators and control
 * characters and cutting it to a UTF-8 byte limit. IsSafeFileName holds exactly when this changes
 * nothing.
 */
#include "mailstore/SafeFileName.h"

namespace harbolinth {
namespace {

constexpr size_t kMaxNameBytes = 255;

bool IsUnsafe(char16_t c) {
    return c == u'/' || c < 0x20 || c == 0x7F;
}

}  // namespace

std::u16string SafeFileName(std::u16string_view name) {
    std::u16string safe(name);
    for (char16_t& c : safe) {
        if (IsUnsafe(c)) c = u'_';
    }
    if (safe.empty() || safe == u".") return u"_";
    if (safe == u"..") return u"__";
    // Keep whole characters while their UTF-8 form fits.
    size_t bytes = 0;
    for (size_t i = 0; i < safe.size(); ++i) {
        const char16_t c = safe[i];
        const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < safe.size() &&
                          safe[i + 1] >= 0xDC00 && safe[i + 1] <= 0xDFFF;
        // A surrogate pair counts as 4 bytes and a lone surrogate as 3. For 254 ASCII characters
        // followed by "é", the total would be 256, so the name is cut to the first 254 characters.
        // The cut always falls at the start of a character, never inside a pair.
        const size_t width = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        if (bytes + width > kMaxNameBytes) {
            safe.resize(i);
            break;
        }
        bytes += width;
        if (pair) ++i;
    }
    return safe;
}

bool IsSafeFileName(std::u16string_view name) {
    return SafeFileName(name) == name;
}

}  // namespace harbolinth
