/*
 * Tests XmlWriter. SaveFile output for a sample tree is compared byte for byte, with and without
 * formatting, and so are declarations with version, encoding and extra lines. Other tests cover
 * escaping, round trips through XmlReader, replacing an existing file, failing writes with and
 * without removal, and write errors. Serialize and Escape are also called directly. The last
 * SaveFile argument asks for the file to be removed when writing fails, and each fixture test
 * works in its own mkdtemp directory, removed afterwards.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "infra/xml/XmlNode.h"
#include "infra/xml/XmlReader.h"
#include "infra/xml/XmlTextElement.h"
#include "infra/xml/XmlWriter.h"
#include "tests/infra/xml/XmlTreeDump.h"

namespace harbolinth {
namespace {

// Adds a new empty element and returns the pointer the parent keeps, so calls can be chained.
XmlNode* AddChild(XmlNode& parent, const char* name) {
    return parent.AddChild(std::make_unique<XmlNode>(name));
}

// The element gets one text entry, and raw true means the text is written without escaping.
XmlNode* AddTextChild(XmlNode& parent, const char* name, const char* text, bool raw) {
    XmlNode* child = AddChild(parent, name);
    child->AddText(text, raw);
    return child;
}

// An index entry as the mail index stores it, next to every other kind of content.
std::unique_ptr<XmlNode> SampleTree() {
    // "version" is set twice, so it keeps first place with the value 3. The xmlns declarations
    // come out after "count" in the expected files, default first, then z. The quote in "a\"b"
    // checks attribute escaping. "p:Mixed" puts text on both sides of an element.
    auto root = std::make_unique<XmlNode>("root");
    root->SetAttribute("version", "2");
    root->SetAttribute("xmlns:z", "urn:z");
    root->SetAttribute("xmlns", "urn:default");
    root->SetAttribute("count", "a\"b");
    root->SetAttribute("version", "3");
    root->AddComment(" index ");
    XmlNode* mail = AddChild(*root, "Mail");
    AddTextChild(*mail, "Id", "0001", true);
    AddTextChild(*mail, "Name", "a<b & c>", false);
    AddTextChild(*mail, "Date", "Mon, 1 Jan 2024", true);
    AddTextChild(*mail, "Size", "42", true);
    AddChild(*root, "Empty");
    XmlNode* mixed = AddChild(*root, "p:Mixed");
    mixed->AddText("before", false);
    AddTextChild(*mixed, "Inner", "x", false);
    mixed->AddText("after", false);
    return root;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

class XmlWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "xmlwriter.XXXXXX");
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string PathOf(const char* name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
};

// The declaration is followed by CRLF, the root is indented one tab, and each level adds one more.
// Elements holding only text stay on one line. Text inside mixed content gets no indent of its
// own, so the next element's indent follows it directly, as in "before\t\t\t<Inner>". A childless
// element is written as "<Empty/>".
TEST_F(XmlWriterTest, FormattedFileIsByteExact) {
    const std::string path = PathOf("formatted.xml");
    ASSERT_TRUE(XmlWriter().SaveFile(SampleTree().get(), path, true, false));
    EXPECT_EQ(ReadFile(path),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "\t<root version=\"3\" count=\"a&quot;b\" xmlns=\"urn:default\" "
              "xmlns:z=\"urn:z\">\r\n"
              "\t\t<!-- index -->\r\n"
              "\t\t<Mail>\r\n"
              "\t\t\t<Id>0001</Id>\r\n"
              "\t\t\t<Name>a&lt;b &amp; c&gt;</Name>\r\n"
              "\t\t\t<Date>Mon, 1 Jan 2024</Date>\r\n"
              "\t\t\t<Size>42</Size>\r\n"
              "\t\t</Mail>\r\n"
              "\t\t<Empty/>\r\n"
              "\t\t<p:Mixed>\r\n"
              "before\t\t\t<Inner>x</Inner>\r\n"
              "after\t\t</p:Mixed>\r\n"
              "\t</root>\r\n");
}

// Without format only the declaration's line break and the root's indent go; the children are
// still laid out line by line.
TEST_F(XmlWriterTest, UnformattedFileIsByteExact) {
    // Every line still ends in CRLF. The root starts at column zero, and every deeper level is one
    // tab less than in the formatted file.
    const std::string path = PathOf("unformatted.xml");
    ASSERT_TRUE(XmlWriter().SaveFile(SampleTree().get(), path, false, false));
    EXPECT_EQ(ReadFile(path),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
              "<root version=\"3\" count=\"a&quot;b\" xmlns=\"urn:default\" "
              "xmlns:z=\"urn:z\">\r\n"
              "\t<!-- index -->\r\n"
              "\t<Mail>\r\n"
              "\t\t<Id>0001</Id>\r\n"
              "\t\t<Name>a&lt;b &amp; c&gt;</Name>\r\n"
              "\t\t<Date>Mon, 1 Jan 2024</Date>\r\n"
              "\t\t<Size>42</Size>\r\n"
              "\t</Mail>\r\n"
              "\t<Empty/>\r\n"
              "\t<p:Mixed>\r\n"
              "before\t\t<Inner>x</Inner>\r\n"
              "after\t</p:Mixed>\r\n"
              "</root>\r\n");
}

// An empty encoding drops that attribute from the declaration. Extra lines follow the declaration
// verbatim, each on its own CRLF line when formatting and run together otherwise. All cases write
// to the same path, so each save must replace the previous content.
TEST_F(XmlWriterTest, DeclarationCarriesVersionEncodingAndExtraLines) {
    const struct {
        XmlWriter writer;
        bool format;
        const char* expected;
    } cases[] = {
        {XmlWriter("1.0", ""), true, "<?xml version=\"1.0\"?>\r\n\t<r/>\r\n"},
        {XmlWriter("1.1", "GB2312", {"<!-- a -->", "<?x?>"}), true,
         "<?xml version=\"1.1\" encoding=\"GB2312\"?>\r\n<!-- a -->\r\n<?x?>\r\n\t<r/>\r\n"},
        {XmlWriter("1.1", "GB2312", {"<!-- a -->"}), false,
         "<?xml version=\"1.1\" encoding=\"GB2312\"?><!-- a --><r/>\r\n"},
    };
    const std::string path = PathOf("declaration.xml");
    const XmlNode root("r");
    for (const auto& test : cases) {
        ASSERT_TRUE(test.writer.SaveFile(&root, path, test.format, false));
        EXPECT_EQ(ReadFile(path), test.expected);
    }
}

// The input holds all five markup bytes plus text that already looks escaped. The escaped child,
// the ordinary attribute and the xmlns value are escaped on writing and decoded once on reading,
// so "&amp;" and "&#65;" come back as written. The raw child goes out unchanged, so its entities
// are decoded on reading, giving "x & y <".
TEST_F(XmlWriterTest, EscapedTextAndValuesReadBackUnchanged) {
    const char* markup = "a<b&c>d\"e'f &amp; &#65;";
    XmlNode root("r");
    root.SetAttribute("v", markup);
    root.SetAttribute("xmlns:p", markup);
    AddTextChild(root, "escaped", markup, false);
    AddTextChild(root, "raw", "x &amp; y &lt;", true);
    const std::string path = PathOf("escaped.xml");
    ASSERT_TRUE(XmlWriter().SaveFile(&root, path, true, false));

    const std::string stored = ReadFile(path);
    EXPECT_NE(stored.find("<escaped>a&lt;b&amp;c&gt;d&quot;e&apos;f &amp;amp; &amp;#65;"
                          "</escaped>"),
              std::string::npos)
        << stored;
    EXPECT_NE(stored.find("<raw>x &amp; y &lt;</raw>"), std::string::npos) << stored;
    for (bool singleByte : {true, false}) {
        std::unique_ptr<XmlNode> read = XmlReader(singleByte).ParseFile(path);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(DumpTree(*read),
                  "r v=\"a<b&c>d\"e'f &amp; &#65;\" xmlns:p=\"a<b&c>d\"e'f &amp; &#65;\"{"
                  "escaped{\"a<b&c>d\"e'f &amp; &#65;\"} raw{\"x & y <\"}}");
    }
}

// Both layouts are saved to the same path in turn. The indentation and line breaks that formatting
// adds must be dropped on reading, through trimming and discarding white-space-only text, for the
// dumps to match the parsed original.
TEST_F(XmlWriterTest, ParsedDocumentsSurviveSaveAndReload) {
    const char* document =
        "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n"
        "<p:root xmlns:p=\"urn:p\" b=\"2\" a=\"&lt;\">\n"
        "  <!-- 中文 -->\n"
        "  <Mail><Id>1</Id><Name>x &amp; y</Name><Empty/></Mail>\n"
        "  text<p:x/>more\n"
        "</p:root>";
    std::unique_ptr<XmlNode> original = XmlReader(false).Parse(document);
    ASSERT_NE(original, nullptr);
    const std::string path = PathOf("reload.xml");
    for (bool format : {true, false}) {
        ASSERT_TRUE(XmlWriter().SaveFile(original.get(), path, format, false));
        std::unique_ptr<XmlNode> reloaded = XmlReader(false).ParseFile(path);
        ASSERT_NE(reloaded, nullptr) << ReadFile(path);
        EXPECT_EQ(DumpTree(*reloaded), DumpTree(*original));
    }
}

// Names are written as their qualified names, so an element named with a leading colon loses
// it: "::" comes out as ":", and that reads back as an element without a name.
TEST(XmlWriterSerializeTest, LeadingColonIsDroppedFromWrittenNames) {
    // Serialize returns the document as a string. Here it ends in a single "\n", whereas the saved
    // files end in "\r\n".
    const struct {
        const char* document;
        const char* written;
    } cases[] = {
        {"<:a/>", "<a/>"},
        {"<::/>", "<:/>"},
        {"<:/>", "</>"},
    };
    for (const auto& test : cases) {
        std::unique_ptr<XmlNode> root = XmlReader(true).Parse(test.document);
        ASSERT_NE(root, nullptr) << test.document;
        EXPECT_EQ(XmlWriter("1.0", "").Serialize(*root, false),
                  std::string("<?xml version=\"1.0\"?>") + test.written + "\n")
            << test.document;
    }
}

// The old content is 4096 bytes, far longer than the new document, so the exact comparison shows
// the file was cut to the new length.
TEST_F(XmlWriterTest, SaveReplacesAnExistingFile) {
    const std::string path = PathOf("existing.xml");
    std::ofstream(path, std::ios::binary) << std::string(4096, 'x');
    const XmlNode root("r");
    ASSERT_TRUE(XmlWriter().SaveFile(&root, path, false, false));
    EXPECT_EQ(ReadFile(path), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>\r\n");
}

// A text entry of a mode the writer does not know fails the whole write, however deep.
std::unique_ptr<XmlNode> UnwritableTree() {
    // The bad entry sits two levels down, under a and b, so the failure has to come from deep in
    // the tree.
    auto root = std::make_unique<XmlNode>("r");
    XmlNode* inner = AddChild(*AddChild(*root, "a"), "b");
    inner->AddElement(
        std::make_unique<XmlTextElement>("t", static_cast<XmlTextElement::Mode>(3)));
    return root;
}

// Serialize gives no value for this tree. With removal asked, the path no longer exists
// afterwards. Without it, the file holds only the declaration line, so nothing of the tree reaches
// it.
TEST_F(XmlWriterTest, FailedSerialisationRemovesTheFileOnlyWhenAsked) {
    const std::unique_ptr<XmlNode> root = UnwritableTree();
    EXPECT_FALSE(XmlWriter().Serialize(*root, true).has_value());

    const std::string removed = PathOf("removed.xml");
    EXPECT_FALSE(XmlWriter().SaveFile(root.get(), removed, true, true));
    EXPECT_FALSE(std::filesystem::exists(removed));

    const std::string kept = PathOf("kept.xml");
    EXPECT_FALSE(XmlWriter().SaveFile(root.get(), kept, true, false));
    EXPECT_EQ(ReadFile(kept), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
}

// Nothing was opened, so nothing may be removed, not even an empty directory at the path.
TEST_F(XmlWriterTest, SaveFailsBeforeOpeningWithoutTouchingThePath) {
    // A null root, a missing parent directory and a path that is a directory all fail. No file
    // appears, and the directory stays even though removal was asked.
    const XmlNode root("r");
    EXPECT_FALSE(XmlWriter().SaveFile(nullptr, PathOf("none.xml"), true, true));
    EXPECT_FALSE(std::filesystem::exists(PathOf("none.xml")));
    EXPECT_FALSE(XmlWriter().SaveFile(&root, PathOf("missing/dir.xml"), true, true));
    const std::string directory = PathOf("directory");
    std::filesystem::create_directory(directory);
    EXPECT_FALSE(XmlWriter().SaveFile(&root, directory, true, true));
    EXPECT_TRUE(std::filesystem::is_directory(directory));
}

// /dev/full accepts the open and refuses every byte: a small document fails when the stream is
// closed, a large one already in the write.
TEST_F(XmlWriterTest, WriteErrorsAreReported) {
    // The large root carries 1 << 20 (1,048,576) bytes of raw text. Both roots must make SaveFile
    // return false.
    XmlNode small("r");
    XmlNode large("r");
    large.AddText(std::string(1 << 20, 'x'), true);
    for (const XmlNode* root : {&small, &large}) {
        EXPECT_FALSE(XmlWriter().SaveFile(root, "/dev/full", true, false));
    }
}

// Only the five markup bytes become named entities. Multi-byte characters, high bytes, tabs and
// line breaks pass through unchanged, the escaped '<' in the second input becomes "&lt;", and an
// empty input stays empty.
TEST(XmlWriterEscapeTest, EscapesTheFiveMarkupBytesOnly) {
    EXPECT_EQ(XmlWriter::Escape("\"'&<>"), "&quot;&apos;&amp;&lt;&gt;");
    EXPECT_EQ(XmlWriter::Escape("中\x81\x3C\t\r\n"), "中\x81&lt;\t\r\n");
    EXPECT_EQ(XmlWriter::Escape(""), "");
}

}  // namespace
}  // namespace harbolinth
