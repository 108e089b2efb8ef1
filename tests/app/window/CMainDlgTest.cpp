/*
 * Drives the main window CMainDlg on its own in a scratch home, with no tray and no login. The
 * fixture builds it on a BackgroundWorkers instance and a ScriptedPrompter that records any
 * questions, shows it and waits until its session is ready. The tests check the menu bar commands
 * and close-to-minimise, and where the three panes sit in their splitters. They also check that
 * log out, exit and login commands arriving during a pumping wait run only after it, and they save
 * screenshots.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/dialogs/ScriptedPrompter.h"
#include "app/localdrive/CLocalDriveDlg.h"
#include "app/localdrive/LocalListModel.h"
#include "app/netdrive/CNetDriveDlg.h"
#include "app/transfers/CProgressDlg.h"
#include "app/window/BackgroundWorkers.h"
#include "app/window/CMainDlg.h"
#include "app/window/CUpperImage.h"
#include "app/window/MainCommand.h"
#include "app/window/WindowMessagePump.h"
#include "store/MessagePump.h"
#include "app/dialogs/StringTable.h"
#include "tests/app/window/ScratchHome.h"

namespace harbolinth {
namespace {

// Upper bound for every wait here, so a stuck window fails the test instead of hanging the run.
constexpr int kWatchdogMs = 60000;

// The main window on its own, without a tray and before any login.
class CMainDlgTest : public testing::Test {
protected:
    void SetUp() override {
        // The scratch home is made before the window, which reads its settings folders from the
        // environment while it is built.
        home_ = std::make_unique<test::ScratchHome>("mainwindow");
        window_ = std::make_unique<CMainDlg>(*workers_, prompter_,
                                             CMainDlg::Options{SettingsFolders::FromEnvironment(), false, {}});
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        // Waiting for SessionReady means every test starts with the session built and the panes
        // already in place.
        ASSERT_TRUE(QTest::qWaitFor([this] { return window_->SessionReady(); }, kWatchdogMs));
    }
    void TearDown() override {
        // Teardown reverses construction: the window, built on *workers_, goes before the workers,
        // and the scratch home goes last, after everything that could still use its files.
        window_.reset();
        workers_.reset();
        home_.reset();
    }

    std::unique_ptr<test::ScratchHome> home_;
    ScriptedPrompter prompter_;
    // Held by pointer so that TearDown can destroy it at a chosen point, after the window and
    // before the scratch home.
    std::unique_ptr<BackgroundWorkers> workers_ = std::make_unique<BackgroundWorkers>();
    std::unique_ptr<CMainDlg> window_;
};

TEST_F(CMainDlgTest, WithoutATrayTheMenuBarCarriesItsCommandsAndClosingMinimises) {
    EXPECT_EQ(window_->windowTitle(), "Harbolinth 邮箱云存储管理系统");
    EXPECT_EQ(window_->Tray(), nullptr);
    const QList<QAction*> menus = window_->menuBar()->actions();
    ASSERT_EQ(menus.size(), 1);
    QMenu* menu = menus[0]->menu();
    ASSERT_NE(menu, nullptr);
    std::vector<int> commands;
    // Each command action carries its command id in data(); separators carry none and are skipped.
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) commands.push_back(action->data().toInt());
    }
    EXPECT_EQ(commands, (std::vector<int>{kCommandLogout, kCommandAccount, kCommandSettings, kCommandAbout,
                                          kCommandExit}));
    // Emitting aboutToShow by hand makes the menu refresh which commands are enabled without
    // opening it on screen.
    emit menu->aboutToShow();
    EXPECT_FALSE(menu->actions()[0]->isEnabled()) << "nothing to log out of before a login";
    menu->hide();

    QSignalSpy exitRequested(window_.get(), &CMainDlg::exitRequested);
    // With no tray, closing minimises the window instead of asking to exit.
    window_->close();
    EXPECT_TRUE(QTest::qWaitFor([this] { return window_->isMinimized(); }, kWatchdogMs));
    EXPECT_TRUE(window_->isVisible()) << "still reachable from the task bar";
    EXPECT_EQ(exitRequested.count(), 0);

    window_->RunCommand(kCommandOpen);
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window_->isMinimized(); }, kWatchdogMs));
    window_->RunCommand(kCommandExit);
    // exitRequested may be emitted inside RunCommand or later from the event loop, so a count
    // already at 1 passes without waiting.
    EXPECT_TRUE(exitRequested.count() == 1 || exitRequested.wait(kWatchdogMs));
    EXPECT_TRUE(prompter_.AskedPrompts().empty()) << "no transfers: exit asks nothing";
}

TEST_F(CMainDlgTest, LayoutLeavesThePanesTheirPlacesAndNeverShrinksBelowItsFirstSize) {
    EXPECT_NE(window_->LocalPaneArea(), nullptr);
    EXPECT_NE(window_->MailboxPaneArea(), nullptr);
    EXPECT_NE(window_->TransferListArea(), nullptr);
    auto* upper = window_->findChild<QSplitter*>("upperSplitter");
    auto* whole = window_->findChild<QSplitter*>("wholeSplitter");
    ASSERT_TRUE(upper && whole);
    EXPECT_EQ(upper->widget(0), window_->LocalPaneArea()) << "local pane left";
    EXPECT_EQ(upper->widget(1), window_->MailboxPaneArea());
    EXPECT_EQ(whole->widget(1), window_->TransferListArea()) << "the transfer list below";
    // Right after the first show the size equals the minimum size, so the window can never be made
    // smaller than it opened.
    EXPECT_EQ(window_->minimumSize(), window_->size());
    // The session exists: the panes have taken their places.
    ASSERT_TRUE(window_->LocalPane() && window_->MailboxPane() && window_->TransferList());
    EXPECT_EQ(window_->LocalPaneArea()->findChild<CLocalDriveDlg*>(), window_->LocalPane());
    EXPECT_EQ(window_->MailboxPaneArea()->findChild<CNetDriveDlg*>(), window_->MailboxPane());
    EXPECT_EQ(window_->TransferListArea()->findChild<CProgressDlg*>(), window_->TransferList());
    EXPECT_EQ(window_->Banner()->UserName(), "") << "nobody logged in";
}

// A pumping wait of the core dispatches the window's events; a log out, login or exit that
// arrives then must wait until the wait is over, or it would tear down what the waiting
// code stands on.
TEST_F(CMainDlgTest, CommandsThatArriveInsideAPumpingWaitRunAfterIt) {
    WindowMessagePump pump;
    const PumpOneMessage pumpOne = GetPumpOneMessageHook();
    ASSERT_TRUE(pumpOne);
    struct Case {
        int command;
        const char* name;
    };
    for (const Case c : {Case{kCommandLogout, "log out"}, Case{kCommandExit, "exit"}, Case{kCommandAccount, "login"}}) {
        SCOPED_TRACE(c.name);
        QSignalSpy logout(window_.get(), &CMainDlg::logoutRequested);
        QSignalSpy exit(window_.get(), &CMainDlg::exitRequested);
        // A command counts as run once it has emitted logoutRequested or exitRequested, or has
        // opened the user dialog for a login.
        const auto ran = [&] { return logout.count() + exit.count() > 0 || window_->UserDialog() != nullptr; };
        // The zero-delay timer posts the command to the event queue, so the pump calls below are
        // what dispatch it, as a wait of the core would.
        QTimer::singleShot(0, window_.get(), [this, c] { window_->RunCommand(c.command); });
        bool ranInside = false;
        for (int i = 0; i < 20; ++i) {
            // Twenty calls of the hook stand in for a pumping wait, and the command must not run
            // during any of them.
            pumpOne(-1, 0);
            ranInside = ranInside || ran();
        }
        EXPECT_FALSE(ranInside);
        EXPECT_TRUE(QTest::qWaitFor(ran, kWatchdogMs)) << "and once it is over, it runs";
        // A login opens the user dialog, and rejecting it and waiting until it is gone gives the
        // next case a window with no dialog open.
        if (window_->UserDialog()) window_->UserDialog()->reject();
        EXPECT_TRUE(QTest::qWaitFor([this] { return window_->UserDialog() == nullptr; }, kWatchdogMs));
    }
}

// The login dialog and the main window as a person sees them, into the build folder. Under
// Xvfb (xcb) they are real X windows; on the offscreen platform the same drawing.
TEST_F(CMainDlgTest, Screenshots) {
    window_->RunAccountCommand();
    // The dialog is captured only once it is no longer Busy, so the shot shows its settled state.
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->UserDialog() && !window_->UserDialog()->Busy(); },
                                kWatchdogMs));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_->UserDialog()));
    const std::string folder = HARBOLINTH_SCREENSHOT_DIR;
    // The platform name goes into each file name, so shots taken under xcb and offscreen do not
    // overwrite each other.
    const std::string platform = qEnvironmentVariable("QT_QPA_PLATFORM", "offscreen").toStdString();
    EXPECT_TRUE(window_->UserDialog()->grab().save(QString::fromStdString(folder + "/login-dialog-" + platform + ".png")));
    window_->UserDialog()->reject();
    // Before any login: the desktop beside the empty mailbox pane (the logged-in window is
    // taken against the mail servers).
    for (const char* name : {"旅行计划.txt", "预算表.csv"}) std::ofstream(home_->Path() / "Desktop" / name) << name;
    std::filesystem::create_directories(home_->Path() / "Desktop" / "工作文档");
    window_->LocalPane()->Refresh();
    // The test waits for at least four rows rather than assuming Refresh has filled the model by
    // the time it returns.
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->LocalPane()->Model()->rowCount() >= 4; }, kWatchdogMs));
    // The short wait lets the refreshed list paint before the window is grabbed.
    QTest::qWait(50);
    EXPECT_TRUE(window_->grab().save(QString::fromStdString(folder + "/main-window-before-login-" + platform + ".png")));
}

}  // namespace
}  // namespace harbolinth
