/*
 * Checks the overwrite question dialog's texts and buttons, and the size formatting it uses. The
 * fixture forces a zone eight hours east of UTC and restores the caller's TZ afterwards, so that
 * times built in UTC must appear shifted. Long folder names are cut with "..." and names from
 * outside stay plain text. Each button, plus Return and Escape, maps to one DialogResult.
 */
#include <QDateTime>
#include <QLabel>
#include <QTest>
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "app/dialogs/COverwriteHintDlg.h"
#include "app/dialogs/DialogResult.h"
#include "app/dialogs/SizeText.h"
#include "platform/Clock.h"
#include "tests/app/dialogs/DialogTestSupport.h"

namespace harbolinth {
namespace {

// Times are shown in local time: the tests run in a zone eight hours east of UTC, so a time
// shown as UTC is caught.
class OverwriteHintDlgTest : public testing::Test {
protected:
    // The previous TZ is saved, including whether it was set at all. In POSIX TZ syntax "CST-8"
    // means eight hours east of UTC, and tzset makes the C library read it.
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        savedZone_ = zone ? zone : "";
        hadZone_ = zone != nullptr;
        setenv("TZ", "CST-8", 1);
        tzset();
    }
    // A TZ that was absent is unset rather than set to an empty string, so the rest of the run
    // sees the zone it started with.
    void TearDown() override {
        if (hadZone_) {
            setenv("TZ", savedZone_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    // Builds a file time from a date given in UTC with no offset applied, so any shift in the
    // shown text comes from the dialog.
    static uint64_t Utc(int year, int month, int day, int hour, int minute) {
        const QDateTime utc(QDate(year, month, day), QTime(hour, minute), Qt::UTC);
        return platform::FileTimeFromUnix(utc.toSecsSinceEpoch(), 0);
    }

    // A missing label yields a placeholder text, so the failure prints what was wrong instead of
    // crashing on null.
    static QString LabelText(QWidget& dialog, const char* name) {
        QLabel* label = test::FindLabel(dialog, QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("<no label>");
    }

private:
    std::string savedZone_;
    bool hadZone_ = false;
};

TEST_F(OverwriteHintDlgTest, ShowsWhereWhatAndWhenInLocalTime) {
    OverwriteQuestion question;
    question.fileName = QString::fromUtf8("报告.pdf");
    question.folder = QString::fromUtf8("/home/user/文档/2026年/第一季度/财务/发票/扫描件/");
    question.folderInMailbox = false;
    question.existingSize = 1536;
    question.existingTime = Utc(2026, 3, 6, 17, 5);  // 01:05 the next day in UTC+8
    question.newSize = 800;
    // 23:59 on 31 December in UTC is 07:59 on 1 January 2027 locally, so the shift also crosses
    // the year.
    question.newTime = Utc(2026, 12, 31, 23, 59);
    COverwriteHintDlg dialog(nullptr, question);

    // The folder cut below keeps 26 characters: "/home/user/" is 11, "文档/" brings it to 14,
    // "2026年/" to 20, "第一季度/" to 25, and "财" is the 26th.
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("文件覆盖确认"));
    // The folder: its first 26 characters, then "...".
    EXPECT_EQ(LabelText(dialog, "contains"),
              QString::fromUtf8("本地文件夹 \"/home/user/文档/2026年/第一季度/财...\" "
                                "已经包含名为 “报告.pdf” 的文件。"));
    EXPECT_EQ(LabelText(dialog, "question"), QString::fromUtf8("是否将现有文件"));
    EXPECT_EQ(LabelText(dialog, "replaceWith"), QString::fromUtf8("替换为"));
    EXPECT_EQ(LabelText(dialog, "existingTime"), QString::fromUtf8("修改时间: 2026-03-07 01:05"));
    EXPECT_EQ(LabelText(dialog, "newTime"), QString::fromUtf8("修改时间: 2027-01-01 07:59"));
    // 1536 is 1.5 times 1024, which shows as "1.50 KB". 800 is below 1024, so it stays in bytes.
    EXPECT_EQ(LabelText(dialog, "existingSize"), QString::fromUtf8("1.50 KB"));
    EXPECT_EQ(LabelText(dialog, "newSize"), QString::fromUtf8("800 字节"));
}

TEST_F(OverwriteHintDlgTest, MailboxFolderOfExactly26CharactersIsNotCut) {
    OverwriteQuestion question;
    // A name with markup checks that the file name is shown literally.
    question.fileName = QStringLiteral("<b>a</b>.txt");
    // A folder of exactly 26 characters is the limit and is shown whole, without "...".
    question.folder = QString(26, u'f');
    question.folderInMailbox = true;
    COverwriteHintDlg dialog(nullptr, question);
    EXPECT_EQ(LabelText(dialog, "contains"),
              QString::fromUtf8("邮箱文件夹 \"%1\" 已经包含名为 “<b>a</b>.txt” 的文件。")
                  .arg(QString(26, u'f')));
    EXPECT_TRUE(test::AllLabelsPlain(dialog)) << "names from mail are never markup";
    // The question sets no time, so the time label is left empty.
    EXPECT_EQ(LabelText(dialog, "existingTime"), QString()) << "no time known, none shown";
}

TEST_F(OverwriteHintDlgTest, EachButtonAnswersItsChoice) {
    // The texts include the mnemonic markers, because FindButton compares a button's text exactly.
    const std::pair<const char*, int> cases[] = {
        {"覆盖(&Y)", DialogResult::kOverwrite},   {"全部覆盖(&A)", DialogResult::kOverwriteAll},
        {"跳过(&S)", DialogResult::kSkip},        {"全部跳过(&K)", DialogResult::kSkipAll},
        {"取消", DialogResult::kCancel},
    };
    for (const auto& [text, result] : cases) {
        // A default question is enough here; only the buttons are checked.
        COverwriteHintDlg dialog(nullptr, OverwriteQuestion{});
        dialog.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        ASSERT_TRUE(test::Click(dialog, QString::fromUtf8(text))) << text;
        EXPECT_EQ(dialog.result(), result) << text;
        EXPECT_FALSE(dialog.isVisible());
    }
    // Enter takes the default, 覆盖; Escape cancels.
    COverwriteHintDlg enter(nullptr, OverwriteQuestion{});
    enter.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&enter));
    // Return triggers the default button, which answers kOverwrite.
    QTest::keyClick(&enter, Qt::Key_Return);
    EXPECT_EQ(enter.result(), DialogResult::kOverwrite);
    COverwriteHintDlg escape(nullptr, OverwriteQuestion{});
    escape.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&escape));
    QTest::keyClick(&escape, Qt::Key_Escape);
    EXPECT_EQ(escape.result(), DialogResult::kCancel);
}

TEST(SizeTextTest, BytesThenThreeSignificantDigits) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 字节"},
        {1023, "1023 字节"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {10 * 1024 + 512, "10.5 KB"},
        {1023 * 1024, "1.00 MB"},  // 1023 KB would not fit three digits
        {5ULL * 1024 * 1024, "5.00 MB"},
        {123ULL * 1024 * 1024 * 1024, "123 GB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(SizeText::Format(bytes), QString::fromUtf8(text)) << bytes;
    }
}

}  // namespace
}  // namespace harbolinth
