/*
 * Checks UTF-8 validation and conversion both ways. Valid text must round-trip unchanged, and each
 * malformed case must give exactly the listed replacement characters, one per bad byte here.
 */
#include <gtest/gtest.h>

#include "platform/TextCodec.h"

namespace harbolinth::platform {
namespace {

TEST(TextCodecTest, ConvertsValidTextBothWays) {
    const std::string samples[] = {"", "plain", "我的空间", "emoji \xF0\x9F\x98\x80 end", "\xEF\xBF\xBD"};
    for (const auto& sample : samples) {
        EXPECT_TRUE(IsValidUtf8(sample)) << sample;
        EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(sample)), sample);
    }
    // A four-byte sequence becomes a surrogate pair, two UTF-16 units.
    EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), std::u16string(u"\U0001F600"));
}

TEST(TextCodecTest, MalformedInputBecomesReplacementCharacters) {
    struct Case {
        std::string input;
        std::u16string expected;
    };
    // The first literal is split because the hex escape would otherwise take the following b as
    // another hex digit.
    const Case cases[] = {
        {"a\xFF" "b", u"a\uFFFDb"},             // byte that never starts a sequence
        {"\xE4\xB8", u"\uFFFD\uFFFD"},           // truncated three-byte sequence
        {"\xC0\xAF", u"\uFFFD\uFFFD"},           // overlong "/"
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {"\xD6\xD0\xCE\xC4", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // GBK bytes
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(IsValidUtf8(c.input));
        EXPECT_EQ(Utf8ToUtf16(c.input), c.expected);
    }
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD") << "lone surrogate";
}

}  // namespace
}  // namespace harbolinth::platform
