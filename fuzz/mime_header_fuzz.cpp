// Feeds arbitrary bytes to the header decoder.
//
// Beyond "no crash, no hang", the result must be valid UTF-8, and a text written the way the
// SMTP client writes a subject (UTF-8 in "=?UTF-8?B?...?=" words folded at 75 characters,
// cut at any byte, even inside a character) must read back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/mime/MimeDecoder.h"
#include "platform/TextCodec.h"

namespace {

std::string Base64(std::string_view bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t bits = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) bits |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) bits |= static_cast<uint8_t>(bytes[i + 2]);
        text.push_back(kAlphabet[bits >> 18 & 63]);
        text.push_back(kAlphabet[bits >> 12 & 63]);
        text.push_back(i + 1 < bytes.size() ? kAlphabet[bits >> 6 & 63] : '=');
        text.push_back(i + 2 < bytes.size() ? kAlphabet[bits & 63] : '=');
    }
    return text;
}

// Words of at most 75 characters: "=?UTF-8?B?" + 60 characters + "?=" holds 45 bytes.
std::string EncodeSubject(std::string_view text, size_t bytesPerWord) {
    std::string folded;
    for (size_t i = 0; i < text.size(); i += bytesPerWord) {
        if (i > 0) folded += "\r\n ";
        folded += "=?UTF-8?B?" + Base64(text.substr(i, bytesPerWord)) + "?=";
    }
    return folded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string decoded = harbolinth::MimeDecoder::DecodeHeader(input);
    if (!harbolinth::platform::IsValidUtf8(decoded)) std::abort();
    harbolinth::MimeDecoder::DecodeEncodedWord(input);

    if (size < 2 || !harbolinth::platform::IsValidUtf8(input.substr(1))) return 0;
    const std::string_view subject = input.substr(1);
    if (subject.front() == ' ' || subject.back() == ' ') return 0;
    const size_t bytesPerWord = 1 + data[0] % 45;
    if (harbolinth::MimeDecoder::DecodeHeader(EncodeSubject(subject, bytesPerWord)) != subject)
        std::abort();
    return 0;
}
