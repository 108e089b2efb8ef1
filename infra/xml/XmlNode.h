#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "infra/xml/XmlElement.h"

namespace harbolinth {

// An element of an XML tree. A node owns its children (through their child-list entries), so
// destroying the root destroys the whole tree. Names, values and texts are byte strings, compared
// byte for byte.
class XmlNode {
public:
    using ChildList = std::vector<std::unique_ptr<XmlElement>>;
    using StringMap = std::map<std::string, std::string, std::less<>>;
    // Position of a FirstChildNode/NextChildNode walk; any value is safe to pass.
    using ChildCursor = std::size_t;

    // Splits the qualified name at its first colon: "p:a:b" has prefix "p" and local name "a:b".
    explicit XmlNode(std::string_view qualifiedName);
    virtual ~XmlNode();

    XmlNode(const XmlNode&) = delete;
    XmlNode& operator=(const XmlNode&) = delete;

    XmlNode* GetParent() const { return parent_; }
    const std::string& GetLocalName() const { return localName_; }
    const std::string& GetPrefix() const { return prefix_; }
    std::string GetQualifiedName() const;

    // The text of the first text child; empty when there is none.
    const std::string& GetText() const;

    // Walk over the element children only, skipping texts and comments:
    //   XmlNode::ChildCursor cursor; node.FirstChildNode(cursor);
    //   while (XmlNode* child = node.NextChildNode(cursor)) { ... }
    void FirstChildNode(ChildCursor& cursor) const;
    const XmlNode* NextChildNode(ChildCursor& cursor) const;
    XmlNode* NextChildNode(ChildCursor& cursor);

    // First element child with this local name and prefix (case-sensitive). With recursive the
    // search is depth-first in document order: a child's subtree is searched before its next
    // sibling. Null when nothing matches.
    const XmlNode* FindChild(std::string_view localName, std::string_view prefix = {},
                             bool recursive = false) const;
    XmlNode* FindChild(std::string_view localName, std::string_view prefix = {},
                       bool recursive = false);

    // "xmlns" gives the default namespace declared on this node, "xmlns:p" the URI declared for
    // prefix p; other names starting with "xmlns" give null; anything else is an ordinary
    // attribute. Null when absent.
    const std::string* GetAttribute(std::string_view name) const;

    // Ordinary attribute names in the order they were first set (the order they are written in).
    const std::vector<std::string>& GetAttributeOrder() const { return attributeOrder_; }
    // Namespace declarations of this node, prefix to URI, in ascending byte order of prefix;
    // the empty prefix is the default namespace.
    const StringMap& GetNamespaces() const { return namespaces_; }
    // The prefix first declared on this node for the URI, or null.
    const std::string* GetNamespacePrefix(std::string_view uri) const;
    const ChildList& GetChildren() const { return children_; }

    // "xmlns" and "xmlns:p" declare namespaces (the first declaration of a prefix or URI wins);
    // other names starting with "xmlns" are dropped. Setting an ordinary attribute again
    // replaces its value but keeps its place in the order.
    void SetAttribute(std::string_view name, std::string_view value);
    // Raw text is written unchanged; otherwise the writer escapes it.
    void AddText(std::string_view text, bool raw);
    void AddComment(std::string_view text);
    // Takes ownership of the child and becomes its parent. Returns the child (null is ignored).
    XmlNode* AddChild(std::unique_ptr<XmlNode> child);
    // Appends any kind of entry; an element entry's node gets this node as its parent. Null
    // entries, and element entries without a node, are dropped.
    void AddElement(std::unique_ptr<XmlElement> element);

private:
    void DeclareNamespace(std::string_view prefix, std::string_view uri);

    XmlNode* parent_ = nullptr;
    std::string prefix_;
    std::string localName_;
    ChildList children_;
    StringMap attributes_;
    std::vector<std::string> attributeOrder_;
    StringMap namespaces_;
    StringMap reverseNamespaces_;
};

}  // namespace harbolinth
