/*
 * Turns settings bytes into UTF-8. Valid UTF-8 comes back unchanged; anything else goes through
 * iconv from GB18030 in 256-byte chunks, and each byte iconv cannot convert becomes the
 * replacement character.
 */
#include "config/LegacyText.h"

#include <iconv.h>

#include <cerrno>

#include "platform/TextCodec.h"

namespace harbolinth {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Owns one iconv descriptor from GB18030 to UTF-8 and closes it on destruction; copying is deleted
// so it is closed only once.
class Converter {
public:
    Converter() : handle_(::iconv_open("UTF-8", "GB18030")) {}
    ~Converter() {
        if (IsOpen()) ::iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    // iconv_open reports failure as (iconv_t)-1, not as null.
    bool IsOpen() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return handle_; }

private:
    iconv_t handle_;
};

}  // namespace

std::string LegacyText::ToUtf8(std::string_view bytes) {
    if (platform::IsValidUtf8(bytes)) return std::string(bytes);
    Converter converter;
    if (!converter.IsOpen()) return platform::Utf16ToUtf8(platform::Utf8ToUtf16(bytes));
    std::string out;
    char buffer[256];
    // iconv takes a non-const input pointer, but it only advances it.
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* outPointer = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t result = ::iconv(converter.Get(), &in, &inLeft, &outPointer, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outPointer - buffer));
        // E2BIG only means the buffer filled: its bytes were appended above, and the loop calls
        // again with the rest.
        if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        // EILSEQ or EINVAL (cut short at the end): one byte becomes the replacement character.
        out += kReplacement;
        // Skipping a single byte lets the next one start a fresh sequence, so valid text after a
        // bad byte is still converted.
        ++in;
        --inLeft;
        ::iconv(converter.Get(), nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

}  // namespace harbolinth
