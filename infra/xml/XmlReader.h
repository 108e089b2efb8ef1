#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "infra/xml/XmlListener.h"
#include "infra/xml/XmlParser.h"

namespace harbolinth {

class XmlNode;

// Builds a tree from a document. Meant to live for one parse as a local object; the returned
// tree belongs to the caller. Every failure gives null: a missing, empty or unreadable file and
// malformed or too deeply nested input alike. A document whose first construct is a comment
// has no root element and gives null as well.
class XmlReader : public XmlListener {
public:
    // singleByte: every byte is a character (the mail index). Otherwise bytes with the top bit
    // set are stepped over as multi-byte characters (settings files, the update description).
    explicit XmlReader(bool singleByte);
    ~XmlReader() override;

    // The buffer need not be zero-terminated; nothing outside it is read.
    std::unique_ptr<XmlNode> Parse(const char* buffer, std::size_t length);
    // Parses up to the first zero byte.
    std::unique_ptr<XmlNode> Parse(const char* zeroTerminated);
    // Reads the whole file as text (CR LF pairs become LF) and parses it up to the first zero
    // byte.
    std::unique_ptr<XmlNode> ParseFile(const std::string& path);

    // Reads a whole regular file the way ParseFile does (CR LF pairs become LF), for a
    // listener of the caller's that builds no tree. False when it cannot be read or is empty.
    static bool ReadTextFile(const std::string& path, std::string& content);

private:
    void OnStartElement(std::string_view name) override;
    void OnAttribute(std::string_view name, std::string_view value) override;
    void OnText(std::string_view text) override;
    void OnComment(std::string_view text) override;
    void OnEndElement(std::string_view name) override;

    XmlParser parser_;
    std::unique_ptr<XmlNode> root_;
    // Receives attributes, texts and children; the root again once the parse is through.
    XmlNode* current_ = nullptr;
};

}  // namespace harbolinth
