/*
 * Drives the mailbox pane against a live mailbox filled by SendMails, and checks what its list,
 * path box, commands, sorting, navigation, overflow menu and error prompts show. Each test seeds
 * mails and waits for a listing through ShowAccount or Listing. It then reads rows through the
 * model the way drawing reads them. Row 0 is always "..", so file rows start at 1. StallMeter runs
 * alongside the large-folder test to measure how long the window thread's event loop was held
 * between timer ticks.
 */
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdio>

#include "mailstore/HarbolinthStoreRemote.h"
#include "tests/app/WindowStallLimit.h"
#include "tests/app/netdrive/PaneFixture.h"

namespace harbolinth::test {
namespace {

// The longest time the window thread went without running a 10 ms timer.
class StallMeter {
public:
    // The timer only fires while the event loop runs, so each gap between timeouts is the busy
    // time plus the 10 ms interval; ticks at 20 ms and 310 ms record 290. The first gap counts
    // from construction, so a meter is built just before the phase it measures.
    StallMeter() {
        clock_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            longest_ = std::max(longest_, clock_.restart());
        });
        timer_.start(10);
    }
    qint64 LongestMs() const { return longest_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    // Never shrinks; each tick keeps the larger of itself and the latest gap.
    qint64 longest_ = 0;
};

class MailboxPaneTest : public PaneFixture {
protected:
    void SetUp() override {
        PaneFixture::SetUp();
        // A skipped or failed base setup leaves no pane to show, so the rest of setup is bypassed.
        if (IsSkipped() || HasFatalFailure()) return;
        // Shown so the tests act on a visible, laid-out window.
        pane_->show();
    }

    QVariant Data(int row, int column, int role = Qt::DisplayRole) {
        return Model().data(Model().index(row, column), role);
    }

    // The names of the files in the order the list shows them.
    std::vector<QString> Names() {
        std::vector<QString> names;
        for (const MailboxRow& row : Rows()) names.push_back(row.name);
        return names;
    }

    void ClickColumn(int column) {
        QHeaderView* header = pane_->List()->horizontalHeader();
        // Aims 10 px inside the section's left edge at half the header height, so the click lands
        // on that column's section.
        const QPoint at(header->sectionViewportPosition(column) + 10, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }

    void DoubleClickRow(int row) {
        Select({row});
        // The signal is emitted directly rather than simulating a double click, with the row
        // selected first so the pane sees the selection a real double click would leave.
        emit pane_->List()->doubleClicked(Model().index(row, 0));
    }
};

// Five mails in the "subject" or "subject\tsender" form SendMails takes; the tab adds a sender
// other than the account. The fifth name carries a right-to-left override character.
const std::vector<std::string> kMixedMailbox = {
    "普通文件.txt/1/0/0",
    "加密文件.doc/1/0/2",
    "半截文件.bin/2/0/0",
    "朋友的照片.jpg/1/0/0\tstranger@elsewhere.test",
    "report\u202Etxt.exe/1/0/0",
};

TEST_F(MailboxPaneTest, RowsShowTheParentEntryLockGreyIncompleteFilesAndForeignSendersAsPlainText) {
    SendMails(kMixedMailbox);
    ASSERT_TRUE(ShowAccount());
    // Six is the five mails plus the ".." entry in row 0.
    ASSERT_EQ(Model().rowCount(), 6);
    EXPECT_EQ(Data(0, 0).toString(), "..");

    const int plain = RowNamed("普通文件.txt");
    const int locked = RowNamed("加密文件.doc");
    const int incomplete = RowNamed("半截文件.bin");
    const int foreign = RowNamed("朋友的照片.jpg");
    // The override that would show "exe.txt" is taken out of what is shown.
    const int tricky = RowNamed("reporttxt.exe");
    // RowNamed gives -1 for a missing name and row 0 is "..", so each found file must be above 0.
    ASSERT_TRUE(plain > 0 && locked > 0 && incomplete > 0 && foreign > 0 && tricky > 0);

    // Icons are compared as 16 by 16 images, so the lock overlay must change pixels, not just the
    // icon object.
    const QImage plainIcon = Data(plain, 0, Qt::DecorationRole).value<QIcon>().pixmap(16, 16).toImage();
    const QImage lockedIcon = Data(locked, 0, Qt::DecorationRole).value<QIcon>().pixmap(16, 16).toImage();
    EXPECT_NE(plainIcon, lockedIcon) << "an encrypted file carries the lock overlay";
    EXPECT_TRUE(Model().RowAt(locked)->encrypted);

    // The row the test expects to be incomplete reports false for kValidRole and gets a foreground
    // colour; a plain row leaves ForegroundRole unset.
    EXPECT_FALSE(Data(incomplete, 0, MailboxListModel::kValidRole).toBool());
    EXPECT_TRUE(Data(incomplete, 0, Qt::ForegroundRole).isValid()) << "incomplete rows are grey";
    EXPECT_FALSE(Data(plain, 0, Qt::ForegroundRole).isValid());

    // The foreign sender is appended to the shown name in full-width parentheses.
    EXPECT_EQ(Data(foreign, 0).toString(), "朋友的照片.jpg（来自 stranger@elsewhere.test）");
    EXPECT_EQ(Data(plain, 0).toString(), "普通文件.txt");
    // Every row, ".." included, must be free of the override character.
    for (int row = 0; row < Model().rowCount(); ++row) {
        EXPECT_FALSE(Data(row, 0).toString().contains(QChar(0x202E)));
    }
    EXPECT_EQ(Data(plain, 2).toString().isEmpty(), false);
    // Column 3 must read as a four-digit year, month and day, then hours and minutes.
    EXPECT_TRUE(Data(plain, 3).toString().contains(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$")));

    // The path box: "我的空间", then the account's folder, chosen.
    QComboBox* box = pane_->PathBox();
    // Only two entries: the root and the account's folder, which is current.
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->itemText(0), "我的空间");
    EXPECT_EQ(box->currentIndex(), 1);
    EXPECT_TRUE(box->itemText(1).endsWith(QString::fromStdString(account_.userName)));
}

TEST_F(MailboxPaneTest, CommandStatesFollowTheSelectionAndTheFolder) {
    SendMails(kMixedMailbox);
    ASSERT_TRUE(ShowAccount());
    const int plain = RowNamed("普通文件.txt");
    const int incomplete = RowNamed("半截文件.bin");
    // Each case selects rows and states whether download and delete should be enabled; uploading
    // into the folder is expected whatever is selected.
    struct Case {
        const char* what;
        std::vector<int> rows;
        bool download;
        bool remove;
    } const cases[] = {
        {"nothing", {}, false, false},
        {"only ..", {0}, false, false},
        {"an incomplete file", {incomplete}, false, true},
        {"a complete file", {plain}, true, true},
        {"both", {incomplete, plain}, true, true},
    };
    // The selection is replaced each pass and the context menu fetched again; its first action
    // must follow download and its second delete.
    for (const Case& c : cases) {
        Select(c.rows);
        EXPECT_EQ(pane_->DownloadState(), c.download) << c.what;
        EXPECT_EQ(pane_->DeleteState(), c.remove) << c.what;
        QMenu* menu = pane_->ContextMenu();
        EXPECT_EQ(menu->actions().at(0)->isEnabled(), c.download) << c.what;
        EXPECT_EQ(menu->actions().at(1)->isEnabled(), c.remove) << c.what;
        EXPECT_TRUE(pane_->UploadHereState()) << c.what;
    }

    // At the root the account is a folder: no download, no delete; uploads are allowed.
    ASSERT_TRUE(Listing([this] { pane_->Up(); }));
    EXPECT_EQ(pane_->CurrentFolder().path, u"/");
    EXPECT_FALSE(pane_->UpAction()->isEnabled());
    // At the root, row 1 is the account folder itself.
    Select({1});
    EXPECT_FALSE(pane_->DownloadState());
    EXPECT_FALSE(pane_->DeleteState());
    EXPECT_TRUE(pane_->UploadHereState());
}

TEST_F(MailboxPaneTest, ColumnClicksSortByTheOrderCodes) {
    // The third name has no extension, which decides where it falls when sorting by column 2.
    SendMails({"b.txt/1/0/0", "a.doc/1/0/0", "c/1/0/0"});
    ASSERT_TRUE(ShowAccount());
    using List = std::vector<QString>;
    // Before any click the list is ascending by name.
    EXPECT_EQ(Names(), (List{"a.doc", "b.txt", "c"}));
    struct Case {
        int column;
        List expected;
    } const clicks[] = {
        {0, {"c", "b.txt", "a.doc"}},  // the sort column again: the other way
        {2, {"b.txt", "a.doc", "c"}},  // another column: descending (no extension last)
        {2, {"c", "a.doc", "b.txt"}},
        {0, {"c", "b.txt", "a.doc"}},
    };
    // Each click is wrapped in Listing, so every header click must start a listing and see it
    // finish. Traced: column 2 clicked twice goes descending, then ascending; back on column 0 it
    // starts descending again.
    for (const Case& click : clicks) {
        ASSERT_TRUE(Listing([&] { ClickColumn(click.column); }));
        EXPECT_EQ(Names(), click.expected) << "after a click on column " << click.column;
    }
}

TEST_F(MailboxPaneTest, DoubleClicksMoveBetweenRootAndAccountFolder) {
    ASSERT_TRUE(ShowAccount());
    // An empty folder still shows ".." in row 0.
    ASSERT_EQ(Model().rowCount(), 1) << "an empty folder still has ..";
    // From the account folder, ".." leads up to the root.
    ASSERT_TRUE(Listing([&] { DoubleClickRow(0); }));
    EXPECT_EQ(pane_->CurrentFolder().path, u"/");
    // At the root ".." has nowhere to go, and Refresh does nothing there.
    DoubleClickRow(0);
    pane_->Refresh();
    EXPECT_FALSE(pane_->Busy());
    EXPECT_EQ(pane_->CurrentFolder().path, u"/");

    ASSERT_GE(Model().rowCount(), 2);
    // Rows() starts at list row 1, so its first entry is row 1, which must be a folder to be
    // opened next.
    ASSERT_EQ(Rows().at(0).kind, MailboxRow::kFolder);
    ASSERT_TRUE(Listing([&] { DoubleClickRow(1); }));
    EXPECT_EQ(pane_->CurrentFolder().path, session_->AccountFolderPath());
}

TEST_F(MailboxPaneTest, ANarrowPaneMovesButtonsIntoTheOverflowMenu) {
    // qWait(0) lets pending resize and layout events run before the check at the wide size.
    pane_->resize(700, 300);
    QTest::qWait(0);
    EXPECT_TRUE(pane_->MoreButton()->isHidden());
    EXPECT_TRUE(pane_->OverflowActions().empty());
    pane_->resize(150, 300);
    EXPECT_FALSE(pane_->MoreButton()->isHidden());
    const std::vector<QAction*> hidden = pane_->OverflowActions();
    ASSERT_FALSE(hidden.empty());
    // In the menu's order: refresh, delete, account, download, back.
    EXPECT_EQ(hidden.front(), pane_->RefreshAction());
    const std::vector<QAction*> order = {pane_->RefreshAction(), pane_->DeleteAction(), nullptr,
                                         pane_->DownloadAction(), pane_->UpAction()};
    // Actions not among the four named get slot 2, the account action's place in the menu order.
    // Strictly rising positions over consecutive hidden actions show the menu keeps that order.
    auto position = [&](QAction* action) {
        const auto found = std::find(order.begin(), order.end(), action);
        return found == order.end() ? 2 : static_cast<int>(found - order.begin());
    };
    for (size_t i = 1; i < hidden.size(); ++i) {
        EXPECT_LT(position(hidden[i - 1]), position(hidden[i]));
    }
    // Widening again must hide the button.
    pane_->resize(700, 300);
    EXPECT_TRUE(pane_->MoreButton()->isHidden());
}

TEST_F(MailboxPaneTest, AFailedListingKeepsTheViewAndSaysWhy) {
    SendMails({"留着.txt/1/0/0"});
    ASSERT_TRUE(ShowAccount());
    ASSERT_EQ(Model().rowCount(), 2);
    // The server now refuses the password.
    AccountRecord wrong = session_->Account();
    wrong.password = "not-the-password";
    session_->MailboxDrive().SetAccount(wrong);
    prompter_.Answer(ScriptedAnswer::Ok(PromptKind::kMessage));
    EXPECT_FALSE(RefreshPane());
    ASSERT_EQ(prompter_.AskedPrompts().size(), 1u);
    EXPECT_EQ(prompter_.AskedPrompts()[0].text, "用户名或者密码错误，请重试！");
    // The failed listing leaves the folder and its rows as they were.
    EXPECT_EQ(pane_->CurrentFolder().path, session_->AccountFolderPath());
    ASSERT_EQ(Model().rowCount(), 2);
    EXPECT_GT(RowNamed("留着.txt"), 0);
}

// An upload is done when the server took its mails; they reach the mailbox a moment (on a
// busy server, minutes) later. The pane keeps looking until the file is there, then stops;
// it stops as well on a listing that fails, which has told the user already.
TEST_F(MailboxPaneTest, AnUploadedFileThatReachesTheMailboxLateShowsUpWithoutARefresh) {
    ASSERT_TRUE(ShowAccount());
    // Two paths are watched: one in the account folder that is not there yet, and one in another
    // folder this listing never shows.
    const std::u16string folder = session_->AccountFolderPath();
    QSignalSpy listings(pane_.get(), &CNetDriveDlg::listingFinished);
    pane_->RefreshUntilListed({QString::fromStdU16String(folder + u"晚到的报告.txt"),
                               QString::fromStdU16String(u"/elsewhere@example.test/不在这里.txt")});
    // Two finished listings show the pane tried again after the first found neither path.
    ASSERT_TRUE(WaitFor([&] { return listings.count() >= 2; })) << "the pane looked once and gave up";
    EXPECT_EQ(RowNamed("晚到的报告.txt"), -1);

    SendMails({"晚到的报告.txt/1/0/0"});
    // Once the mail arrives, the pane must find it on a later listing and go idle.
    ASSERT_TRUE(WaitFor([&] { return !pane_->Busy() && RowNamed("晚到的报告.txt") > 0; }));
    const qsizetype seen = listings.count();
    // 2.5 s without a new listing shows the watch ended once the file appeared.
    QTest::qWait(2500);
    EXPECT_EQ(listings.count(), seen) << "the pane went on listing after the file showed";

    AccountRecord wrong = session_->Account();
    wrong.password = "not-the-password";
    session_->MailboxDrive().SetAccount(wrong);
    prompter_.Answer(ScriptedAnswer::Ok(PromptKind::kMessage));
    // With the wrong password the first listing fails and prompts once; the watch must end there
    // and list no more.
    pane_->RefreshUntilListed({QString::fromStdU16String(folder + u"不会来的.txt")});
    ASSERT_TRUE(WaitFor([&] { return prompter_.AskedPrompts().size() == 1; }));
    const qsizetype failed = listings.count();
    QTest::qWait(2500);
    EXPECT_EQ(listings.count(), failed) << "a failed listing is asked again";
    EXPECT_EQ(prompter_.Unexpected(), 0);
}

TEST_F(MailboxPaneTest, TenThousandFilesOpenAndScrollWithoutStallingTheWindowThread) {
    // Names are zero-padded to five digits, 文件-00000.bin to 文件-09999.bin, so the last row's name
    // is known.
    constexpr int kFiles = 10000;
    std::vector<std::string> subjects;
    for (int i = 0; i < kFiles; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "文件-%05d.bin/1/0/0", i);
        subjects.push_back(name);
    }
    // Times delivery and listing separately; the printed times are for information, and only the
    // stall limits are asserted.
    QElapsedTimer phase;
    phase.start();
    SendMails(subjects);
    std::printf("%d mails delivered in %lld ms\n", kFiles, static_cast<long long>(phase.restart()));
    std::fflush(stdout);

    // Built just before listing, so its first gap starts with the listing.
    StallMeter meter;
    ASSERT_TRUE(ShowAccount());
    std::printf("listed in %lld ms\n", static_cast<long long>(phase.restart()));
    std::fflush(stdout);
    ASSERT_EQ(Model().rowCount(), kFiles + 1);
    // Read now so scrolling does not add to the listing figure.
    const qint64 listingStall = meter.LongestMs();

    StallMeter scrolling;
    QScrollBar* bar = pane_->List()->verticalScrollBar();
    // 41 positions from top to bottom, 15 ms apart, give the model time to fetch rows near each
    // drawn spot; step 20 sets half the maximum.
    for (int step = 0; step <= 40; ++step) {
        bar->setValue(bar->maximum() * step / 40);
        QTest::qWait(15);
    }
    bar->setValue(bar->maximum());
    // Row 10000 is the last because row 0 is "..", and it holds file 09999.
    const int last = kFiles;
    ASSERT_TRUE(WaitFor([&] { return Model().RowAt(last) != nullptr; }));
    EXPECT_EQ(Model().RowAt(last)->name, "文件-09999.bin");
    std::printf("window thread's longest stall: %lld ms while listing %d files, %lld ms while scrolling\n",
                static_cast<long long>(listingStall), kFiles, static_cast<long long>(scrolling.LongestMs()));
    EXPECT_LT(listingStall, kWindowStallLimitMs);
    EXPECT_LT(scrolling.LongestMs(), kWindowStallLimitMs);
    // Only blocks around what was drawn are held, never the whole folder.
    EXPECT_LE(Model().KeptBlocks(), MailboxListModel::kMaxBlocks);
    // Kept blocks times rows per block stays below 10000, so the model never holds the whole
    // folder.
    EXPECT_LT(Model().KeptBlocks() * MailboxListModel::kBlockRows, kFiles);
}

TEST_F(MailboxPaneTest, Screenshot) {
    SendMails(kMixedMailbox);
    ASSERT_TRUE(ShowAccount());
    // Waits until every row is read, so the grab shows names rather than empty rows.
    Rows();
    Select({RowNamed("普通文件.txt")});
    QTest::qWait(50);
    // The file name carries the platform name, so grabs from different platforms do not overwrite
    // one another.
    const std::string path = std::string(HARBOLINTH_SCREENSHOT_DIR) + "/netdrive-pane-" +
                             QApplication::platformName().toStdString() + ".png";
    EXPECT_TRUE(pane_->grab().save(QString::fromStdString(path)));
    std::printf("screenshot: %s\n", path.c_str());
}

}  // namespace
}  // namespace harbolinth::test
