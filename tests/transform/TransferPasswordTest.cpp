/*
 * Checks that TransferPassword::ApplyTo accepts a UTF-16 password of six to 255 characters with no
 * line break, carriage return or NUL. On acceptance it sets the item's encrypted flag to 1 and
 * stores the password as UTF-8. On refusal it returns false, leaving encrypted at 0 and the
 * password empty.
 */
#include <gtest/gtest.h>

#include <string>

#include "store/ItemInfo.h"
#include "transform/TransferPassword.h"

namespace harbolinth {
namespace {

struct PasswordCase {
    const char* name;
    std::u16string password;
    bool acceptable;
};

class TransferPasswordTest : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(TransferPasswordTest, AcceptsSixTo255CharactersOnOneLine) {
    const PasswordCase& c = GetParam();
    ItemInfo item;
    EXPECT_EQ(TransferPassword::ApplyTo(item, c.password), c.acceptable);
    EXPECT_EQ(item.encrypted, c.acceptable ? 1 : 0);
    // A refused password must leave the fresh item's password empty.
    EXPECT_EQ(item.password.empty(), !c.acceptable);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, TransferPasswordTest,
    ::testing::Values(PasswordCase{"Five", u"12345", false},
                      PasswordCase{"Six", u"123456", true},
                      PasswordCase{"SixChinese", u"密码密码密码", true},
                      PasswordCase{"Max", std::u16string(255, u'x'), true},
                      PasswordCase{"TooLong", std::u16string(256, u'x'), false},
                      PasswordCase{"LineBreak", u"abc\ndef", false},
                      PasswordCase{"CarriageReturn", u"abcdef\r", false},
                      PasswordCase{"Zero", std::u16string(u"abc\0def", 7), false}),
    [](const auto& info) { return std::string(info.param.name); });

// The password comes back as a UTF-8 byte string, so each Chinese character takes several bytes.
TEST(TransferPasswordConversionTest, TheItemGetsThePasswordAsUtf8) {
    ItemInfo item;
    ASSERT_TRUE(TransferPassword::ApplyTo(item, u"密码 secret"));
    EXPECT_EQ(item.password, "密码 secret");
    EXPECT_EQ(item.encrypted, 1);
}

}  // namespace
}  // namespace harbolinth
