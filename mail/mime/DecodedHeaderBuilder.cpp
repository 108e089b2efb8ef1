/*
 * Builds a decoded header in UTF-8 from encoded words and plain text. Consecutive words in one
 * charset, compared in lowercase, pool their bytes until another charset or plain text arrives, so
 * a character split across words decodes whole. Converters are cached per charset name.
 */
#include "mail/mime/DecodedHeaderBuilder.h"

#include <algorithm>
#include <cctype>

namespace harbolinth {
namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

}  // namespace

bool DecodedHeaderBuilder::CanDecode(std::string_view charset) {
    return Converter(charset).IsOpen();
}

void DecodedHeaderBuilder::AddWord(std::string_view charset, std::string_view bytes) {
    const std::string name = Lower(charset);
    // A pending run is converted as one string only when the charset changes.
    if (name != wordCharset_) FlushWords();
    wordCharset_ = name;
    wordBytes_.append(bytes);
}

void DecodedHeaderBuilder::AddText(std::string_view text) {
    FlushWords();
    result_ += CharsetConverter::LegacyTextToUtf8(text);
}

std::string DecodedHeaderBuilder::Finish() {
    FlushWords();
    return std::move(result_);
}

CharsetConverter& DecodedHeaderBuilder::Converter(std::string_view charset) {
    const std::string name = Lower(charset);
    // A linear search; each lowercased name opens its converter once, CanDecode's calls included.
    for (auto& [known, converter] : converters_) {
        if (known == name) return *converter;
    }
    converters_.emplace_back(name, std::make_unique<CharsetConverter>(name));
    return *converters_.back().second;
}

void DecodedHeaderBuilder::FlushWords() {
    // An empty wordCharset_ means no run is pending.
    if (wordCharset_.empty()) return;
    result_ += Converter(wordCharset_).ToUtf8(wordBytes_);
    wordCharset_.clear();
    wordBytes_.clear();
}

}  // namespace harbolinth
