#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/mime/CharsetConverter.h"

namespace harbolinth {

// Collects the pieces of a header value in UTF-8. The bytes of encoded words that follow
// each other in the same character set are converted together, so a character whose bytes
// a sender split over two words (RFC 2047 forbids it, some encoders do it) comes out whole.
class DecodedHeaderBuilder {
public:
    // False when iconv does not know the character set; such a word stays as it was sent.
    bool CanDecode(std::string_view charset);
    void AddWord(std::string_view charset, std::string_view bytes);
    void AddText(std::string_view text);
    std::string Finish();

private:
    CharsetConverter& Converter(std::string_view charset);
    void FlushWords();

    std::vector<std::pair<std::string, std::unique_ptr<CharsetConverter>>> converters_;
    std::string wordCharset_;
    std::string wordBytes_;
    std::string result_;
};

}  // namespace harbolinth
