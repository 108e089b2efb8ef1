#include "infra/xml/XmlWriter.h"

#include <cstdio>
#include <memory>

#include "infra/xml/XmlCommentElement.h"
#include "infra/xml/XmlNode.h"
#include "platform/AtomicFile.h"
#include "infra/xml/XmlNodeElement.h"
#include "infra/xml/XmlTextElement.h"

namespace harbolinth {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::size_t EscapedLength(std::string_view text) {
    std::size_t length = text.size();
    for (char c : text) {
        switch (c) {
            case '"':
            case '\'': length += 5; break;
            case '&': length += 4; break;
            case '<':
            case '>': length += 3; break;
            default: break;
        }
    }
    return length;
}

// Whether the node has children that put the closing tag on a line of its own.
bool HasMarkupChildren(const XmlNode& node) {
    for (const auto& child : node.GetChildren()) {
        if (child->GetKind() != XmlElement::Kind::Text) return true;
    }
    return false;
}

bool WriteText(const XmlTextElement& text, std::string& out) {
    switch (text.GetMode()) {
        case XmlTextElement::Mode::Raw: out += text.GetText(); return true;
        case XmlTextElement::Mode::Escaped: out += XmlWriter::Escape(text.GetText()); return true;
    }
    return false;
}

// The indent holds the tabs that precede this node's tag; it is lengthened by one tab for the
// children and restored afterwards.
bool SerializeNode(const XmlNode& node, std::string& indent, std::string& out) {
    out += indent;
    out += '<';
    out += node.GetQualifiedName();
    for (const std::string& name : node.GetAttributeOrder()) {
        out += ' ';
        out += name;
        out += "=\"";
        out += XmlWriter::Escape(*node.GetAttribute(name));
        out += '"';
    }
    for (const auto& [prefix, uri] : node.GetNamespaces()) {
        out += prefix.empty() ? " xmlns" : " xmlns:" + prefix;
        out += "=\"";
        out += XmlWriter::Escape(uri);
        out += '"';
    }
    if (node.GetChildren().empty()) {
        out += "/>\n";
        return true;
    }
    const bool markupChildren = HasMarkupChildren(node);
    out += markupChildren ? ">\n" : ">";

    indent.push_back('\t');
    bool written = true;
    for (const auto& child : node.GetChildren()) {
        switch (child->GetKind()) {
            case XmlElement::Kind::Node:
                written = SerializeNode(*static_cast<const XmlNodeElement&>(*child).GetNode(),
                                        indent, out);
                break;
            case XmlElement::Kind::Text:
                written = WriteText(static_cast<const XmlTextElement&>(*child), out);
                break;
            case XmlElement::Kind::Comment:
                out += indent;
                out += "<!--";
                out += static_cast<const XmlCommentElement&>(*child).GetText();
                out += "-->\n";
                break;
        }
        if (!written) break;
    }
    indent.pop_back();
    if (!written) return false;

    if (markupChildren) out += indent;
    out += "</";
    out += node.GetQualifiedName();
    out += ">\n";
    return true;
}

// Text-mode output: each line feed is stored as CR LF.
std::string SplitLineBreaks(const std::string& text) {
    std::string stored;
    stored.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') stored += '\r';
        stored += c;
    }
    return stored;
}

}  // namespace

XmlWriter::XmlWriter(std::string version, std::string encoding,
                     std::vector<std::string> extraLines)
    : version_(std::move(version)),
      encoding_(std::move(encoding)),
      extraLines_(std::move(extraLines)) {}

XmlWriter::~XmlWriter() = default;

std::string XmlWriter::Escape(std::string_view text) {
    std::string escaped;
    escaped.reserve(EscapedLength(text));
    for (char c : text) {
        switch (c) {
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&apos;"; break;
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            default: escaped += c; break;
        }
    }
    return escaped;
}

std::string XmlWriter::Declaration(bool format) const {
    const char* lineEnd = format ? "\n" : "";
    std::string declaration = "<?xml version=\"" + version_ + "\"";
    if (!encoding_.empty()) declaration += " encoding=\"" + encoding_ + "\"";
    declaration += "?>";
    declaration += lineEnd;
    for (const std::string& line : extraLines_) {
        declaration += line;
        declaration += lineEnd;
    }
    return declaration;
}

// Leaves the declaration alone in the document when the tree cannot be written, which is what
// a failed save leaves in the file.
bool XmlWriter::Compose(const XmlNode& root, bool format, std::string& document) const {
    document = Declaration(format);
    // Without format only the root loses its indent; its children are laid out all the same.
    std::string indent = format ? "\t" : "";
    std::string body;
    if (!SerializeNode(root, indent, body)) return false;
    document += body;
    return true;
}

std::optional<std::string> XmlWriter::Serialize(const XmlNode& root, bool format) const {
    std::string document;
    if (!Compose(root, format, document)) return std::nullopt;
    return document;
}

bool XmlWriter::SaveFile(const XmlNode* root, const std::string& path, bool format,
                         bool removeOnFailure) const {
    if (!root) return false;
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;

    std::string document;
    bool saved = Compose(*root, format, document);
    const std::string stored = SplitLineBreaks(document);
    // A short write has to count as failure: once stdio has passed a large block straight to
    // the file and lost it (disk full), closing the stream may still succeed.
    if (std::fwrite(stored.data(), 1, stored.size(), file.get()) != stored.size()) saved = false;
    if (std::fclose(file.release()) != 0) saved = false;
    if (!saved && removeOnFailure) std::remove(path.c_str());
    return saved;
}

bool XmlWriter::ReplaceFile(const XmlNode& root, const std::string& path, bool format) const {
    std::string document;
    if (!Compose(root, format, document)) return false;
    return platform::AtomicFile::Replace(path, SplitLineBreaks(document)) == 0;
}

}  // namespace harbolinth
