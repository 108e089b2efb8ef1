/*
 * Tests ArchivePasswordRule. Check judges a password and its confirmation, and the length verdict
 * comes before the comparison, so a short or long entry is refused as such even when the two
 * entries differ. Lengths count characters, not UTF-8 bytes, with 6 to 255 accepted. Text gives
 * the message for each verdict, and CheckLength applies the length rule alone.
 */
#include "config/ArchivePasswordRule.h"

#include <gtest/gtest.h>

#include <string>

namespace harbolinth {
namespace {

using Verdict = ArchivePasswordRule::Verdict;

// Concatenates piece times times; with a multibyte piece the byte count grows by the piece's
// length each time.
std::string Repeat(const std::string& piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(ArchivePasswordRuleTest, LengthFirstThenTheTwoEntries) {
    struct Case {
        const char* title;
        std::string password;
        std::string confirmation;
        Verdict verdict;
    };
    // Each emoji is four UTF-8 bytes, so six of them are 24 bytes that count as 6 characters. 256
    // copies of "密" are 768 bytes and count as 256 characters.
    const Case cases[] = {
        {"empty", "", "", Verdict::kTooShort},
        {"five, entries differ: refused as short", "12345", "54321", Verdict::kTooShort},
        {"six", "123456", "123456", Verdict::kAccepted},
        {"six, entries differ", "123456", "123457", Verdict::kDiffers},
        {"255", Repeat("a", 255), Repeat("a", 255), Verdict::kAccepted},
        {"256, entries differ: refused as long", Repeat("a", 256), "", Verdict::kTooLong},
        // Characters, not bytes: six Chinese characters are 18 bytes, 255 of them 765.
        {"six Chinese characters", Repeat("密", 6), Repeat("密", 6), Verdict::kAccepted},
        {"five Chinese characters", Repeat("密", 5), Repeat("密", 5), Verdict::kTooShort},
        {"255 Chinese characters", Repeat("密", 255), Repeat("密", 255), Verdict::kAccepted},
        {"256 Chinese characters", Repeat("密", 256), Repeat("密", 256), Verdict::kTooLong},
        {"emoji count once", Repeat("😀", 6), Repeat("😀", 6), Verdict::kAccepted},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ArchivePasswordRule::Check(c.password, c.confirmation), c.verdict) << c.title;
    }
}

TEST(ArchivePasswordRuleTest, EachRefusalHasItsText) {
    // Text returns C strings, so STREQ compares contents; an accepted password has an empty
    // message.
    EXPECT_STREQ(ArchivePasswordRule::Text(Verdict::kTooLong), "密码不能大于于256个字符,请重试！");
    EXPECT_STREQ(ArchivePasswordRule::Text(Verdict::kTooShort), "密码不能小于6个字符,请重试！");
    EXPECT_STREQ(ArchivePasswordRule::Text(Verdict::kDiffers), "两次密码输入不一致,请重试！");
    EXPECT_STREQ(ArchivePasswordRule::Text(Verdict::kAccepted), "");
    EXPECT_EQ(ArchivePasswordRule::CheckLength("12345"), Verdict::kTooShort);
    EXPECT_EQ(ArchivePasswordRule::CheckLength(Repeat("x", 256)), Verdict::kTooLong);
    // CheckLength takes no confirmation; the space counts as a character, making "pass word" 9
    // long.
    EXPECT_EQ(ArchivePasswordRule::CheckLength("pass word"), Verdict::kAccepted);
}

}  // namespace
}  // namespace harbolinth
