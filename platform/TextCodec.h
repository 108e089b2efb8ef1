#pragma once

#include <string>
#include <string_view>

namespace harbolinth::platform {

// Byte strings are UTF-8 on this platform; wide strings are UTF-16. Both conversions are
// lossy rather than failing: a malformed sequence becomes U+FFFD, so a name that is not
// valid UTF-8 can still be shown.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
bool IsValidUtf8(std::string_view bytes);

// The code point of the well-formed UTF-8 sequence that bytes begin with, and its length in
// bytes; 0 when they begin with none (empty, a stray continuation byte, an overlong form, a
// surrogate, a sequence cut short).
size_t DecodeUtf8Sequence(std::string_view bytes, char32_t& cp);

}  // namespace harbolinth::platform
