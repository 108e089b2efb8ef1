/*
 * Checks how PasswordPromptBridge turns a password question from a worker thread into a modal
 * InputPswDlg on the window thread, and how DialogPrompter ends questions early. Asking starts a
 * thread that calls the bridge's PasswordPrompt callback and sets done when the call returns.
 * Meanwhile the test thread spins the event loop with QTRY macros so the posted question can run.
 * The fixture's timer polls the top-level widgets for a visible InputPswDlg and then acts from
 * inside that dialog's own modal loop.
 */
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <functional>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "app/dialogs/DialogPrompter.h"
#include "app/dialogs/InputPswDlg.h"
#include "app/dialogs/PasswordPromptBridge.h"
#include "app/dialogs/ScriptedPrompter.h"
#include "tests/app/dialogs/DialogTestSupport.h"
#include "tests/config/ScratchFolder.h"

namespace harbolinth {
namespace {

using namespace std::chrono_literals;

// A download's worker asking for the password on a thread of its own.
struct Asking {
    // Atomic because the test thread polls it while the worker writes it; answered and password
    // are read only after done has been seen true, which the store after them orders.
    std::atomic<bool> done{false};
    bool answered = false;
    std::string password;
    std::thread thread;

    // The lambda captures this, so an Asking must not move; prompt and fileName are copied into
    // the thread. The destructor joins, so a callback that never returns would stall the test
    // there.
    explicit Asking(const PasswordPrompt& prompt, std::u16string fileName = u"tax.pdf") {
        thread = std::thread([this, prompt, fileName] {
            answered = prompt(fileName, password);
            done = true;
        });
    }
    ~Asking() {
        if (thread.joinable()) thread.join();
    }
};

// Returns the first visible InputPswDlg among the top-level widgets, or null, so hidden dialogs
// from earlier steps are passed over.
InputPswDlg* OpenPasswordDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<InputPswDlg*>(widget);
        if (dialog && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

class PasswordPromptBridgeTest : public testing::Test {
protected:
    // The dialog runs modally on this thread: what the user does happens inside its loop,
    // from a timer that looks for it.
    void WhenTheDialogOpens(std::function<void(InputPswDlg&)> act) {
        // Polls every 10 ms. Stopping before act matters: act runs inside the dialog's loop, where
        // further ticks would otherwise run it again on the same dialog.
        watcher_.setInterval(10);
        QObject::connect(&watcher_, &QTimer::timeout, [this, act] {
            InputPswDlg* dialog = OpenPasswordDialog();
            if (!dialog) return;
            watcher_.stop();
            act(*dialog);
        });
        watcher_.start();
    }

    QTimer watcher_;
    ScratchFolder scratch_;
    // Declared after scratch_, so the folders exist when the prompter is built from them.
    DialogPrompter prompter_{scratch_.Folders()};
};

TEST_F(PasswordPromptBridgeTest, TheDialogOnTheWindowThreadAnswersTheWorker) {
    PasswordPromptBridge bridge(prompter_, nullptr);
    QString shownName;
    WhenTheDialogOpens([&](InputPswDlg& dialog) {
        shownName = test::FindLabel(dialog, QStringLiteral("fileName"))->text();
        test::Type(dialog.findChild<QLineEdit*>(QStringLiteral("password")), "archive-pw-1");
        test::Click(dialog, QString::fromUtf8("确定"));
    });
    // The watcher is already armed, but it and the bridge's posted question only run once the QTRY
    // below spins the event loop.
    Asking asking(bridge.Prompt(), u"报告.pdf");
    QTRY_VERIFY_WITH_TIMEOUT(asking.done.load(), 10000);
    EXPECT_EQ(shownName, QString::fromUtf8("报告.pdf"));
    EXPECT_TRUE(asking.answered);
    EXPECT_EQ(asking.password, "archive-pw-1");
}

// The busy-wait runs on the window thread inside the dialog's loop, so the answer the worker gets
// can only come from Cancel itself. The wait is capped at two seconds, so a slow answer fails the
// check below instead of hanging.
TEST_F(PasswordPromptBridgeTest, CancelWhileTheDialogIsOpenDeclinesAtOnce) {
    PasswordPromptBridge bridge(prompter_, nullptr);
    std::unique_ptr<Asking> asking;
    std::chrono::steady_clock::duration waited{};
    bool sawDialog = false;
    WhenTheDialogOpens([&](InputPswDlg&) {
        // Log out while the question is on screen.
        sawDialog = true;
        const auto start = std::chrono::steady_clock::now();
        bridge.Cancel();
        // The worker has its answer without the window thread doing anything more.
        while (!asking->done && std::chrono::steady_clock::now() - start < 2s) {
            std::this_thread::sleep_for(5ms);
        }
        waited = std::chrono::steady_clock::now() - start;
    });
    // Assigned before any event runs, so the watcher's lambda always finds asking set.
    asking = std::make_unique<Asking>(bridge.Prompt());
    QTRY_VERIFY_WITH_TIMEOUT(asking->done.load(), 10000);
    ASSERT_TRUE(sawDialog);
    std::printf("password question cancelled: the worker had its answer after %lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
    EXPECT_LT(waited, 2s);
    EXPECT_FALSE(asking->answered);
    EXPECT_TRUE(asking->password.empty());
    // QTRY is used because the dialog goes away through events that run after Cancel.
    QTRY_COMPARE(OpenPasswordDialog(), nullptr);

    // Every later question is declined without a dialog.
    std::string password;
    // After Cancel the callback returns false at once, leaving the password empty, and no dialog
    // appears even after pending events run.
    EXPECT_FALSE(bridge.Prompt()(u"next.pdf", password));
    QApplication::processEvents();
    EXPECT_EQ(OpenPasswordDialog(), nullptr);
}

TEST_F(PasswordPromptBridgeTest, QuestionsAreAnsweredOneAfterAnother) {
    ScriptedPrompter scripted;
    // The answers are used in order: the first question gets a password, the second a cancel,
    // which the callback reports as false.
    scripted.Answer(ScriptedAnswer::Password(PromptKind::kPassword, "first-pw"));
    scripted.Answer(ScriptedAnswer::Cancel(PromptKind::kPassword));
    PasswordPromptBridge bridge(scripted, nullptr);
    const PasswordPrompt prompt = bridge.Prompt();
    Asking first(prompt, u"a.7z");
    QTRY_VERIFY_WITH_TIMEOUT(first.done.load(), 10000);
    // The second question starts only after the first is answered, so the order of the scripted
    // answers is fixed.
    Asking second(prompt, u"b.7z");
    QTRY_VERIFY_WITH_TIMEOUT(second.done.load(), 10000);
    EXPECT_TRUE(first.answered);
    EXPECT_EQ(first.password, "first-pw");
    EXPECT_FALSE(second.answered);
    ASSERT_EQ(scripted.AskedPrompts().size(), 2u);
    // The recorded prompt text is the file name passed to the callback.
    EXPECT_EQ(scripted.AskedPrompts()[1].text, "b.7z");
}

TEST_F(PasswordPromptBridgeTest, ABridgeThatGoesDeclinesItsWaitingWorkers) {
    ScriptedPrompter scripted;
    auto bridge = std::make_unique<PasswordPromptBridge>(scripted, nullptr);
    const PasswordPrompt prompt = bridge->Prompt();
    std::promise<bool> result;
    std::thread worker([&] {
        std::string password;
        result.set_value(prompt(u"c.7z", password));
    });
    // The question is posted but the window thread has not run it yet.
    auto answer = result.get_future();
    // With no event loop running, the question cannot have been handled, so after 50 ms the worker
    // must still be waiting.
    EXPECT_EQ(answer.wait_for(50ms), std::future_status::timeout);
    // Destroying the bridge must release the waiting worker with false, without ever reaching the
    // prompter.
    bridge.reset();
    EXPECT_EQ(answer.wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(answer.get());
    worker.join();
    QApplication::processEvents();  // the posted question finds no bridge
    EXPECT_TRUE(scripted.AskedPrompts().empty());

    // The callback outlives the bridge and declines.
    std::string password;
    // The copied callback outlives the bridge and keeps returning false.
    EXPECT_FALSE(prompt(u"d.7z", password));
}

TEST(DialogPrompterTest, AnOwnerThatGoesTakesItsQuestionWithIt) {
    ScratchFolder scratch;
    DialogPrompter prompter(scratch.Folders());
    auto owner = std::make_unique<QWidget>();
    owner->show();
    // The zero-delay timer only fires inside the message's modal loop. Message then returns
    // kCancel, and owner is null because the reset ran.
    QTimer::singleShot(0, owner.get(), [&] { owner.reset(); });
    EXPECT_EQ(prompter.Message(owner.get(), QStringLiteral("text")), DialogResult::kCancel);
    EXPECT_EQ(owner, nullptr);
}

TEST(DialogPrompterTest, CloseAllCancelsTheOpenQuestions) {
    ScratchFolder scratch;
    DialogPrompter prompter(scratch.Folders());
    // CloseAll fires once the new-password dialog's loop runs; a closed question returns false and
    // leaves the string untouched.
    QTimer::singleShot(0, [&] { prompter.CloseAll(); });
    std::string password = "unchanged";
    EXPECT_FALSE(prompter.NewPassword(nullptr, password));
    EXPECT_EQ(password, "unchanged");
}

}  // namespace
}  // namespace harbolinth
