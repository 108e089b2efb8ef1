#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace harbolinth {

// The value of a Subject header (RFC 5322 unstructured text, RFC 2047 encoded words).
class SubjectEncoder {
public:
    // RFC 2047 2: no encoded word is longer than 75 characters, no line that holds one
    // longer than 76.
    static constexpr size_t kMaxEncodedWord = 75;
    static constexpr size_t kMaxLine = 76;

    // Plain printable ASCII comes back unchanged. Anything else (8-bit bytes, control
    // characters, a "=?" that a reader would take for an encoded word, or a text too long
    // for one line) becomes a run of "=?UTF-8?B?...?=" words separated by folds ("\r\n "),
    // so that no line, the header name and colon of prefixLength characters included, is
    // longer than kMaxLine. A UTF-8 character is never split between two words, and a
    // decoder that joins adjacent encoded words gets the text back byte for byte.
    static std::string Encode(std::string_view text, size_t prefixLength = 9);

    // The encoded words alone, whatever the text (the quoted name of a MIME parameter).
    static std::string EncodeWords(std::string_view text, size_t prefixLength);

    static bool NeedsEncoding(std::string_view text, size_t prefixLength = 9);
};

}  // namespace harbolinth
