/*
 * Writes each line to standard error with CR LF, after cutting it by length.
 */
#include "infra/log/DebugLogger.h"

#include <cstdio>

#include "platform/TextCodec.h"

namespace harbolinth {

void DebugLogger::Write(std::string_view line) {
    std::u16string wide = platform::Utf8ToUtf16(line);
    // The cut counts UTF-16 code units rather than UTF-8 bytes.
    if (wide.size() > kMaxCharacters) wide.resize(kMaxCharacters);
    const std::string text = platform::Utf16ToUtf8(wide);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputs("\r\n", stderr);
}

}  // namespace harbolinth
