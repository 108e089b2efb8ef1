/*
 * Tests the update hint dialog, which shows a fixed question above a description text with Yes and
 * No buttons. It also tests UpdateHintPrompter, which opens that dialog over a given window and
 * reports the pressed button through a callback without blocking the caller. OpenHints finds
 * visible hint dialogs by walking every application widget, so a test can reach the dialog a
 * prompter created on its own.
 */
#include "app/update/CUpdateHintDlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <optional>

#include "app/update/UpdateHintPrompter.h"

namespace harbolinth {
namespace {

// The hint dialogs that are open now.
QList<CUpdateHintDlg*> OpenHints() {
    QList<CUpdateHintDlg*> hints;
    // qobject_cast yields null for widgets of any other type. Hidden dialogs are left out, so a
    // hint that has closed but still awaits deletion does not count.
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* hint = qobject_cast<CUpdateHintDlg*>(widget); hint && hint->isVisible()) {
            hints << hint;
        }
    }
    return hints;
}

TEST(CUpdateHintDlgTest, ShowsTheQuestionAndTheServersWordsAsPlainText) {
    // The text carries markup, a file link and a line break, so the check below shows it comes
    // back character for character, neither rendered nor turned into a link.
    const QString words = "<b>新版本</b> <a href=\"file:///etc\">链接</a>\n第二行";
    CUpdateHintDlg dialog(nullptr, words);
    EXPECT_EQ(dialog.windowTitle(), QString("Harbolinth邮箱云存储管理系统 - 自动更新"));
    EXPECT_EQ(dialog.Question()->text(), QString("发现有新的版本可用，是否立即更新？"));
    EXPECT_EQ(dialog.Question()->textFormat(), Qt::PlainText);
    EXPECT_EQ(dialog.Description()->toPlainText(), words);
    EXPECT_TRUE(dialog.Description()->isReadOnly());
    EXPECT_EQ(dialog.YesButton()->text(), QString("是(&Y)"));
    EXPECT_EQ(dialog.NoButton()->text(), QString("否(&N)"));
}

TEST(CUpdateHintDlgTest, YesAcceptsAndNoRejects) {
    const struct {
        bool yes;
        int result;
    } cases[] = {{true, 1}, {false, 2}};
    // Yes leaves result 1, which is QDialog::Accepted, and No leaves 2 rather than
    // QDialog::Rejected's 0. Either click also hides the dialog.
    for (const auto& c : cases) {
        CUpdateHintDlg dialog(nullptr, "d");
        dialog.show();
        QTest::mouseClick(c.yes ? dialog.YesButton() : dialog.NoButton(), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), c.result);
        EXPECT_FALSE(dialog.isVisible());
    }
}

TEST(CUpdateHintDlgTest, PrompterAnswersWithTheButtonPressed) {
    for (const bool yes : {true, false}) {
        QWidget window;
        window.show();
        UpdateHintPrompter prompter(&window);
        std::optional<bool> answer;
        // Ask returns before any button is pressed, and the callback is the only way the answer
        // arrives.
        prompter.Ask("说明", [&](bool a) { answer = a; });
        const auto hints = OpenHints();
        ASSERT_EQ(hints.size(), 1);
        EXPECT_EQ(hints[0]->parentWidget(), &window);
        EXPECT_EQ(hints[0]->Description()->toPlainText(), QString("说明"));
        // The caller goes on while the hint is open.
        EXPECT_FALSE(answer.has_value());
        QTest::mouseClick(yes ? hints[0]->YesButton() : hints[0]->NoButton(), Qt::LeftButton);
        EXPECT_EQ(answer, yes);
        // Dispatching pending deferred deletes lets a dialog released with deleteLater be
        // destroyed before the next pass counts hints again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(OpenHints().isEmpty());
    }
}

TEST(CUpdateHintDlgTest, NothingIsShownOrAnsweredOnceTheWindowIsGone) {
    std::optional<bool> answer;
    auto window = std::make_unique<QWidget>();
    UpdateHintPrompter prompter(window.get());
    // The window is destroyed before Ask, so the prompter must show no dialog and never call back.
    window.reset();
    prompter.Ask("说明", [&](bool a) { answer = a; });
    EXPECT_TRUE(OpenHints().isEmpty());
    EXPECT_FALSE(answer.has_value());

    // The window closes while the hint is open: the hint goes with it, unanswered.
    window = std::make_unique<QWidget>();
    window->show();
    UpdateHintPrompter open(window.get());
    open.Ask("说明", [&](bool a) { answer = a; });
    ASSERT_EQ(OpenHints().size(), 1);
    // Destroying the parent takes its child dialog with it, and the callback must not fire for a
    // hint that ends this way.
    window.reset();
    EXPECT_TRUE(OpenHints().isEmpty());
    EXPECT_FALSE(answer.has_value());
}

// For a look at the real thing: HARBOLINTH_SCREENSHOT_DIR=DIR saves the hint as a PNG there.
TEST(CUpdateHintDlgTest, Screenshot) {
    const QByteArray folder = qgetenv("HARBOLINTH_SCREENSHOT_DIR");
    // Without the variable the test passes doing nothing, so ordinary runs write no files.
    if (folder.isEmpty()) return;
    CUpdateHintDlg dialog(nullptr, "Harbolinth 2.0 版本更新说明：\n1. 上传更快，打包时即开始发送。\n"
                          "2. 邮件索引占用的内存更少。\n3. 修复了若干问题。");
    dialog.show();
    // The short wait lets the shown dialog lay out and paint before grab copies it.
    QTest::qWait(100);
    EXPECT_TRUE(dialog.grab().save(QDir(QString::fromLocal8Bit(folder)).filePath("CUpdateHintDlg.png")));
}

}  // namespace
}  // namespace harbolinth
