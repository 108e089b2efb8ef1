/*
 * Drives the recipient dialog the way a user would, on a friends list stored in a scratch folder.
 * Clicking a friend rewrites the text after the last semicolon. Typing selects the first friend
 * that starts with the last piece. Text without an "@" brings up a prompt and leaves the dialog
 * open. On confirmation the pieces become recipients and unknown addresses are added to the saved
 * friends. A scripted prompter answers and records every prompt.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "app/dialogs/DialogResult.h"
#include "app/dialogs/InputMailsDlg.h"
#include "app/dialogs/ScriptedPrompter.h"
#include "config/FriendsList.h"
#include "tests/app/dialogs/DialogTestSupport.h"
#include "tests/config/ScratchFolder.h"

namespace harbolinth {
namespace {

// Each test gets its own scratch folder for the friends file and its own prompter. The prompter
// takes scripted answers and records what it was asked.
class InputMailsDlgTest : public testing::Test {
protected:
    void WriteFriends(const std::vector<std::string>& friends) {
        // SaveFriends returns 0 on success, and a failed write stops the test.
        ASSERT_EQ(FriendsList(scratch_.Folders()).SaveFriends(friends), 0);
    }
    std::vector<std::string> ReadFriends() {
        std::vector<std::string> friends;
        FriendsList(scratch_.Folders()).LoadFriends(friends);
        return friends;
    }

    QComboBox* Addresses(InputMailsDlg& dialog) {
        return dialog.findChild<QComboBox*>(QStringLiteral("addresses"));
    }
    QListWidget* Friends(InputMailsDlg& dialog) {
        return dialog.findChild<QListWidget*>(QStringLiteral("friends"));
    }
    // A click on the row, as the user chooses a friend.
    void Choose(InputMailsDlg& dialog, int row) {
        // The click lands on the centre of the row in the viewport, as a real click would, rather
        // than setting the selection directly.
        QListWidget* list = Friends(dialog);
        const QRect rect = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }
    void Type(InputMailsDlg& dialog, const QString& text) {
        // The edit is cleared first, so each call replaces the text instead of appending to it.
        QLineEdit* edit = Addresses(dialog)->lineEdit();
        edit->clear();
        test::Type(edit, text);
    }
    // Gives an empty string when nothing is selected, so that "no match" can be compared as "".
    QString Selected(InputMailsDlg& dialog) {
        const auto items = Friends(dialog)->selectedItems();
        return items.isEmpty() ? QString() : items.front()->text();
    }

    ScratchFolder scratch_;
    ScriptedPrompter prompter_;
};

TEST_F(InputMailsDlgTest, OpensWithTheFriendsAndTheFirstChosen) {
    // Three entries are written, but the empty one is dropped, leaving two in the list and in the
    // combo box.
    WriteFriends({"ann@x.test", "", "bob@x.test"});
    InputMailsDlg dialog(nullptr, prompter_, scratch_.Folders());
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("输入邮箱号"));
    ASSERT_EQ(Friends(dialog)->count(), 2) << "an empty entry of the file is not offered";
    EXPECT_EQ(Addresses(dialog)->count(), 2);
    // The first friend fills the combo box's text when the dialog opens.
    EXPECT_EQ(Addresses(dialog)->currentText(), "ann@x.test");
    EXPECT_EQ(Addresses(dialog)->lineEdit()->maxLength(), 100);
}

TEST_F(InputMailsDlgTest, ChoosingTwoFriendsLeavesBothEachFollowedBySemicolon) {
    WriteFriends({"ann@x.test", "bob@x.test", "cat@x.test"});
    InputMailsDlg dialog(nullptr, prompter_, scratch_.Folders());
    dialog.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    Choose(dialog, 1);
    EXPECT_EQ(Addresses(dialog)->currentText(), "bob@x.test;");
    Choose(dialog, 2);
    EXPECT_EQ(Addresses(dialog)->currentText(), "bob@x.test;cat@x.test;");
    // What was typed before the last ";" stays; the piece after it is replaced.
    Type(dialog, "me@y.test;b");
    Choose(dialog, 0);
    EXPECT_EQ(Addresses(dialog)->currentText(), "me@y.test;ann@x.test;");
}

TEST_F(InputMailsDlgTest, TypingSelectsTheFirstFriendBeginningWithTheLastPiece) {
    WriteFriends({"ann@x.test", "bob@x.test", "bob2@x.test"});
    InputMailsDlg dialog(nullptr, prompter_, scratch_.Folders());
    dialog.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const std::pair<const char*, const char*> cases[] = {
        {"bo", "bob@x.test"},
        {"ann@x.test;bob2", "bob2@x.test"},
        {"zed", ""},
        {"ann@x.test;zed;an", "ann@x.test"},
    };
    for (const auto& [typed, selected] : cases) {
        Type(dialog, QString::fromUtf8(typed));
        EXPECT_EQ(Selected(dialog), QString::fromUtf8(selected)) << typed;
        // Selecting while typing never rewrites the text.
        EXPECT_EQ(Addresses(dialog)->currentText(), QString::fromUtf8(typed));
    }
}

TEST_F(InputMailsDlgTest, TextWithoutAtIsRefusedAndTheDialogStays) {
    InputMailsDlg dialog(nullptr, prompter_, scratch_.Folders());
    dialog.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    for (const char* typed : {"", "friend.example.test"}) {
        // One Ok answer for a message prompt is queued before each click, to meet the format
        // prompt that the refusal brings up.
        prompter_.Answer(ScriptedAnswer::Ok(PromptKind::kMessage));
        Type(dialog, QString::fromUtf8(typed));
        ASSERT_TRUE(test::Click(dialog, QString::fromUtf8("确定")));
        // A refused confirmation leaves the dialog open so the text can be corrected.
        EXPECT_TRUE(dialog.isVisible()) << typed;
        EXPECT_EQ(prompter_.AskedPrompts().back().text,
                  QString::fromUtf8("邮箱格式有误，请重新输入！"));
        EXPECT_EQ(prompter_.AskedPrompts().back().title, QString::fromUtf8("提示"));
    }
    // Every prompt asked was one that had been scripted.
    EXPECT_EQ(prompter_.Unexpected(), 0);
    // Refused text adds nothing to the friends file.
    EXPECT_TRUE(ReadFriends().empty());
}

TEST_F(InputMailsDlgTest, ConfirmedAddressesBecomeRecipientsAndNewOnesFriends) {
    WriteFriends({"ann@x.test"});
    {
        InputMailsDlg dialog(nullptr, prompter_, scratch_.Folders());
        dialog.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // The trailing ";" gives an empty last piece, and empty pieces do not become recipients.
        Type(dialog, "new1@y.test;new2@y.test;");
        ASSERT_TRUE(test::Click(dialog, QString::fromUtf8("确定")));
        EXPECT_EQ(dialog.result(), DialogResult::kOk);
        EXPECT_EQ(dialog.Recipients(), (std::vector<std::string>{"new1@y.test", "new2@y.test"}));
    }
    // New addresses are appended after the existing friend, in the order they were typed.
    EXPECT_EQ(ReadFriends(),
              (std::vector<std::string>{"ann@x.test", "new1@y.test", "new2@y.test"}));
    {
        InputMailsDlg dialog(nullptr, prompter_, scratch_.Folders());
        dialog.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // The empty piece between ";;" is dropped, and both addresses are already friends, so the
        // file stays at three entries.
        Type(dialog, "new2@y.test;;ann@x.test");
        ASSERT_TRUE(test::Click(dialog, QString::fromUtf8("确定")));
        EXPECT_EQ(dialog.Recipients(), (std::vector<std::string>{"new2@y.test", "ann@x.test"}));
    }
    EXPECT_EQ(ReadFriends().size(), 3u) << "known addresses are not added again";
}

// WithChosen keeps the text up to and including its last ";" and appends the address plus ";". For
// "b@x;;c@x;d" the kept text is "b@x;;c@x;", the "d" is dropped, and the result is
// "b@x;;c@x;a@x;".
TEST(InputMailsDlgRuleTest, ChosenAddressReplacesThePieceAfterTheLastSemicolon) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"", "a@x", "a@x;"},
        {"b@x", "a@x", "a@x;"},
        {"b@x;", "a@x", "b@x;a@x;"},
        {"b@x;c", "a@x", "b@x;a@x;"},
        {"b@x;;c@x;d", "a@x", "b@x;;c@x;a@x;"},
    };
    for (const auto& [text, address, expected] : cases) {
        EXPECT_EQ(InputMailsDlg::WithChosen(text, address), QString::fromUtf8(expected)) << text;
    }
}

}  // namespace
}  // namespace harbolinth
