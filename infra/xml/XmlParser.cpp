/*
 * Reads an XML document in one pass over a byte buffer and reports each start tag, attribute,
 * text, comment and end tag to an XmlListener as it meets them; no tree is built, and end_ is the
 * only member set per parse. Parse skips an optional byte order mark and declaration, then
 * ParseElement and ParseContent call each other, one level per nested element, up to kMaxDepth.
 * Every scan steps through CharLength, so in double-byte-aware mode a delimiter counts only at a
 * character boundary. On false the listener may already have received part of the document.
 */
#include "infra/xml/XmlParser.h"

#include <cstring>

#include "infra/xml/XmlListener.h"

namespace harbolinth {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kCommentStart = "<!--";
constexpr std::string_view kCommentEnd = "-->";
// The shortest comment, "<!---->".
constexpr std::size_t kMinCommentLength = 7;

struct Entity {
    std::string_view name;
    char value;
};
// Only these five named entities are decoded; numeric references such as "&#38;" and unknown names
// are copied as they stand.
constexpr Entity kEntities[] = {
    {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'},
};

// Only these four bytes count as white space; other control bytes and non-ASCII spaces do not.
bool IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool EndsElementName(char c) {
    return IsWhiteSpace(c) || c == '>' || c == '/';
}

// An attribute name ends at white space or '=', not at '>' or '/'.
bool EndsAttributeName(char c) {
    return IsWhiteSpace(c) || c == '=';
}

bool EndsEndTagName(char c) {
    return IsWhiteSpace(c) || c == '>';
}

// Length of the well-formed UTF-8 sequence (no overlong forms, no surrogates, nothing above
// U+10FFFF) starting at pos, or 0 when there is none in the available bytes.
std::size_t Utf8SequenceLength(const char* pos, std::size_t available) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(pos);
    const unsigned lead = bytes[0];
    unsigned low = 0x80;
    unsigned high = 0xBF;
    std::size_t length = 0;
    // 0xC0 and 0xC1 are left out as leads because they can only start overlong two-byte forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 needs a second byte of at least A0, else the form is overlong; ED stops at 9F, which
        // excludes the surrogates.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 needs at least 90 to exclude overlong forms; F4 stops at 8F, the U+10FFFF ceiling.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The length test comes first, so bytes[1] is read only when it exists.
    if (available < length || bytes[1] < low || bytes[1] > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        // Later bytes must be plain continuation bytes, 0x80 to 0xBF.
        if ((bytes[i] & 0xC0) != 0x80) return 0;
    }
    return length;
}

}  // namespace

XmlParser::XmlParser(XmlListener* listener, bool doubleByteAware)
    : listener_(listener), doubleByteAware_(doubleByteAware) {}

XmlParser::~XmlParser() = default;

bool XmlParser::Parse(const char* buffer, std::size_t length) {
    // With no listener there is nobody to tell, so the buffer is not read and the call succeeds.
    if (!listener_) return true;
    if (!buffer) return false;
    const char* pos = buffer;
    end_ = buffer + length;
    // The mark is skipped only when something follows it; a buffer holding only the mark then
    // fails the '<' test below.
    if (length > kByteOrderMark.size() && std::string_view(pos, 3) == kByteOrderMark) pos += 3;
    // A leading "<?" declaration is skipped up to its first '>' without checking its content;
    // white space is skipped only after it, so without a declaration the root's '<' must come
    // first.
    if (end_ - pos > 2 && pos[0] == '<' && pos[1] == '?') {
        pos = FindByte(pos + 2, '>');
        if (pos == end_) return false;
        pos = SkipWhiteSpace(pos + 1);
    }
    if (pos == end_ || *pos != '<') return false;
    // The result is the root element's; bytes after it are not examined.
    return ParseElement(pos, 1);
}

// Entered at "<"; leaves pos after the element's last byte.
bool XmlParser::ParseElement(const char*& pos, std::size_t depth) {
    const char* nameBegin = pos + 1;
    const char* nameEnd = FindName(nameBegin, EndsElementName);
    // An unterminated or empty name fails, e.g. "<>", or "< a>" where the white space ends the
    // name at once.
    if (nameEnd == end_ || nameEnd == nameBegin) return false;
    // Comments are routed before the depth test, so they never count against kMaxDepth; "<!-- x
    // -->" arrives here with the name "!--".
    if (*nameBegin == '!') return ParseComment(pos);
    // Depth is 1 at the root; an element nested deeper than kMaxDepth fails before any event is
    // sent for it.
    if (depth > kMaxDepth) return false;

    const std::string_view name(nameBegin, nameEnd - nameBegin);
    // Sent before the attributes are parsed, so on a later failure the listener has already seen
    // this start.
    listener_->OnStartElement(name);
    pos = nameEnd;
    for (;;) {
        pos = SkipWhiteSpace(pos);
        if (pos == end_) return false;
        if (*pos == '/') {
            // The '/' and '>' must be adjacent: "/ >" fails.
            if (end_ - pos < 2 || pos[1] != '>') return false;
            listener_->OnEndElement(name);
            pos += 2;
            return true;
        }
        if (*pos == '>') {
            ++pos;
            return ParseContent(pos, name, depth);
        }
        if (!ParseAttribute(pos)) return false;
    }
}

// Only comments start with "<!"; document type declarations and CDATA sections fail.
bool XmlParser::ParseComment(const char*& pos) {
    // The length test also keeps the four-byte start comparison inside the buffer.
    if (static_cast<std::size_t>(end_ - pos) < kMinCommentLength) return false;
    if (std::string_view(pos, kCommentStart.size()) != kCommentStart) return false;
    const char* textBegin = pos + kCommentStart.size();
    // The end is sought after "<!--", so "<!---->" gives an empty text.
    const char* textEnd = FindCommentEnd(textBegin);
    if (textEnd == end_) return false;
    listener_->OnComment(std::string_view(textBegin, textEnd - textBegin));
    pos = textEnd + kCommentEnd.size();
    return true;
}

bool XmlParser::ParseAttribute(const char*& pos) {
    const char* nameBegin = pos;
    const char* nameEnd = FindName(nameBegin, EndsAttributeName);
    if (nameEnd == end_ || nameEnd == nameBegin) return false;
    pos = SkipWhiteSpace(nameEnd);
    // White space may surround '='; a name with no '=' after it fails.
    if (pos == end_ || *pos != '=') return false;
    pos = SkipWhiteSpace(pos + 1);
    // Values must be double-quoted; a single-quoted value fails.
    if (pos == end_ || *pos != '"') return false;
    const char* valueBegin = pos + 1;
    // The value runs to the next '"', so a quote inside it must be written as an entity.
    const char* valueEnd = FindByte(valueBegin, '"');
    if (valueEnd == end_) return false;
    listener_->OnAttribute(std::string_view(nameBegin, nameEnd - nameBegin),
                           DecodeEntities(valueBegin, valueEnd));
    pos = valueEnd + 1;
    return true;
}

// Entered after the start tag's ">"; leaves pos after the matching end tag.
bool XmlParser::ParseContent(const char*& pos, std::string_view name, std::size_t depth) {
    for (;;) {
        // Text runs to the next '<'; content with no further '<' is unterminated and fails.
        const char* markup = FindByte(pos, '<');
        if (markup == end_) return false;
        // Each stretch of text between markup is its own OnText call; a stretch of white space
        // alone sends nothing.
        DeliverText(pos, markup);
        pos = markup;
        if (end_ - pos < 2) return false;
        if (pos[1] != '/') {
            // Any '<' not followed by '/' is a child element or a comment, one level deeper.
            if (!ParseElement(pos, depth + 1)) return false;
            continue;
        }
        const char* endNameBegin = pos + 2;
        const char* endNameEnd = FindName(endNameBegin, EndsEndTagName);
        if (endNameEnd == end_) return false;
        // The end tag must repeat the start name byte for byte, with white space allowed only
        // before its '>': "</a >" passes, "</ a>" fails.
        if (std::string_view(endNameBegin, endNameEnd - endNameBegin) != name) return false;
        listener_->OnEndElement(name);
        pos = SkipWhiteSpace(endNameEnd);
        if (pos == end_ || *pos != '>') return false;
        ++pos;
        return true;
    }
}

// Trimming before decoding gives the same text as the other way round: entities never decode
// to white space.
void XmlParser::DeliverText(const char* begin, const char* end) {
    const char* textBegin = nullptr;
    const char* textEnd = nullptr;
    for (const char* pos = begin; pos < end;) {
        const char* next = pos + CharLength(pos, end);
        // Trimming tests whole characters, so a multibyte character is never split.
        if (!IsWhiteSpace(*pos)) {
            if (!textBegin) textBegin = pos;
            // next rather than pos + 1, so a trailing multibyte character is kept whole.
            textEnd = next;
        }
        pos = next;
    }
    if (!textBegin) return;
    listener_->OnText(DecodeEntities(textBegin, textEnd));
}

// Bytes taken by the character at pos, never reaching past limit.
std::size_t XmlParser::CharLength(const char* pos, const char* limit) const {
    // Outside double-byte-aware mode every byte is a character.
    if (!doubleByteAware_ || static_cast<unsigned char>(*pos) < 0x80) return 1;
    const auto available = static_cast<std::size_t>(limit - pos);
    if (const std::size_t length = Utf8SequenceLength(pos, available)) return length;
    // A byte of 0x80 or above that starts no valid UTF-8 sequence takes the following byte too: a
    // lead 0x81 followed by '<' is one character, and that '<' is not markup. With one byte left
    // it stands alone, so the step never passes limit.
    return available >= 2 ? 2 : 1;
}

// First occurrence of target at a character boundary, or end_.
const char* XmlParser::FindByte(const char* pos, char target) const {
    if (!doubleByteAware_) {
        // In byte mode every position is a boundary, so memchr finds the same byte.
        const void* found = std::memchr(pos, target, end_ - pos);
        return found ? static_cast<const char*>(found) : end_;
    }
    while (pos < end_ && *pos != target) pos += CharLength(pos, end_);
    return pos;
}

// First character boundary whose byte satisfies isStop, or end_.
const char* XmlParser::FindName(const char* pos, bool (*isStop)(char)) const {
    while (pos < end_ && !isStop(*pos)) pos += CharLength(pos, end_);
    return pos;
}

const char* XmlParser::FindCommentEnd(const char* pos) const {
    while (pos < end_) {
        // Fewer than three bytes left can hold no "-->", so the comment is unterminated.
        if (static_cast<std::size_t>(end_ - pos) < kCommentEnd.size()) return end_;
        if (std::string_view(pos, kCommentEnd.size()) == kCommentEnd) return pos;
        // Stepping by character means "-->" is recognised only at a character boundary.
        pos += CharLength(pos, end_);
    }
    return end_;
}

const char* XmlParser::SkipWhiteSpace(const char* pos) const {
    while (pos < end_ && IsWhiteSpace(*pos)) ++pos;
    return pos;
}

std::string XmlParser::DecodeEntities(const char* begin, const char* end) const {
    std::string decoded;
    // Decoding only ever shortens, so the input length is enough room.
    decoded.reserve(end - begin);
    for (const char* pos = begin; pos < end;) {
        if (*pos == '&') {
            const std::string_view rest(pos, end - pos);
            const Entity* match = nullptr;
            for (const Entity& entity : kEntities) {
                // The five names differ before their ';', so at most one matches.
                if (rest.starts_with(entity.name)) match = &entity;
            }
            // One pass only: "&amp;lt;" gives "&lt;", not "<"; an '&' starting no known name is
            // copied as a plain byte.
            if (match) {
                decoded += match->value;
                pos += match->name.size();
                continue;
            }
        }
        // Other bytes go through CharLength, so a multibyte character is copied whole.
        const std::size_t length = CharLength(pos, end);
        decoded.append(pos, length);
        pos += length;
    }
    return decoded;
}

}  // namespace harbolinth
