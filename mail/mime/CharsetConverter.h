#pragma once

#include <string>
#include <string_view>

namespace harbolinth {

// Converts text in a named character set into UTF-8, the byte-string encoding of this
// platform. Conversion is lossy rather than failing: a byte sequence the character set does
// not define becomes U+FFFD and the conversion goes on with the next byte, so the result is
// always valid UTF-8.
class CharsetConverter {
public:
    // Names such as "gb2312" and "gbk" open the GB18030 decoder, their superset, because
    // senders label GBK text as GB2312 all the time.
    explicit CharsetConverter(std::string_view charset);
    ~CharsetConverter();
    CharsetConverter(const CharsetConverter&) = delete;
    CharsetConverter& operator=(const CharsetConverter&) = delete;

    // False when the character set is unknown here; ToUtf8 must not be called then.
    bool IsOpen() const;
    std::string ToUtf8(std::string_view bytes) const;

    // 8-bit text from outside (a raw subject): valid UTF-8 stays as it is, anything else is
    // taken as GB18030, which is what the Windows version wrote.
    static std::string LegacyTextToUtf8(std::string_view bytes);

private:
    static std::string CanonicalName(std::string_view charset);
    static std::string Utf8Checked(std::string_view bytes);

    bool utf8_ = false;
    void* handle_ = nullptr;  // iconv_t; (iconv_t)-1 when the set is unknown
};

}  // namespace harbolinth
