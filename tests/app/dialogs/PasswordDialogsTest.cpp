/*
 * Drives the two password dialogs through their real widgets: it types into the named line edits,
 * presses OK or Enter, and checks the outcome against a ScriptedPrompter that records each message
 * prompt instead of showing it. Each table row expects one of two outcomes. Either exactly one
 * message prompt appears, which the script answers OK, and the dialog stays open; or there is no
 * prompt, the dialog hides with kOk, and Password returns the typed text. Unexpected must stay at
 * zero, so a row that expects a message has to script that one answer first.
 */
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <string>

#include <gtest/gtest.h>

#include "app/dialogs/DialogResult.h"
#include "app/dialogs/InputPswDlg.h"
#include "app/dialogs/ScriptedPrompter.h"
#include "app/dialogs/SetPswDlg.h"
#include "tests/app/dialogs/DialogTestSupport.h"

namespace harbolinth {
namespace {

// Caption that test::Click searches for; the message constants are the exact texts the dialogs
// must show.
const QString kOk = QString::fromUtf8("确定");
const char* const kTooShort = "密码不能小于6个字符,请重试！";
const char* const kTooLong = "密码不能大于于256个字符,请重试！";
const char* const kDiffer = "两次密码输入不一致,请重试！";

// Finds a line edit by objectName, so the dialogs must keep the names password and confirmation on
// their fields.
QLineEdit* Field(QWidget& dialog, const char* name) {
    return dialog.findChild<QLineEdit*>(QString::fromLatin1(name));
}

// One table row; the title labels the row in failures through SCOPED_TRACE.
struct PasswordCase {
    const char* title;
    QString password;
    QString confirmation;
    const char* message;  // null: accepted
};

// The first row makes the order visible: five characters that also differ report too short rather
// than a mismatch. 255 characters pass and 256 fail.
TEST(PasswordDialogsTest, SetPasswordJudgesLengthBeforeComparing) {
    const PasswordCase cases[] = {
        {"five characters, entries differ", "12345", "54321", kTooShort},
        {"empty", "", "", kTooShort},
        {"256 characters", QString(256, u'a'), QString(256, u'a'), kTooLong},
        {"entries differ", "abcdef", "abcdeg", kDiffer},
        {"six characters", "abcdef", "abcdef", nullptr},
        {"255 characters", QString(255, u'a'), QString(255, u'a'), nullptr},
        {"six Chinese characters", QString::fromUtf8("密码密码密码"),
         QString::fromUtf8("密码密码密码"), nullptr},
    };
    for (const PasswordCase& c : cases) {
        SCOPED_TRACE(c.title);
        ScriptedPrompter prompter;
        // The prompt is scripted only when a message is expected; an unscripted prompt would be
        // cancelled and counted as unexpected, which the last check of the loop catches.
        if (c.message) prompter.Answer(ScriptedAnswer::Ok(PromptKind::kMessage));
        SetPswDlg dialog(nullptr, prompter);
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("密码设定"));
        dialog.open();
        // Typing and clicks are only sent once the window is shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        ASSERT_EQ(Field(dialog, "password")->echoMode(), QLineEdit::Password);
        ASSERT_EQ(Field(dialog, "confirmation")->echoMode(), QLineEdit::Password);
        test::Type(Field(dialog, "password"), c.password);
        test::Type(Field(dialog, "confirmation"), c.confirmation);
        ASSERT_TRUE(test::Click(dialog, kOk));
        if (c.message) {
            ASSERT_EQ(prompter.AskedPrompts().size(), 1u);
            EXPECT_EQ(prompter.AskedPrompts()[0].text, QString::fromUtf8(c.message));
            EXPECT_EQ(prompter.AskedPrompts()[0].title, QString::fromUtf8("提示"));
            // After a rejected entry the dialog stays up for correction, so the test closes it
            // with reject, which must map to kCancel.
            EXPECT_TRUE(dialog.isVisible()) << "the dialog stays open";
            dialog.reject();
            EXPECT_EQ(dialog.result(), DialogResult::kCancel);
        } else {
            EXPECT_TRUE(prompter.AskedPrompts().empty());
            EXPECT_FALSE(dialog.isVisible());
            EXPECT_EQ(dialog.result(), DialogResult::kOk);
            // Password returns a std::string, compared with the UTF-8 of the typed text, which
            // also covers the Chinese row.
            EXPECT_EQ(dialog.Password(), c.password.toStdString());
        }
        EXPECT_EQ(prompter.Unexpected(), 0);
    }
}

TEST(PasswordDialogsTest, InputPasswordJudgesLengthOnly) {
    const PasswordCase cases[] = {
        {"five characters", "12345", {}, kTooShort},
        {"empty", "", {}, kTooShort},
        {"256 characters", QString(256, u'x'), {}, kTooLong},
        {"six characters", "abcdef", {}, nullptr},
        {"255 characters", QString(255, u'x'), {}, nullptr},
    };
    for (const PasswordCase& c : cases) {
        SCOPED_TRACE(c.title);
        ScriptedPrompter prompter;
        if (c.message) prompter.Answer(ScriptedAnswer::Ok(PromptKind::kMessage));
        // The third argument is the file name the dialog shows.
        InputPswDlg dialog(nullptr, prompter, QString::fromUtf8("报告.pdf"));
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("输入密码"));
        dialog.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        ASSERT_EQ(Field(dialog, "password")->echoMode(), QLineEdit::Password);
        test::Type(Field(dialog, "password"), c.password);
        // This dialog has only the password field, so the confirmation in each row is left empty
        // and never typed.
        QTest::keyClick(Field(dialog, "password"), Qt::Key_Return);  // Enter is "确定"
        if (c.message) {
            ASSERT_EQ(prompter.AskedPrompts().size(), 1u);
            EXPECT_EQ(prompter.AskedPrompts()[0].text, QString::fromUtf8(c.message));
            EXPECT_TRUE(dialog.isVisible());
            dialog.reject();
        } else {
            EXPECT_FALSE(dialog.isVisible());
            EXPECT_EQ(dialog.result(), DialogResult::kOk);
            EXPECT_EQ(dialog.Password(), c.password.toStdString());
        }
        EXPECT_EQ(prompter.Unexpected(), 0);
    }
}

TEST(PasswordDialogsTest, FileNameFromMailIsPlainText) {
    ScriptedPrompter prompter;
    // A name that looks like markup must appear in the label as raw text, and no label in the
    // dialog may interpret rich text.
    const QString hostile = QString::fromUtf8("<a href=\"file:///\">点我</a>.7z");
    InputPswDlg dialog(nullptr, prompter, hostile);
    QLabel* file = test::FindLabel(dialog, QStringLiteral("fileName"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->text(), hostile);
    EXPECT_TRUE(test::AllLabelsPlain(dialog));
    // Without a name there is no empty line for it.
    InputPswDlg unnamed(nullptr, prompter, QString());
    EXPECT_EQ(test::FindLabel(unnamed, QStringLiteral("fileName")), nullptr);
}

}  // namespace
}  // namespace harbolinth
