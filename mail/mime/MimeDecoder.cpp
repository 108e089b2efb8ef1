#include "mail/mime/MimeDecoder.h"

#include <cctype>
#include <cstdint>

#include "mail/mime/AttachmentExtractor.h"
#include "mail/mime/DecodedHeaderBuilder.h"

namespace harbolinth {
namespace {

struct EncodedWord {
    size_t end = 0;                // just past its "?="
    std::string_view charset;      // without an RFC 2231 language suffix
    std::string_view inside;       // charset "?" letter "?" text
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Charset names in practice: letters, digits and "-_.:+"; "*" starts a language suffix.
bool IsCharsetChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.' ||
           c == ':' || c == '+' || c == '*';
}

bool IsEncodedTextChar(char c) { return c > ' ' && c < '\x7F' && c != '?'; }

// RFC 2047 word syntax at value[begin] (which holds "=?"). Every scan stops at the next "?"
// or blank, so trying each "=?" of a value in turn stays linear in its length.
bool ParseWordAt(std::string_view value, size_t begin, EncodedWord& word) {
    size_t pos = begin + 2;
    while (pos < value.size() && IsCharsetChar(value[pos])) ++pos;
    std::string_view charset = value.substr(begin + 2, pos - begin - 2);
    charset = charset.substr(0, charset.find('*'));
    if (charset.empty() || pos + 2 >= value.size() || value[pos] != '?') return false;
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(value[pos + 1])));
    if ((letter != 'b' && letter != 'q') || value[pos + 2] != '?') return false;
    pos += 3;
    while (pos < value.size() && IsEncodedTextChar(value[pos])) ++pos;
    if (pos + 1 >= value.size() || value[pos] != '?' || value[pos + 1] != '=') return false;
    word.end = pos + 2;
    word.charset = charset;
    word.inside = value.substr(begin + 2, pos - begin - 2);
    return true;
}

// RFC 5322 unfolding: a line break followed by a blank is removed, the blank stays.
std::string Unfold(std::string_view value) {
    std::string text;
    text.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        const size_t next = value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n' ? i + 2
                            : value[i] == '\n'                                               ? i + 1
                                                                                             : 0;
        if (next != 0 && next < value.size() && (value[next] == ' ' || value[next] == '\t')) {
            i = next - 1;
            continue;
        }
        text.push_back(value[i]);
    }
    return text;
}

bool IsAllBlank(std::string_view text) {
    for (const char c : text) {
        if (!IsBlank(c)) return false;
    }
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// "_" stands for a space, "=XX" for the byte XX; a "=" with fewer than two bytes after it
// ends the text. The underscore is replaced while decoding, not afterwards, so that "=5F"
// stays an underscore as RFC 2047 means it to.
std::string DecodeQ(std::string_view text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=') {
            if (i + 2 >= text.size()) break;
            bytes.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(text[i] == '_' ? ' ' : text[i]);
        }
    }
    return bytes;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Lenient: bytes outside the alphabet are skipped, a "=" ends the text after the bytes that
// are whole, and characters that do not make a quartet at the end are dropped.
std::string DecodeB(std::string_view text) {
    std::string bytes;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') {
            if (count >= 2) bytes.push_back(static_cast<char>(bits >> (6 * count - 8)));
            if (count == 3) bytes.push_back(static_cast<char>(bits >> 2));
            break;
        }
        const int value = Base64Value(c);
        if (value < 0) continue;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        if (++count < 4) continue;
        bytes.push_back(static_cast<char>(bits >> 16));
        bytes.push_back(static_cast<char>(bits >> 8));
        bytes.push_back(static_cast<char>(bits));
        count = 0;
    }
    return bytes;
}

}  // namespace

std::string MimeDecoder::DecodeHeader(std::string_view rawValue) {
    const std::string value = Unfold(rawValue);
    DecodedHeaderBuilder builder;
    size_t textStart = 0;
    bool afterWord = false;
    for (size_t pos = value.find("=?"); pos != std::string::npos; pos = value.find("=?", pos)) {
        EncodedWord word;
        if (!ParseWordAt(value, pos, word) || !builder.CanDecode(word.charset)) {
            ++pos;
            continue;
        }
        const std::string_view between(value.data() + textStart, pos - textStart);
        if (!(afterWord && IsAllBlank(between))) builder.AddText(between);
        builder.AddWord(word.charset, DecodeEncodedWord(word.inside));
        textStart = pos = word.end;
        afterWord = true;
    }
    builder.AddText(std::string_view(value).substr(textStart));
    std::string decoded = builder.Finish();
    decoded.erase(decoded.find_last_not_of(' ') + 1);
    decoded.erase(0, decoded.find_first_not_of(' '));
    return decoded;
}

std::string MimeDecoder::DecodeEncodedWord(std::string_view inside) {
    const size_t charsetEnd = inside.find('?');
    if (charsetEnd == std::string_view::npos) return std::string(inside);
    const std::string_view rest = inside.substr(charsetEnd + 1);
    const size_t letterEnd = rest.find('?');
    if (letterEnd == std::string_view::npos) return std::string(rest);
    const std::string_view letter = rest.substr(0, letterEnd);
    const std::string_view text = rest.substr(letterEnd + 1);
    if (letter == "q" || letter == "Q") return DecodeQ(text);
    if (letter == "b" || letter == "B") return DecodeB(text);
    return std::string(text);
}

HRESULT MimeDecoder::ExtractAttachment(const std::string& mailPath, const std::string& targetPath) {
    AttachmentExtractor extractor(targetPath);
    return extractor.Extract(mailPath);
}

}  // namespace harbolinth
