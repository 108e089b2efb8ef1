/*
 * Tests XmlReader through table-driven cases and standalone tests. Each ParseCase gives an input,
 * the reader modes it applies to, and the expected DumpTree output, or none when the parse must
 * fail. Inputs are copied into heap blocks of exactly their size, so reading past the end is
 * caught. The tables cover the prolog, comments, attributes, content and entities, namespaces, and
 * how high bytes are handled in each mode. The remaining tests check the nesting bound, every
 * truncation of one document, zero-terminated input, reusing a reader after a failure, parent
 * links, and ParseFile on temporary files.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "infra/xml/XmlNode.h"
#include "infra/xml/XmlParser.h"
#include "infra/xml/XmlReader.h"
#include "tests/infra/xml/XmlTreeDump.h"

namespace harbolinth {
namespace {

using namespace std::string_literals;

// Chooses which reader modes a case runs in. Where the two modes give different results, the same
// input appears as two rows, one SingleByte and one DoubleByte.
enum class Modes { Both, SingleByte, DoubleByte };

struct ParseCase {
    const char* label;
    std::string input;
    Modes modes;
    // Dump of the tree, or none when the parse must fail.
    std::optional<std::string> tree;
};

// gtest calls PrintTo to show a parameter. Printing only the label keeps failure messages short
// and keeps raw input bytes out of them.
void PrintTo(const ParseCase& test, std::ostream* out) {
    *out << test.label;
}

// Parses from a heap block of exactly the input's size, so that reading one byte too far is
// caught by the address sanitizer.
std::unique_ptr<XmlNode> ParseExact(const std::string& input, bool singleByte) {
    // No terminating zero is copied, so the reader can only stop at the length it is given.
    auto buffer = std::make_unique<char[]>(input.size());
    std::memcpy(buffer.get(), input.data(), input.size());
    XmlReader reader(singleByte);
    return reader.Parse(buffer.get(), input.size());
}

// Gives none for a failed parse, so the result compares directly with ParseCase::tree.
std::optional<std::string> DumpParse(const std::string& input, bool singleByte) {
    std::unique_ptr<XmlNode> root = ParseExact(input, singleByte);
    if (!root) return std::nullopt;
    return DumpTree(*root);
}

class XmlReaderParseTest : public ::testing::TestWithParam<ParseCase> {};

// Both runs the case in the two modes, SingleByte skips the second call and DoubleByte skips the
// first. The streamed text tells which mode failed.
TEST_P(XmlReaderParseTest, GivesTheExpectedTreeOrNone) {
    const ParseCase& test = GetParam();
    if (test.modes != Modes::DoubleByte) {
        EXPECT_EQ(DumpParse(test.input, true), test.tree) << "single-byte mode";
    }
    if (test.modes != Modes::SingleByte) {
        EXPECT_EQ(DumpParse(test.input, false), test.tree) << "double-byte-aware mode";
    }
}

// The byte order mark and an XML declaration may come before the root, but white space may come
// before it only after a declaration. Anything after the root's end tag is ignored, even broken
// markup. The root must be closed, or the parse fails.
const ParseCase kDocumentCases[] = {
    {"BareRoot", "<a/>", Modes::Both, "a{}"},
    {"DeclarationThenWhiteSpace", "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n \t<a/>",
     Modes::Both, "a{}"},
    {"ByteOrderMarkAndDeclaration", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<a/>", Modes::Both,
     "a{}"},
    {"ByteOrderMarkAlone", "\xEF\xBB\xBF<a/>", Modes::Both, "a{}"},
    {"WhiteSpaceBeforeRootNeedsDeclaration", " <a/>", Modes::Both, std::nullopt},
    {"Empty", "", Modes::Both, std::nullopt},
    {"OnlyByteOrderMark", "\xEF\xBB\xBF", Modes::Both, std::nullopt},
    {"OnlyDeclaration", "<?xml version=\"1.0\"?>\r\n", Modes::Both, std::nullopt},
    {"UnterminatedDeclaration", "<?xml version=\"1.0\"", Modes::Both, std::nullopt},
    {"TextBeforeRoot", "x<a/>", Modes::Both, std::nullopt},
    {"ZeroByteBeforeRoot", "<?xml?>\0<a/>"s, Modes::Both, std::nullopt},
    {"ContentAfterRootIgnored", "<a/><b>&garbage", Modes::Both, "a{}"},
    {"RootLeftOpen", "<a>text", Modes::Both, std::nullopt},
    {"EndTagCutShort", "<a></a", Modes::Both, std::nullopt},
    {"LessThanAtEnd", "<a><", Modes::Both, std::nullopt},
};
// The name generator makes each label the test name, so labels must be unique within a suite and
// valid as gtest names.
INSTANTIATE_TEST_SUITE_P(Document, XmlReaderParseTest, ::testing::ValuesIn(kDocumentCases),
                         [](const auto& info) { return std::string(info.param.label); });

// A comment before the root gives no tree, even after a declaration. Inside an element a comment
// is kept verbatim, with no entity decoding, and "<!--x--->" keeps its extra dash. Any other "<!"
// form fails, including DOCTYPE, CDATA and "<!-".
const ParseCase kCommentCases[] = {
    {"CommentFirstGivesNoTree", "<!-- note --><a/>", Modes::Both, std::nullopt},
    {"CommentFirstAfterDeclaration", "<?xml?>\n<!--x--><a/>", Modes::Both, std::nullopt},
    {"CommentKeptVerbatim", "<a><!-- a &amp; <b> --></a>", Modes::Both,
     "a{<!-- a &amp; <b> -->}"},
    {"EmptyComment", "<a><!----></a>", Modes::Both, "a{<!---->}"},
    {"CommentEndingInDash", "<a><!--x---></a>", Modes::Both, "a{<!--x--->}"},
    {"UnterminatedComment", "<a><!-- x </a>", Modes::Both, std::nullopt},
    {"DocumentTypeRejected", "<a><!DOCTYPE a></a>", Modes::Both, std::nullopt},
    {"CdataRejected", "<a><![CDATA[x]]></a>", Modes::Both, std::nullopt},
    {"SingleDashRejected", "<a><!-x--></a>", Modes::Both, std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Comments, XmlReaderParseTest, ::testing::ValuesIn(kCommentCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Values must use double quotes. White space is allowed around "=" and before "/>" but not between
// "/" and ">", and no space is needed between attributes. '<' and '/' inside a value are plain
// bytes. A repeated name keeps its first place and its last value. The five named entities are
// decoded in values, but "&#34;" stays as written.
const ParseCase kAttributeCases[] = {
    {"AttributesInDocumentOrder", "<a z=\"1\" b=\"2\"/>", Modes::Both, "a z=\"1\" b=\"2\"{}"},
    {"ApostrophesFail", "<a x='1'/>", Modes::Both, std::nullopt},
    {"WhiteSpaceAroundEqualsAndBeforeSlash", "<a x = \"1\"\t/>", Modes::Both, "a x=\"1\"{}"},
    {"WhiteSpaceBetweenSlashAndGreaterFails", "<a x=\"1\"/ >", Modes::Both, std::nullopt},
    {"NameWithoutValueFails", "<a x/>", Modes::Both, std::nullopt},
    {"UnquotedValueFails", "<a x=1/>", Modes::Both, std::nullopt},
    {"UnterminatedValueFails", "<a x=\"1/>", Modes::Both, std::nullopt},
    {"EmptyNameFails", "<a =\"1\"/>", Modes::Both, std::nullopt},
    {"NoSeparatorNeeded", "<a x=\"1\"y=\"2\"/>", Modes::Both, "a x=\"1\" y=\"2\"{}"},
    {"MarkupInsideValue", "<a x=\"<b>/\"/>", Modes::Both, "a x=\"<b>/\"{}"},
    {"RepeatedNameKeepsFirstPlace", "<a x=\"1\" y=\"2\" x=\"3\"/>", Modes::Both,
     "a x=\"3\" y=\"2\"{}"},
    {"EntitiesInValue", "<a x=\"&quot;&#34;&lt;\"/>", Modes::Both, "a x=\"\"&#34;<\"{}"},
};
INSTANTIATE_TEST_SUITE_P(Attributes, XmlReaderParseTest, ::testing::ValuesIn(kAttributeCases),
                         [](const auto& info) { return std::string(info.param.label); });

// End tags must match the open name exactly, prefix and case included. White space may come before
// ">" but not after "</". White-space-only text is dropped, and other text is trimmed at both
// ends. Entities are decoded once, so "&amp;amp;" gives "&amp;", while unknown, unterminated and
// numeric references stay as written. A zero byte inside text survives, because the length bounds
// the input.
const ParseCase kContentCases[] = {
    {"WhiteSpaceInsideTags", "<a\r\n\t><b\n/></a\t\r\n>", Modes::Both, "a{b{}}"},
    {"WhiteSpaceAfterEndTagSlashFails", "<a></ a>", Modes::Both, std::nullopt},
    {"WhiteSpaceOnlyTextDropped", "<a> \r\n\t </a>", Modes::Both, "a{}"},
    {"EndTagMismatch", "<a></b>", Modes::Both, std::nullopt},
    {"EndTagIsCaseSensitive", "<a></A>", Modes::Both, std::nullopt},
    {"CrossedEndTags", "<a><b></a></b>", Modes::Both, std::nullopt},
    {"EndTagNeedsThePrefix", "<p:a></a>", Modes::Both, std::nullopt},
    {"EndTagWithSlash", "<a></a/>", Modes::Both, std::nullopt},
    {"TextTrimmedAndDecoded", "<a>  x &amp; y \r\n</a>", Modes::Both, "a{\"x & y\"}"},
    {"NumericReferencesKept", "<a>&#65;&#x42;</a>", Modes::Both, "a{\"&#65;&#x42;\"}"},
    {"FiveEntitiesDecodedOnce", "<a>&lt;&gt;&quot;&apos;&amp;amp;</a>", Modes::Both,
     "a{\"<>\"'&amp;\"}"},
    {"UnknownAndUnterminatedEntitiesKept", "<a>&nbsp; &amp</a>", Modes::Both,
     "a{\"&nbsp; &amp\"}"},
    {"MixedContentInOrder", "<a> one <b/> two <!--c--> three </a>", Modes::Both,
     "a{\"one\" b{} \"two\" <!--c--> \"three\"}"},
    {"NestedElements", "<r><m><id>1</id><n>x</n></m></r>", Modes::Both,
     "r{m{id{\"1\"} n{\"x\"}}}"},
    {"ZeroByteInText", "<a>x\0y</a>"s, Modes::Both, "a{\"x\0y\"}"s},
};
// Each table gets its own suite prefix, so the same label may appear in two tables.
INSTANTIATE_TEST_SUITE_P(Content, XmlReaderParseTest, ::testing::ValuesIn(kContentCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Declarations leave the attribute order, so the dump shows them after the ordinary attributes.
// Malformed xmlns names vanish, and the first declaration of a prefix wins.
const ParseCase kNamespaceCases[] = {
    {"PrefixDeclaredOnItsElement", "<p:a xmlns:p=\"urn:p\" x=\"1\"/>", Modes::Both,
     "p:a x=\"1\" xmlns:p=\"urn:p\"{}"},
    {"DefaultNamespace", "<a xmlns=\"urn:d\"/>", Modes::Both, "a xmlns=\"urn:d\"{}"},
    {"MalformedXmlnsNamesDropped", "<a xmlns:=\"u\" xmlnsx=\"v\"/>", Modes::Both, "a{}"},
    {"ShortNameIsOrdinary", "<a xmln=\"v\"/>", Modes::Both, "a xmln=\"v\"{}"},
    {"FirstDeclarationWins", "<a xmlns:p=\"1\" xmlns:p=\"2\"/>", Modes::Both,
     "a xmlns:p=\"1\"{}"},
};
INSTANTIATE_TEST_SUITE_P(Namespaces, XmlReaderParseTest, ::testing::ValuesIn(kNamespaceCases),
                         [](const auto& info) { return std::string(info.param.label); });

// A byte with the top bit set and the byte after it form one character in double-byte-aware
// mode, unless a well-formed UTF-8 sequence starts there.
const ParseCase kMultiByteCases[] = {
    {"Utf8NamesValuesAndText", "<名 属性=\"值\">中文</名>", Modes::Both,
     "名 属性=\"值\"{\"中文\"}"},
    {"Utf8ThreeByteCharBeforeLessThan", "<a>中<b/>中</a>", Modes::Both,
     "a{\"中\" b{} \"中\"}"},
    {"Utf8FourByteChar", "<a x=\"😀\">😀</a>", Modes::Both, "a x=\"😀\"{\"😀\"}"},
    {"GbkText", "<a>\xD6\xD0\xCE\xC4</a>", Modes::Both, "a{\"\xD6\xD0\xCE\xC4\"}"},
    {"GbkTrailSlashInName", "<n\x81/ x=\"1\"/>", Modes::DoubleByte, "n\x81/ x=\"1\"{}"},
    {"SlashAfterHighByteInName", "<n\x81/ x=\"1\"/>", Modes::SingleByte, std::nullopt},
    {"GbkTrailQuoteInValue", "<a x=\"\x81\"y\"/>", Modes::DoubleByte, "a x=\"\x81\"y\"{}"},
    {"QuoteAfterHighByteInValue", "<a x=\"\x81\"y\"/>", Modes::SingleByte, std::nullopt},
    {"GbkTrailLessThanInText", "<a>\x81<b</a>", Modes::DoubleByte, "a{\"\x81<b\"}"},
    {"LessThanAfterHighByteInText", "<a>\x81<b</a>", Modes::SingleByte, std::nullopt},
    {"GbkTrailAmpersandStartsNoEntity", "<a>\x81&lt;</a>", Modes::DoubleByte,
     "a{\"\x81&lt;\"}"},
    {"AmpersandAfterHighByte", "<a>\x81&lt;</a>", Modes::SingleByte, "a{\"\x81<\"}"},
    {"GbkTrailSpaceNotTrimmed", "<a>x\x81 </a>", Modes::DoubleByte, "a{\"x\x81 \"}"},
    {"SpaceAfterHighByteTrimmed", "<a>x\x81 </a>", Modes::SingleByte, "a{\"x\x81\"}"},
    {"GbkTrailDashInComment", "<a><!--\x81--></a>", Modes::DoubleByte, std::nullopt},
    {"DashAfterHighByteInComment", "<a><!--\x81--></a>", Modes::SingleByte,
     "a{<!--\x81-->}"},
    {"BrokenUtf8TakesTwoBytes", "<a>\xE4<b/></a>", Modes::DoubleByte, "a{\"\xE4<b/>\"}"},
    {"HighByteAlone", "<a>\xE4<b/></a>", Modes::SingleByte, "a{\"\xE4\" b{}}"},
    {"LeadByteAtEndOfText", "<a>\x81", Modes::Both, std::nullopt},
    {"LeadByteAtEndOfName", "<a\xE4", Modes::Both, std::nullopt},
    {"CutUtf8AtEndOfValue", "<a x=\"\xF0\x9F", Modes::Both, std::nullopt},
};
// In the paired rows, the byte after "\x81" is taken into the character in double-byte-aware mode,
// so a following '/', '"', '<', '&', space or "--" loses its meaning. Single-byte mode reads the
// same bytes as markup. "\xE4" followed by '<' is not a valid UTF-8 start, so double-byte-aware
// mode swallows the '<' and "<b/>" becomes text. A lead byte, or a cut UTF-8 sequence, at the very
// end fails in both modes.
INSTANTIATE_TEST_SUITE_P(MultiByte, XmlReaderParseTest, ::testing::ValuesIn(kMultiByteCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Builds depth opening "<a>" tags and, when closed, as many "</a>" after them. Otherwise the tags
// are left open.
std::string Nested(std::size_t depth, bool closed) {
    std::string document;
    for (std::size_t i = 0; i < depth; ++i) document += "<a>";
    if (!closed) return document;
    for (std::size_t i = 0; i < depth; ++i) document += "</a>";
    return document;
}

// Starts at 1 for the root and follows FindChild("a") one level at a time until none is found,
// counting each step.
std::size_t Depth(const XmlNode& root) {
    std::size_t depth = 1;
    for (const XmlNode* node = &root; (node = node->FindChild("a"));) ++depth;
    return depth;
}

// Exactly kMaxDepth levels must parse with every level present, and one level more must fail. A
// million unclosed levels must fail through the bound rather than by exhausting the stack, in both
// modes.
TEST(XmlReaderTest, NestingIsBoundedWithoutExhaustingTheStack) {
    for (bool singleByte : {true, false}) {
        std::unique_ptr<XmlNode> deepest = ParseExact(Nested(XmlParser::kMaxDepth, true),
                                                      singleByte);
        ASSERT_NE(deepest, nullptr);
        EXPECT_EQ(Depth(*deepest), XmlParser::kMaxDepth);
        EXPECT_EQ(ParseExact(Nested(XmlParser::kMaxDepth + 1, true), singleByte), nullptr);
        EXPECT_EQ(ParseExact(Nested(1'000'000, false), singleByte), nullptr);
    }
}

// Every proper prefix of a document lacks the root's end tag, so none may give a tree, and
// none may be read past its end.
TEST(XmlReaderTest, EveryTruncationFailsInsideTheBuffer) {
    // The document combines the byte order mark, a declaration, a prefixed root with a namespace
    // and an entity in an attribute, and a comment with high bytes. It also has UTF-8 and
    // high-byte text, "<Empty />" and an end tag with a space before ">". Each substr goes through
    // ParseExact, so every cut, from length 0 up, sits at the end of its own block.
    const std::string document =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n"
        "<p:root xmlns:p=\"urn:x\" a=\"&lt;1&gt;\">\r\n"
        "\t<!-- \xD6\xD0 -->\r\n"
        "\t<Mail><Id>1</Id><Name>中 &amp; \xCE\xC4</Name><Empty /></Mail>\r\n"
        "</p:root >";
    for (bool singleByte : {true, false}) {
        SCOPED_TRACE(singleByte ? "single-byte mode" : "double-byte-aware mode");
        // The whole document must parse first; otherwise the failing truncations would prove
        // nothing.
        ASSERT_NE(ParseExact(document, singleByte), nullptr);
        for (std::size_t length = 0; length < document.size(); ++length) {
            EXPECT_EQ(ParseExact(document.substr(0, length), singleByte), nullptr) << length;
        }
    }
}

// Parse on a C string reads only up to the first zero byte. "<a>x\0y</a>" is therefore seen as
// "<a>x" with its root left open, the second input ends after "</a>", and a null pointer gives no
// tree.
TEST(XmlReaderTest, ZeroTerminatedParseStopsAtTheFirstZeroByte) {
    XmlReader reader(true);
    EXPECT_EQ(reader.Parse("<a>x\0y</a>"), nullptr);
    std::unique_ptr<XmlNode> root = reader.Parse("<a>x</a>\0<b");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(DumpTree(*root), "a{\"x\"}");
    EXPECT_EQ(reader.Parse(nullptr), nullptr);
}

// A failed parse must not leave anything behind that the next parse could attach to.
TEST(XmlReaderTest, OneReaderParsesAgainAfterAFailure) {
    // The failed parse leaves "<b>" open inside "<a>". The next document must still come out as
    // its own root without a parent, and a later parse must leave the first returned tree
    // unchanged.
    XmlReader reader(false);
    EXPECT_EQ(reader.Parse("<a><b>"), nullptr);
    std::unique_ptr<XmlNode> root = reader.Parse("<c><d/></c>");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(DumpTree(*root), "c{d{}}");
    EXPECT_EQ(root->GetParent(), nullptr);
    std::unique_ptr<XmlNode> second = reader.Parse("<e/>");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(DumpTree(*second), "e{}");
    EXPECT_EQ(DumpTree(*root), "c{d{}}");
}

// A recursive FindChild finds id two levels down. Its parent chain must then lead through m to the
// very root object that Parse returned.
TEST(XmlReaderTest, ParentsLinkTheTree) {
    XmlReader reader(true);
    std::unique_ptr<XmlNode> root = reader.Parse("<r><m><id>1</id></m></r>");
    ASSERT_NE(root, nullptr);
    XmlNode* id = root->FindChild("id", "", true);
    ASSERT_NE(id, nullptr);
    ASSERT_NE(id->GetParent(), nullptr);
    EXPECT_EQ(id->GetParent()->GetLocalName(), "m");
    EXPECT_EQ(id->GetParent()->GetParent(), root.get());
}

class XmlReaderFileTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place, so it needs the writable buffer from pattern.data().
    // Each test gets its own directory, which TearDown removes with everything inside.
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "xmlreader.XXXXXX");
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Writing in binary mode puts "\r\n" pairs and zero bytes on disk unchanged. The temporary
    // stream is flushed and closed at the end of the statement, before the path is returned.
    std::string Write(const std::string& name, const std::string& content) {
        const std::filesystem::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::filesystem::path dir_;
};

// ParseFile turns each "\r\n" pair into "\n", in text and in attribute values alike, while the
// lone "\r" in "y\rz" stays. The line breaks around and after the root are dropped as white space.
TEST_F(XmlReaderFileTest, CrLfPairsArriveAsLineFeeds) {
    const std::string path = Write("crlf.xml",
                                   "<?xml version=\"1.0\"?>\r\n<a>\r\n"
                                   "\t<b>x\r\ny\rz\n</b>\r\n\t<c v=\"1\r\n2\"/>\r\n</a>\r\n");
    for (bool singleByte : {true, false}) {
        std::unique_ptr<XmlNode> root = XmlReader(singleByte).ParseFile(path);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(DumpTree(*root), "a{b{\"x\ny\rz\"} c v=\"1\n2\"{}}");
    }
}

// The zero.xml row contrasts with ZeroByteInText: from a file the zero byte ends the document, so
// the root is left open and no tree results.
TEST_F(XmlReaderFileTest, UnreadableFilesGiveNoTree) {
    const struct {
        const char* label;
        std::string path;
    } cases[] = {
        {"empty file", Write("empty.xml", "")},
        {"missing file", (dir_ / "missing.xml").string()},
        {"directory", dir_.string()},
        {"zero byte cuts the document", Write("zero.xml", "<a>x\0</a>"s)},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(XmlReader(true).ParseFile(test.path), nullptr) << test.label;
    }
}

}  // namespace
}  // namespace harbolinth
