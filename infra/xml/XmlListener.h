#pragma once

#include <string_view>

namespace harbolinth {

// Receives the parser's events in document order. Every view is valid only for the duration of
// the call; keep a copy to hold on to it. Attribute values and texts arrive entity-decoded,
// texts trimmed of surrounding white space; comments arrive exactly as written.
class XmlListener {
public:
    virtual ~XmlListener();

    virtual void OnStartElement(std::string_view name) = 0;
    virtual void OnAttribute(std::string_view name, std::string_view value) = 0;
    virtual void OnText(std::string_view text) = 0;
    virtual void OnComment(std::string_view text) = 0;
    virtual void OnEndElement(std::string_view name) = 0;
};

}  // namespace harbolinth
