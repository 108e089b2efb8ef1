/*
 * Builds and queries one node of an in-memory XML tree: a parent pointer, a name split into prefix
 * and local name, ordinary attributes in a map plus an insertion-order list, namespace
 * declarations in two maps (prefix to URI and back), and an ordered list of owned child entries.
 * Entries carry a kind tag, so GetText and the walkers cast by tag rather than by dynamic_cast.
 * Names starting with "xmlns" are routed to the namespace maps, both when set and when read.
 */
#include "infra/xml/XmlNode.h"

#include <utility>

#include "infra/xml/XmlCommentElement.h"
#include "infra/xml/XmlNodeElement.h"
#include "infra/xml/XmlTextElement.h"

namespace harbolinth {

namespace {

constexpr std::string_view kXmlns = "xmlns";
constexpr std::string_view kXmlnsColon = "xmlns:";

// StringMap's std::less<> comparator lets the lookup take a string_view without building a
// std::string.
const std::string* Find(const XmlNode::StringMap& map, std::string_view key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace

XmlNode::XmlNode(std::string_view qualifiedName) {
    // Example: "soap:Body" gives prefix "soap" and local name "Body"; "Body" leaves the prefix
    // empty.
    const std::size_t colon = qualifiedName.find(':');
    if (colon == std::string_view::npos) {
        localName_ = qualifiedName;
        return;
    }
    prefix_ = qualifiedName.substr(0, colon);
    localName_ = qualifiedName.substr(colon + 1);
}

XmlNode::~XmlNode() = default;

std::string XmlNode::GetQualifiedName() const {
    if (prefix_.empty()) return localName_;
    return prefix_ + ":" + localName_;
}

const std::string& XmlNode::GetText() const {
    // The result is returned by reference, so the fallback must outlive the call; a function-local
    // static does.
    static const std::string empty;
    // Only the first text entry counts: children [Text "x", Node b, Text "y"] give "x".
    for (const auto& child : children_) {
        if (child->GetKind() == XmlElement::Kind::Text) {
            return static_cast<const XmlTextElement&>(*child).GetText();
        }
    }
    return empty;
}

void XmlNode::FirstChildNode(ChildCursor& cursor) const {
    cursor = 0;
    // Leaves the cursor on the first node entry, or at children_.size() when there is none.
    while (cursor < children_.size() && children_[cursor]->GetKind() != XmlElement::Kind::Node) {
        ++cursor;
    }
}

const XmlNode* XmlNode::NextChildNode(ChildCursor& cursor) const {
    for (; cursor < children_.size(); ++cursor) {
        if (children_[cursor]->GetKind() == XmlElement::Kind::Node) {
            // The post-increment moves the cursor past the returned child. Example: children
            // [Text, Node A, Comment, Node B] give A (cursor 2), then B (cursor 4), then null.
            return static_cast<const XmlNodeElement&>(*children_[cursor++]).GetNode();
        }
    }
    return nullptr;
}

XmlNode* XmlNode::NextChildNode(ChildCursor& cursor) {
    // Reuses the const search; the node found belongs to this non-const tree, so it is handed out
    // as non-const.
    return const_cast<XmlNode*>(std::as_const(*this).NextChildNode(cursor));
}

const XmlNode* XmlNode::FindChild(std::string_view localName, std::string_view prefix,
                                  bool recursive) const {
    for (const auto& child : children_) {
        if (child->GetKind() != XmlElement::Kind::Node) continue;
        const XmlNode* node = static_cast<const XmlNodeElement&>(*child).GetNode();
        // Both parts must match byte for byte; an empty prefix argument matches only children
        // without a prefix.
        if (node->localName_ == localName && node->prefix_ == prefix) return node;
        if (!recursive) continue;
        // The subtree is searched before the next sibling, so a deep match under an earlier child
        // wins over a direct later child.
        if (const XmlNode* found = node->FindChild(localName, prefix, true)) return found;
    }
    return nullptr;
}

XmlNode* XmlNode::FindChild(std::string_view localName, std::string_view prefix,
                            bool recursive) {
    return const_cast<XmlNode*>(std::as_const(*this).FindChild(localName, prefix, recursive));
}

const std::string* XmlNode::GetAttribute(std::string_view name) const {
    // The default namespace is stored under the empty prefix.
    if (name == kXmlns) return Find(namespaces_, {});
    // Requiring more than "xmlns:" leaves a bare "xmlns:" to the test below, which gives null, as
    // it does for "xmlnsx".
    if (name.size() > kXmlnsColon.size() && name.starts_with(kXmlnsColon)) {
        return Find(namespaces_, name.substr(kXmlnsColon.size()));
    }
    if (name.starts_with(kXmlns)) return nullptr;
    return Find(attributes_, name);
}

const std::string* XmlNode::GetNamespacePrefix(std::string_view uri) const {
    return Find(reverseNamespaces_, uri);
}

void XmlNode::SetAttribute(std::string_view name, std::string_view value) {
    if (!name.starts_with(kXmlns)) {
        // try_emplace inserts only a new name, so a repeated name updates the value in place and
        // attributeOrder_ gets no duplicate.
        auto [it, inserted] = attributes_.try_emplace(std::string(name), value);
        if (inserted) {
            attributeOrder_.emplace_back(name);
        } else {
            it->second = value;
        }
        return;
    }
    // The name starts with "xmlns" here; a bare "xmlns:" or "xmlnsx" matches neither branch and is
    // dropped.
    if (name == kXmlns) {
        DeclareNamespace({}, value);
    } else if (name.size() > kXmlnsColon.size() && name.starts_with(kXmlnsColon)) {
        DeclareNamespace(name.substr(kXmlnsColon.size()), value);
    }
}

void XmlNode::DeclareNamespace(std::string_view prefix, std::string_view uri) {
    // try_emplace keeps the first entry in each map: declaring "a" then "b" for the same URI
    // records both prefixes, but the URI maps back to "a".
    namespaces_.try_emplace(std::string(prefix), uri);
    reverseNamespaces_.try_emplace(std::string(uri), prefix);
}

void XmlNode::AddText(std::string_view text, bool raw) {
    const auto mode = raw ? XmlTextElement::Mode::Raw : XmlTextElement::Mode::Escaped;
    children_.push_back(std::make_unique<XmlTextElement>(text, mode));
}

void XmlNode::AddComment(std::string_view text) {
    children_.push_back(std::make_unique<XmlCommentElement>(text));
}

XmlNode* XmlNode::AddChild(std::unique_ptr<XmlNode> child) {
    XmlNode* node = child.get();
    // The pointer is taken before ownership moves into the entry; the entry keeps the node alive
    // as long as this node lives.
    if (!node) return nullptr;
    AddElement(std::make_unique<XmlNodeElement>(std::move(child)));
    return node;
}

void XmlNode::AddElement(std::unique_ptr<XmlElement> element) {
    if (!element) return;
    if (element->GetKind() == XmlElement::Kind::Node) {
        // Walkers and the writer rely on every element entry holding a node.
        XmlNode* node = static_cast<XmlNodeElement&>(*element).GetNode();
        if (!node) return;
        // The only place a child's parent_ is set; AddChild goes through here too.
        node->parent_ = this;
    }
    children_.push_back(std::move(element));
}

}  // namespace harbolinth
