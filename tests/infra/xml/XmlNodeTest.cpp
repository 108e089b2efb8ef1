/*
 * Tests XmlNode by itself and on a parsed tree. They cover how a name splits into prefix and local
 * name, and how SetAttribute sends xmlns names into the namespace maps or drops them. They also
 * check which value wins when a name repeats, and how child walks, FindChild and GetText pass over
 * text and comment entries. The fixture parses one fixed document before each test, while the
 * other tests build nodes by hand.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "infra/xml/XmlNode.h"
#include "infra/xml/XmlReader.h"
#include "tests/infra/xml/XmlTreeDump.h"

namespace harbolinth {
namespace {

// Copies the string behind a getter's pointer into an optional, or gives nullopt for null.
// EXPECT_EQ can then compare an absent or present result directly and print it on failure.
std::optional<std::string> Optional(const std::string* value) {
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

// The cases show that only the first colon splits the name, so "p:a:b" keeps "a:b" as its local
// name. They also show that the qualified name is the local name alone whenever the prefix is
// empty.
TEST(XmlNodeTest, QualifiedNameSplitsAtTheFirstColon) {
    const struct {
        const char* name;
        const char* prefix;
        const char* localName;
        const char* qualifiedName;
    } cases[] = {
        {"a", "", "a", "a"},
        {"p:a", "p", "a", "p:a"},
        {"p:a:b", "p", "a:b", "p:a:b"},
        {":a", "", "a", "a"},
        {"p:", "p", "", "p:"},
        // A leading colon leaves the prefix empty and is lost from the qualified name.
        {"::", "", ":", ":"},
        {":", "", "", ""},
    };
    // Streaming test.name after each expectation tells which row of the table failed.
    for (const auto& test : cases) {
        XmlNode node(test.name);
        EXPECT_EQ(node.GetPrefix(), test.prefix) << test.name;
        EXPECT_EQ(node.GetLocalName(), test.localName) << test.name;
        EXPECT_EQ(node.GetQualifiedName(), test.qualifiedName) << test.name;
    }
}

// Which names are ordinary attributes, which declare a namespace and which are dropped, and
// how each reads back.
TEST(XmlNodeTest, SetAttributeSortsXmlnsNamesFromOrdinaryOnes) {
    // Each row sets its name to "v" on a fresh node and checks three results: the attribute order,
    // the namespace map and what GetAttribute returns for that name. Only "xmlns" and "xmlns:"
    // followed by a non-empty prefix become declarations, and the match is case-sensitive.
    // "xmlns:" and "xmlnsp" are lost entirely. Declarations still read back through GetAttribute
    // although they never enter the order.
    const struct {
        const char* name;
        std::vector<std::string> order;
        XmlNode::StringMap namespaces;
        std::optional<std::string> readBack;
    } cases[] = {
        {"id", {"id"}, {}, "v"},
        {"xml", {"xml"}, {}, "v"},
        {"xmln", {"xmln"}, {}, "v"},
        {"xmlns", {}, {{"", "v"}}, "v"},
        {"xmlns:p", {}, {{"p", "v"}}, "v"},
        {"xmlns:", {}, {}, std::nullopt},
        {"xmlnsp", {}, {}, std::nullopt},
        {"Xmlns", {"Xmlns"}, {}, "v"},
    };
    for (const auto& test : cases) {
        XmlNode node("a");
        node.SetAttribute(test.name, "v");
        EXPECT_EQ(node.GetAttributeOrder(), test.order) << test.name;
        EXPECT_EQ(node.GetNamespaces(), test.namespaces) << test.name;
        EXPECT_EQ(Optional(node.GetAttribute(test.name)), test.readBack) << test.name;
    }
}

// Setting "b" again replaces its value but keeps its first place ahead of "a". A name that was
// never set gives null, not an empty string.
TEST(XmlNodeTest, AttributesKeepFirstPlaceAndLastValue) {
    XmlNode node("a");
    node.SetAttribute("b", "1");
    node.SetAttribute("a", "2");
    node.SetAttribute("b", "3");
    EXPECT_EQ(node.GetAttributeOrder(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(Optional(node.GetAttribute("b")), "3");
    EXPECT_EQ(node.GetAttribute("c"), nullptr);
}

// Each map keeps the first value of each of its keys on its own, so a refused redeclaration of
// a prefix still names that prefix for its new URI.
TEST(XmlNodeTest, NamespaceDeclarationsKeepTheFirstValueInBothDirections) {
    // Trace: p maps to urn:1. The second p is refused in the prefix map, but urn:2 has no prefix
    // yet, so the reverse map records p for it. q and the default prefix are new keys in the
    // prefix map, but urn:1 and urn:2 keep p in the reverse map.
    XmlNode node("a");
    node.SetAttribute("xmlns:p", "urn:1");
    node.SetAttribute("xmlns:p", "urn:2");
    node.SetAttribute("xmlns:q", "urn:1");
    node.SetAttribute("xmlns", "urn:2");
    EXPECT_EQ(node.GetNamespaces(),
              (XmlNode::StringMap{{"", "urn:2"}, {"p", "urn:1"}, {"q", "urn:1"}}));
    EXPECT_EQ(Optional(node.GetNamespacePrefix("urn:1")), "p");
    EXPECT_EQ(Optional(node.GetNamespacePrefix("urn:2")), "p");
    EXPECT_EQ(node.GetNamespacePrefix("urn:3"), nullptr);
    EXPECT_EQ(Optional(node.GetAttribute("xmlns")), "urn:2");
    EXPECT_EQ(Optional(node.GetAttribute("xmlns:q")), "urn:1");
    // Declarations only go to the namespace maps, never into the attribute order.
    EXPECT_TRUE(node.GetAttributeOrder().empty());
}

// Texts, comments and elements interleaved; the walks and queries must see only what they ask
// for.
class XmlNodeTreeTest : public ::testing::Test {
protected:
    // The argument true selects single-byte mode. The root holds, in order: a text, a comment, a
    // (with t id 1 two levels down), a text, p:t id 2, t id 3, and u with two texts around a
    // comment. The ASSERT ends the test before any query runs on a null root.
    void SetUp() override {
        root_ = XmlReader(true).Parse(
            "<r>lead<!--c--><a><b><t id=\"1\"/></b></a>mid<p:t id=\"2\"/><t id=\"3\"/>"
            "<u>first<!--x-->second</u></r>");
        ASSERT_NE(root_, nullptr);
    }

    // Labels a found node by its id attribute, or by its qualified name when it has none, and
    // gives "none" for null. This lets the tables state expected hits as short strings.
    static std::string Id(const XmlNode* node) {
        if (!node) return "none";
        const std::string* id = node->GetAttribute("id");
        return id ? *id : node->GetQualifiedName();
    }

    std::unique_ptr<XmlNode> root_;
};

// FirstChildNode resets the cursor for that node, and NextChildNode returns only element children.
// After the last one it gives null, and again on a further call. The same cursor is reused for the
// leaf after being reset on it, and a node holding only text yields nothing.
TEST_F(XmlNodeTreeTest, ChildWalkSkipsTextsAndComments) {
    std::vector<std::string> seen;
    XmlNode::ChildCursor cursor;
    root_->FirstChildNode(cursor);
    while (const XmlNode* child = root_->NextChildNode(cursor)) seen.push_back(Id(child));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "2", "3", "u"}));
    EXPECT_EQ(root_->NextChildNode(cursor), nullptr);

    XmlNode leaf("x");
    leaf.AddText("only text", false);
    leaf.FirstChildNode(cursor);
    EXPECT_EQ(leaf.NextChildNode(cursor), nullptr);
}

// Without recursion only direct children count, and the prefix must match as well: plain "t" skips
// p:t and finds id 3, while prefix p finds id 2. With recursion the search goes depth first, so id
// 1 inside a is found before later siblings. The name is compared with the local name exactly, so
// "p:t", "T" and "" match nothing.
TEST_F(XmlNodeTreeTest, FindChildMatchesLocalNameAndPrefix) {
    const struct {
        const char* localName;
        const char* prefix;
        bool recursive;
        const char* found;
    } cases[] = {
        {"t", "", false, "3"},
        {"t", "", true, "1"},  // inside the first child before the later sibling
        {"t", "p", false, "2"},
        {"p:t", "", true, "none"},
        {"T", "", true, "none"},
        {"b", "", false, "none"},
        {"b", "", true, "b"},
        {"", "", true, "none"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(Id(root_->FindChild(test.localName, test.prefix, test.recursive)), test.found)
            << test.localName << " " << test.prefix << " " << test.recursive;
    }
}

// Only the first text child is returned ("second" in u is never seen), and comments do not count
// as text. A node with no text gives an empty string.
TEST_F(XmlNodeTreeTest, GetTextGivesTheFirstTextOrEmpty) {
    EXPECT_EQ(root_->GetText(), "lead");
    EXPECT_EQ(root_->FindChild("u")->GetText(), "first");
    EXPECT_EQ(root_->FindChild("a")->GetText(), "");
    XmlNode commented("c");
    commented.AddComment("not text");
    EXPECT_EQ(commented.GetText(), "");
}

// AddChild sets the parent and returns the pointer the parent keeps, or null for a null child.
// Neither AddElement call leaves anything in the dump: one passes an element wrapping no node, the
// other passes null. AddText with true stores raw text, which the dump marks r"t".
TEST(XmlNodeTest, AddedChildrenBelongToTheirParent) {
    XmlNode root("r");
    XmlNode* child = root.AddChild(std::make_unique<XmlNode>("c"));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetParent(), &root);
    EXPECT_EQ(root.AddChild(nullptr), nullptr);
    root.AddElement(std::make_unique<XmlNodeElement>(nullptr));
    root.AddElement(nullptr);
    root.AddText("t", true);
    EXPECT_EQ(DumpTree(root), "r{c{} r\"t\"}");
}

}  // namespace
}  // namespace harbolinth
