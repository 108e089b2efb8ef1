#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace harbolinth {

class XmlListener;

// Recursive-descent parser for the small XML subset the program's files use: an optional
// byte-order mark and "<?...?>" declaration, then one root element with attributes in double
// quotes, text, comments and nested elements. The five predefined entities are decoded; any
// other "&" sequence, numeric references included, stays as it is. Document type declarations
// and CDATA sections are rejected.
//
// In double-byte-aware mode a byte with the top bit set never counts as markup: a well-formed
// UTF-8 sequence is stepped over whole, any other such byte together with the byte after it
// (a GB2312/GBK character). Every step stops at the end of the buffer.
class XmlParser {
public:
    // Each nesting level costs a few stack frames; deeper documents are rejected.
    static constexpr std::size_t kMaxDepth = 4096;

    XmlParser(XmlListener* listener, bool doubleByteAware);
    virtual ~XmlParser();

    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;

    // Delivers the events of the buffer's first element to the listener. False on malformed
    // input, after the events of the well-formed part were delivered. Reads nothing outside
    // [buffer, buffer + length); the buffer need not be zero-terminated. Content after the root
    // element is not looked at. Without a listener there is nothing to do and the result is true.
    bool Parse(const char* buffer, std::size_t length);

private:
    bool ParseElement(const char*& pos, std::size_t depth);
    bool ParseComment(const char*& pos);
    bool ParseAttribute(const char*& pos);
    bool ParseContent(const char*& pos, std::string_view name, std::size_t depth);
    void DeliverText(const char* begin, const char* end);

    std::size_t CharLength(const char* pos, const char* limit) const;
    const char* FindByte(const char* pos, char target) const;
    const char* FindName(const char* pos, bool (*isStop)(char)) const;
    const char* FindCommentEnd(const char* pos) const;
    const char* SkipWhiteSpace(const char* pos) const;
    std::string DecodeEntities(const char* begin, const char* end) const;

    XmlListener* listener_;
    bool doubleByteAware_;
    // End of the buffer being parsed; only valid during Parse.
    const char* end_ = nullptr;
};

}  // namespace harbolinth
