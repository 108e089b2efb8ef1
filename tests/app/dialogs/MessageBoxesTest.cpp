/*
 * Checks the three message boxes by closing each one in every way a user can and reading the
 * result that its finished signal carries. It also checks that text from mail is shown as plain
 * text, that the caption becomes the window title, and that the notice's timer starts only on
 * show, cancels when it fires, and stops when a button is clicked.
 */
#include <QKeyEvent>
#include <QLabel>
#include <QTest>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "app/dialogs/CMessageDlg.h"
#include "app/dialogs/DialogResult.h"
#include "app/dialogs/StringTable.h"
#include "app/dialogs/VipMessageBox.h"
#include "app/dialogs/YesNoMessageBox.h"
#include "tests/app/dialogs/DialogTestSupport.h"

namespace harbolinth {
namespace {

using test::Click;

// The button texts that Click looks up, mnemonics and all.
const QString kOk = QString::fromUtf8("确定");
const QString kCancel = QString::fromUtf8("取消");

// How a user can close a box, and what each box must answer.
enum class Closing { kOkButton, kCancelButton, kEscape, kCaptionClose };

// kCaptionClose uses close(), as the title bar's close button does. A failed ASSERT here leaves
// only this helper, and the test goes on to the result check, which then fails.
void CloseBy(DialogFrame& dialog, Closing closing) {
    switch (closing) {
        case Closing::kOkButton: ASSERT_TRUE(Click(dialog, kOk)); break;
        case Closing::kCancelButton: ASSERT_TRUE(Click(dialog, kCancel)); break;
        case Closing::kEscape: QTest::keyClick(&dialog, Qt::Key_Escape); break;
        case Closing::kCaptionClose: dialog.close(); break;
    }
}

// One row of the table below: how to build the box, how to close it, and the result finished must
// report.
struct BoxCase {
    const char* name;
    std::function<std::unique_ptr<DialogFrame>(const QString& text)> make;
    Closing closing;
    int expected;
};

TEST(MessageBoxesTest, EachWayOfClosingGivesItsResult) {
    auto vip = [](const QString& text) {
        return std::make_unique<VipMessageBox>(nullptr, text, QString::fromUtf8("提示"));
    };
    auto yesNo = [](const QString& text) {
        return std::make_unique<YesNoMessageBox>(nullptr, text, QString::fromUtf8("确认文件删除"));
    };
    auto notice = [](const QString& text) {
        // The 15000 ms timeout is far longer than each case runs, so every result here comes from
        // the closing and not from the timer.
        return std::make_unique<CMessageDlg>(nullptr, text, QString::fromUtf8("重复任务"), 15000);
    };
    // The yes/no box answers kYes and kNo, the other two answer kOk and kCancel. In every box,
    // Escape and the caption close give the negative answer.
    const BoxCase cases[] = {
        {"vip ok", vip, Closing::kOkButton, DialogResult::kOk},
        {"vip escape", vip, Closing::kEscape, DialogResult::kCancel},
        {"vip caption", vip, Closing::kCaptionClose, DialogResult::kCancel},
        {"yes/no ok", yesNo, Closing::kOkButton, DialogResult::kYes},
        {"yes/no cancel", yesNo, Closing::kCancelButton, DialogResult::kNo},
        {"yes/no escape", yesNo, Closing::kEscape, DialogResult::kNo},
        {"yes/no caption", yesNo, Closing::kCaptionClose, DialogResult::kNo},
        {"notice ok", notice, Closing::kOkButton, DialogResult::kOk},
        {"notice escape", notice, Closing::kEscape, DialogResult::kCancel},
        {"notice caption", notice, Closing::kCaptionClose, DialogResult::kCancel},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<DialogFrame> box = c.make(QString::fromUtf8("文本"));
        // finished stays -1 unless the finished signal fires, so a box that closes without
        // emitting fails the comparison.
        int finished = -1;
        // The connection ends when the box is destroyed at the end of the iteration, so the lambda
        // never outlives the finished variable it captures.
        QObject::connect(box.get(), &QDialog::finished, [&](int result) { finished = result; });
        box->open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
        CloseBy(*box, c.closing);
        EXPECT_EQ(finished, c.expected);
        EXPECT_FALSE(box->isVisible());
    }
}

TEST(MessageBoxesTest, TextFromMailIsShownAsPlainText) {
    // Bold, image and link markup, which must reach the label character for character.
    const QString hostile = QString::fromUtf8("<b>x</b><img src=\"file:///etc/passwd\"><a href=\"x\">y</a>");
    VipMessageBox vip(nullptr, hostile, QString::fromUtf8("提示"));
    YesNoMessageBox yesNo(nullptr, hostile, QString::fromUtf8("提示"));
    CMessageDlg notice(nullptr, hostile, QString::fromUtf8("提示"), 0);
    for (QWidget* box : std::initializer_list<QWidget*>{&vip, &yesNo, &notice}) {
        QLabel* label = test::FindLabel(*box, QStringLiteral("text"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), hostile);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_TRUE(test::AllLabelsPlain(*box));
    }
}

TEST(MessageBoxesTest, TitleIsTheCaption) {
    VipMessageBox box(nullptr, QString::fromUtf8("网络有问题，请查看设置是否正确！"),
                      QString::fromUtf8("提示"));
    EXPECT_EQ(box.windowTitle(), QString::fromUtf8("提示"));
    // The box must be modal as well as titled.
    EXPECT_TRUE(box.isModal());
}

TEST(MessageBoxesTest, NoticeTimesOutWithCancel) {
    // The running out itself, with a time-out short enough to wait for.
    CMessageDlg quick(nullptr, QString::fromUtf8("不支持上传0字节文件!"),
                      QString::fromUtf8("提示"), 20);
    // exec blocks until the 20 ms timeout closes the box by itself, and a timeout ends in kCancel.
    EXPECT_EQ(quick.exec(), DialogResult::kCancel);

    // A notice of 15000 ms arms exactly that when it shows, and "确定" stops it.
    CMessageDlg notice(nullptr, QString::fromUtf8("文本"), QString::fromUtf8("重复任务"), 15000);
    // Constructing the notice does not start the timer; it starts only when the notice is shown.
    EXPECT_FALSE(notice.TimeoutTimer().isActive());
    notice.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&notice));
    EXPECT_TRUE(notice.TimeoutTimer().isActive());
    EXPECT_EQ(notice.TimeoutTimer().interval(), 15000);
    ASSERT_TRUE(Click(notice, kOk));
    EXPECT_EQ(notice.result(), DialogResult::kOk);
    // Clicking the button both gives kOk and stops the timer, so a later timeout cannot override
    // the answer.
    EXPECT_FALSE(notice.TimeoutTimer().isActive());

    // Time-out 0 never closes it by itself.
    CMessageDlg endless(nullptr, QString::fromUtf8("文本"), QString::fromUtf8("提示"), 0);
    endless.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&endless));
    // A timeout of 0 starts no timer, and reject closes the box by hand.
    EXPECT_FALSE(endless.TimeoutTimer().isActive());
    endless.reject();
}

}  // namespace
}  // namespace harbolinth
