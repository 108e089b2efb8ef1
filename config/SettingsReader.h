#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "infra/xml/XmlListener.h"
#include "infra/xml/XmlParser.h"

namespace harbolinth {

class XmlNode;

// Reads a settings file into a tree the way the XML reader does (double-byte-aware), but
// keeps what a damaged file still holds: every child element of the root that was closed
// before the damage is kept, the one the damage cut short is dropped. A settings file edited
// by hand or cut short then still gives the accounts before the damage. Texts that are not
// UTF-8 are read as GB18030 (see LegacyText).
class SettingsReader : public XmlListener {
public:
    SettingsReader();
    ~SettingsReader() override;

    // Parses up to the first zero byte; CR LF pairs count as line feeds. Null when no root
    // element began. intact tells whether the whole document was well-formed.
    std::unique_ptr<XmlNode> Parse(std::string_view document, bool& intact);
    // Null as well for a missing or unreadable file.
    std::unique_ptr<XmlNode> ParseFile(const std::string& path, bool& intact);

    // The number at the start of a text by atoi's rules (white space, a sign, decimal digits),
    // held to the int32 range instead of overflowing.
    static int32_t ReadNumber(std::string_view text);

private:
    void OnStartElement(std::string_view name) override;
    void OnAttribute(std::string_view name, std::string_view value) override;
    void OnText(std::string_view text) override;
    void OnComment(std::string_view text) override;
    void OnEndElement(std::string_view name) override;

    XmlParser parser_;
    std::unique_ptr<XmlNode> root_;
    // The child of the root being read; it joins the root when its end tag comes.
    std::unique_ptr<XmlNode> pending_;
    XmlNode* current_ = nullptr;
};

}  // namespace harbolinth
