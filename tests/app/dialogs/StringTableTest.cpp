/*
 * Checks the three jobs of StringTable: FormatText fills printf-like placeholders from a QVariant
 * list, Text maps each StringId to fixed wording, and Shortened trims text to a character count
 * with an ellipsis.
 */
#include "app/dialogs/StringTable.h"

#include <gtest/gtest.h>

#include <limits>

namespace harbolinth {
namespace {

struct FormatCase {
    const char* format;
    std::initializer_list<QVariant> arguments;
    const char* expected;
};

// Arguments are used left to right, one per placeholder, and %% gives a percent sign. Forms
// FormatText does not handle, such as %-x or a trailing %, are copied as they are. Width and zero
// padding apply with the sign before the zeros, so %03d of -5 gives -05. The minimum qlonglong is
// longer than the width and prints in full.
TEST(StringTableTest, FormatFillsPlaceholdersInOrder) {
    const FormatCase cases[] = {
        {"修改时间: %04d-%02d-%02d %02d:%02d", {2026, 3, 7, 9, 5}, "修改时间: 2026-03-07 09:05"},
        {"%s文件夹 \"%s\" 已经包含名为 “%s” 的文件。", {"邮箱", "/a/", "x.txt"},
         "邮箱文件夹 \"/a/\" 已经包含名为 “x.txt” 的文件。"},
        {"您确认要删除这 %d 项 吗？", {12}, "您确认要删除这 12 项 吗？"},
        {"%s%%", {"42"}, "42%"},
        // A name holding a placeholder of its own is text, never a format.
        {"\"%s\" and %s", {"%s%d", "b"}, "\"%s%d\" and b"},
        // Missing arguments leave the place empty; extra ones are dropped.
        {"从:\t%s\n到:\t%s", {"a"}, "从:\ta\n到:\t"},
        {"%d", {1, 2}, "1"},
        {"V %d.%d.%d.%d", {0, 1, 0, 0}, "V 0.1.0.0"},
        {"%5d|%-x|100%", {7}, "    7|%-x|100%"},
        {"%03d", {-5}, "-05"},
        {"%05d", {std::numeric_limits<qlonglong>::min()}, "-9223372036854775808"},
    };
    for (const FormatCase& c : cases) {
        EXPECT_EQ(StringTable::FormatText(QString::fromUtf8(c.format), c.arguments),
                  QString::fromUtf8(c.expected))
            << c.format;
    }
}

// These texts hold placeholders or titles that other code relies on, so their wording is compared
// character for character.
TEST(StringTableTest, NumberedTextsKeepTheirExactWording) {
    const std::pair<StringId, const char*> cases[] = {
        {StringId::kOverwriteTitle, "文件覆盖确认"},
        {StringId::kModifiedAt, "修改时间: %04d-%02d-%02d %02d:%02d"},
        {StringId::kDuplicateUpload, "相同的上传任务已经存在。\n从:\t%s\n到:\t%s"},
        {StringId::kPasswordTooLong, "密码不能大于于256个字符,请重试！"},
        {StringId::kTrustCertificate, "信任此证书"},
        {StringId::kAboutTitle, "关于"},
    };
    for (const auto& [id, text] : cases) {
        EXPECT_EQ(StringTable::Text(id), QString::fromUtf8(text)) << static_cast<int>(id);
    }
}

// Walks every value from kPromptTitle to kUpdateDownloading, so the enum must stay contiguous with
// those two as its ends.
TEST(StringTableTest, EveryKeyHasAText) {
    for (int id = static_cast<int>(StringId::kPromptTitle);
         id <= static_cast<int>(StringId::kUpdateDownloading); ++id) {
        EXPECT_FALSE(StringTable::Text(static_cast<StringId>(id)).isEmpty()) << id;
    }
}

// The length counts characters, so a surrogate pair counts once and is never split. Text within
// the limit comes back unchanged; longer text keeps its first length characters plus three dots,
// so 27 a's at 26 give 26 a's and the dots.
TEST(StringTableTest, ShortenedCutsCharactersNotSurrogateHalves) {
    const QString face = QString::fromUtf8("😀");  // one character, two UTF-16 units
    const std::tuple<QString, int, QString> cases[] = {
        {QString(26, u'a'), 26, QString(26, u'a')},
        {QString(27, u'a'), 26, QString(26, u'a') + "..."},
        {QString::fromUtf8("文件夹文件夹"), 3, QString::fromUtf8("文件夹...")},
        {face + face + face, 2, face + face + "..."},
        {face + face, 2, face + face},
        {QString(), 5, QString()},
    };
    for (const auto& [text, length, expected] : cases) {
        EXPECT_EQ(StringTable::Shortened(text, length), expected) << text.toStdString();
    }
}

}  // namespace
}  // namespace harbolinth
