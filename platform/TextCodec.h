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

}  // namespace harbolinth::platform
