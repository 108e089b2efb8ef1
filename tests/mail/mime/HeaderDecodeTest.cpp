/*
 * Tests MimeDecoder::DecodeHeader on encoded words, on the rules for words side by side, on
 * malformed text left as written, and on raw 8-bit bytes. It also tests
 * MimeDecoder::DecodeEncodedWord on the text between the markers. Every HeaderCase goes through
 * one parameterized test, which checks the exact result and that platform::IsValidUtf8 accepts it.
 */
#include <gtest/gtest.h>

#include <string>

#include "mail/mime/MimeDecoder.h"
#include "platform/TextCodec.h"

namespace harbolinth {
namespace {

// One header input and its expected UTF-8; what names the case in failure output.
struct HeaderCase {
    const char* what;
    std::string value;
    std::string expected;
};

// gtest prints a failing parameter with PrintTo, so the label is shown instead of a byte dump.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.what; }

class DecodeHeaderTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(DecodeHeaderTest, DecodesToUtf8) {
    const std::string decoded = MimeDecoder::DecodeHeader(GetParam().value);
    EXPECT_EQ(decoded, GetParam().expected);
    // The validity check matters most where undecodable bytes must come out as replacement
    // characters rather than raw bytes.
    EXPECT_TRUE(platform::IsValidUtf8(decoded));
}

// In "empty encoded text" the word decodes to nothing, so the blanks on both sides of it remain
// and give two spaces.
INSTANTIATE_TEST_SUITE_P(
    EncodedWords, DecodeHeaderTest,
    testing::Values(
        HeaderCase{"utf-8 B, two Chinese characters", "=?utf-8?B?5L2g5aW9?=", "你好"},
        HeaderCase{"charset and letter case do not matter", "=?UTF-8?b?5L2g5aW9?=", "你好"},
        HeaderCase{"gb2312 is converted (GBK text under that label too)", "=?gb2312?B?xOO6ww==?=",
                   "你好"},
        HeaderCase{"gbk stored subject", "=?GBK?B?sai45i5kb2MvMi8xLzE=?=", "报告.doc/2/1/1"},
        HeaderCase{"gb18030 four-byte sequence", "=?gb18030?B?lDn8Ng==?=", "😀"},
        HeaderCase{"Python's name for gb2312", "=?eucgb2312_cn?b?xOO6ww==?=", "你好"},
        HeaderCase{"koi8-r through iconv", "=?koi8-r?Q?=F0=D2=C9=D7=C5=D4?=", "Привет"},
        HeaderCase{"Q: underscore is a space, =41 is A", "=?us-ascii?Q?a_b=41?=", "a bA"},
        HeaderCase{"Q: =5F is an underscore, not a space", "=?utf-8?q?my=5Ffile_v2?=",
                   "my_file v2"},
        HeaderCase{"Q: a cut-off escape ends the text", "=?utf-8?Q?ab=4?=", "ab"},
        HeaderCase{"RFC 2231 language suffix", "=?utf-8*zh?B?5L2g5aW9?=", "你好"},
        HeaderCase{"empty encoded text", "a =?utf-8?B?" "?= b", "a  b"},
        HeaderCase{"stored-file subject", "=?UTF-8?B?5oiR55qE5paH5Lu2X3YyLnppcC8zLzEvMA==?=",
                   "我的文件_v2.zip/3/1/0"}));

// Blanks between two encoded words are dropped, including a CR LF or LF tab fold, while any other
// text next to or between words is kept. In the split-character case the bytes of both words join
// before conversion.
INSTANTIATE_TEST_SUITE_P(
    Adjacency, DecodeHeaderTest,
    testing::Values(
        HeaderCase{"blank between two words goes", "=?utf-8?B?5L2g?= =?utf-8?B?5aW9?=", "你好"},
        HeaderCase{"folded words read back as one", "=?UTF-8?B?5L2g?=\r\n =?UTF-8?B?5aW9?=",
                   "你好"},
        HeaderCase{"tab fold", "=?UTF-8?B?5L2g?=\n\t=?UTF-8?B?5aW9?=", "你好"},
        HeaderCase{"character split over two words", "=?UTF-8?B?5oo=?= =?UTF-8?B?peWRig==?=",
                   "报告"},
        HeaderCase{"different charsets side by side", "=?gbk?B?xOO6ww==?= =?utf-8?B?5L2g?=",
                   "你好你"},
        HeaderCase{"words touching", "=?utf-8?q?a?==?utf-8?q?b?=", "ab"},
        HeaderCase{"text between words stays", "=?utf-8?q?a?= - =?utf-8?q?b?=", "a - b"},
        HeaderCase{"text around words stays", "re: =?utf-8?B?5L2g?= x", "re: 你 x"},
        HeaderCase{"text glued to a word", "x=?utf-8?q?y?=z", "xyz"}));

// Words that fail to parse come back as written; only the outer spaces are trimmed and plain text
// folds are unfolded.
INSTANTIATE_TEST_SUITE_P(
    LeftAsTheyAre, DecodeHeaderTest,
    testing::Values(
        HeaderCase{"never encoded, outer spaces trimmed", "  report.doc/3/1/0  ",
                   "report.doc/3/1/0"},
        HeaderCase{"no closing marker", " a =?utf-8?B?5L2g5aW9 ", "a =?utf-8?B?5L2g5aW9"},
        HeaderCase{"only the opening marker", "=?", "=?"},
        HeaderCase{"unknown encoding letter", "=?utf-8?x?abc?=", "=?utf-8?x?abc?="},
        HeaderCase{"unknown charset", "=?no-such-set?q?abc?=", "=?no-such-set?q?abc?="},
        HeaderCase{"blank inside the word", "=?utf-8?q?a b?=", "=?utf-8?q?a b?="},
        HeaderCase{"question mark inside the text", "=?utf-8?q?a?b?=", "=?utf-8?q?a?b?="},
        HeaderCase{"bad word before a good one", "=?utf-8?q?=?utf-8?q?ok?=", "=?utf-8?q?ok"},
        HeaderCase{"file name that merely looks odd", "a=?b.txt/1/1/0", "a=?b.txt/1/1/0"},
        HeaderCase{"plain text unfolded", "long\r\n subject", "long subject"}));

// Valid UTF-8 passes unchanged, raw GBK and GB18030 bytes come out as UTF-8, and a byte with no
// mapping becomes EF BF BD, the UTF-8 replacement character.
INSTANTIATE_TEST_SUITE_P(
    RawEightBit, DecodeHeaderTest,
    testing::Values(
        HeaderCase{"raw UTF-8 as it is", "报告.doc/2/1/1", "报告.doc/2/1/1"},
        HeaderCase{"raw GBK from the Windows version", "\xB1\xA8\xB8\xE6.doc/2/1/1",
                   "报告.doc/2/1/1"},
        HeaderCase{"raw GB18030 four-byte sequence", "\x94\x39\xFC\x36", "😀"},
        HeaderCase{"raw GBK beside an encoded word", "\xB1\xA8 =?utf-8?B?5L2g?=", "报 你"},
        HeaderCase{"byte GB18030 does not define", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        HeaderCase{"malformed UTF-8 inside a utf-8 word", "=?utf-8?Q?a=FFb?=",
                   "a\xEF\xBF\xBD" "b"}));

// inside is the text between the =? and ?= markers.
struct WordCase {
    const char* what;
    std::string inside;
    std::string expected;
};

// Per the cases: text lacking the charset or letter parts comes back as it is, and B decoding is
// not converted to UTF-8. In Q, a non-hex digit counts as 0, so "=4G" gives 0x40. B skips bytes
// outside the alphabet, stops at "=" in a quartet's second place and drops an unfinished quartet.
TEST(DecodeEncodedWordTest, FollowsTheWordLayout) {
    const WordCase cases[] = {
        {"no question mark", "abc", "abc"},
        {"no second question mark", "utf-8?abc", "abc"},
        {"unknown letter", "utf-8?x?abc", "abc"},
        {"no conversion", "gb2312?B?xOO6ww==", "\xC4\xE3\xBA\xC3"},
        {"Q", "x?q?a_b=41", "a bA"},
        {"Q lower-case hex, non-hex counts as 0", "x?Q?=e4=4G", "\xE4@"},
        {"B with == tail", "x?B?QQ==", "A"},
        {"B with = tail", "x?B?QUI=", "AB"},
        {"B skips bytes outside the alphabet", "x?B?QU\xFFJD", "ABC"},
        {"B stops at = in the second place", "x?B?QUJDR=Q", "ABC"},
        {"B drops an unfinished quartet", "x?B?QUJDRE", "ABC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MimeDecoder::DecodeEncodedWord(c.inside), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace harbolinth
