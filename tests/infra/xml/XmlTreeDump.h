#pragma once

#include <string>

#include "infra/xml/XmlCommentElement.h"
#include "infra/xml/XmlNode.h"
#include "infra/xml/XmlNodeElement.h"
#include "infra/xml/XmlTextElement.h"

namespace harbolinth {

// One-line picture of a tree for comparisons: name, attributes in order, namespace
// declarations, then the children in braces. Escaped text shows as "text", raw text as
// r"text", comments as <!--text-->. Bytes are shown as they are, nothing is escaped.
inline std::string DumpTree(const XmlNode& node) {
    std::string out = node.GetQualifiedName();
    for (const std::string& name : node.GetAttributeOrder()) {
        out += " " + name + "=\"" + *node.GetAttribute(name) + "\"";
    }
    for (const auto& [prefix, uri] : node.GetNamespaces()) {
        out += prefix.empty() ? " xmlns" : " xmlns:" + prefix;
        out += "=\"" + uri + "\"";
    }
    out += "{";
    const char* separator = "";
    for (const auto& child : node.GetChildren()) {
        out += separator;
        separator = " ";
        switch (child->GetKind()) {
            case XmlElement::Kind::Node:
                out += DumpTree(*static_cast<const XmlNodeElement&>(*child).GetNode());
                break;
            case XmlElement::Kind::Text: {
                const auto& text = static_cast<const XmlTextElement&>(*child);
                const char* mark = text.GetMode() == XmlTextElement::Mode::Raw ? "r" : "";
                out += mark + ("\"" + text.GetText() + "\"");
                break;
            }
            case XmlElement::Kind::Comment:
                out += "<!--" + static_cast<const XmlCommentElement&>(*child).GetText() + "-->";
                break;
        }
    }
    return out + "}";
}

}  // namespace harbolinth
