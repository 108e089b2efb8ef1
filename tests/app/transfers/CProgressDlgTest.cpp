/*
 * Drives the transfer list widget with hand-made family snapshots, with no job manager behind it,
 * and checks what each row shows, which commands the selection enables, which refresh signals
 * finishing families raise and what opening a finished download hands to the opener. The fixture
 * gives every run its own home folder under the temp directory, so the session's settings and the
 * local tree start empty. Family builds a snapshot without a running job and Report lays a job
 * report over it; both are fed to Apply as the bridge would feed them on the window thread.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/dialogs/ScriptedPrompter.h"
#include "app/session/Session.h"
#include "app/transfers/CProgressDlg.h"
#include "app/transfers/TransferRowDelegate.h"
#include "store/local/ShellFolderTreeStoreRemote.h"
#include "platform/TextCodec.h"

namespace harbolinth {
namespace {

namespace fs = std::filesystem;

// The list over a session that never logs in: the rows are driven by the events a job
// manager would send, as the bridge hands them to the window thread.
class CProgressDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel runs from sharing a home, and remove_all first clears
        // whatever a crashed earlier run left behind.
        home_ = fs::temp_directory_path() / ("harbolinth-transfers-" + std::to_string(::getpid()));
        fs::remove_all(home_);
        // Desktop/dl is the local folder the made-up families point at: a local path '/dl/x' shows
        // as home/Desktop/dl/x in the local column.
        fs::create_directories(home_ / "Desktop" / "dl");
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home_ / ".local/share").c_str(), 1);
        // The environment is set before the session is made, so its settings folders are read from
        // the temporary home and not from the user's own.
        session_ = std::make_unique<Session>(SettingsFolders::FromEnvironment(),
                                             Session::Options{{}, "transfer list test", false});
        list_ = std::make_unique<CProgressDlg>(*session_, prompter_);
        // The opener only records the local file each open would hand over, so no program is
        // launched and the test can check the path.
        list_->SetOpener([this](const QUrl& url) { opened_.push_back(url.toLocalFile()); });
    }
    void TearDown() override {
        // The list holds a reference to the session, so it is destroyed first; the home folder is
        // removed only after both are gone.
        list_.reset();
        session_.reset();
        fs::remove_all(home_);
    }

    static FamilySnapshot Family(int32_t id, bool download, FamilyState state, HRESULT error = S_OK) {
        FamilySnapshot snapshot;
        snapshot.id = id;
        snapshot.download = download;
        snapshot.state = state;
        snapshot.error = error;
        // Every family claims 10,000,000 bytes, so 5,000,000 done reads as 50 and 9,995,000 done
        // reads as 99.
        snapshot.totalBytes = 10'000'000;
        const std::u16string name = u"file" + platform::Utf8ToUtf16(std::to_string(id)) + u".bin";
        // Direction decides which side is the mailbox: a download with id 3 reads from
        // '//file3.bin' and writes to '/dl/file3.bin', and an upload swaps the two.
        snapshot.sourcePath = download ? u"//" + name : u"/dl/" + name;
        snapshot.destinationPath = download ? u"/dl/" + name : u"//" + name;
        return snapshot;
    }
    // A report of the job of `family` in `step` at the given moment.
    static FamilySnapshot Report(FamilySnapshot family, ReportKind kind, StepKind step,
                                 double share, uint64_t atMs) {
        family.hasJob = true;
        family.kind = kind;
        // The last field is true only for the Sending and Receiving steps; Finishing with a share
        // of -1 leaves it false.
        family.step = TransferStep{step, share, step == StepKind::Sending || step == StepKind::Receiving};
        family.atMs = atMs;
        family.jobTargetPath = family.destinationPath;
        family.jobSourcePath = family.sourcePath;
        family.jobSize = *family.totalBytes;
        return family;
    }

    std::string Text(int32_t id, int column) { return list_->RowOf(id)->text(column).toStdString(); }
    void Select(std::initializer_list<int32_t> ids) {
        // Clearing first means each call leaves exactly the given rows selected, and an empty list
        // leaves none.
        list_->List().clearSelection();
        for (const int32_t id : ids) list_->RowOf(id)->setSelected(true);
    }

    fs::path home_;
    ScriptedPrompter prompter_;
    std::unique_ptr<Session> session_;
    std::unique_ptr<CProgressDlg> list_;
    std::vector<QString> opened_;
};

TEST_F(CProgressDlgTest, EachRowReadsItsFamily) {
    FamilySnapshot running = Family(2, false, FamilyState::Running);
    running.bytesDone = 2'500'000;
    // The two reports are 2,000 ms apart and 2,500,000 bytes apart; the row's speed and time left
    // are checked below against the text after the second one.
    list_->Apply(Report(running, ReportKind::Progress, StepKind::Sending, 0.25, 1000));
    running.bytesDone = 5'000'000;
    list_->Apply(Report(running, ReportKind::Progress, StepKind::Sending, 0.5, 3000));
    FamilySnapshot almost = Family(3, true, FamilyState::Running);
    almost.bytesDone = 9'995'000;
    list_->Apply(almost);
    FamilySnapshot unknown = Family(4, true, FamilyState::Running);
    // With no total the row has no share to show, and it reads as still working out the size.
    unknown.totalBytes.reset();
    list_->Apply(unknown);
    FamilySnapshot done = Family(5, true, FamilyState::Completed);
    // 75 × 10,000,000 shows as 1:15, so runTime counts ten million units to a second: 75 s is one
    // minute fifteen.
    done.runTime = 75 * 10'000'000ull;
    list_->Apply(done);
    FamilySnapshot refused = Family(6, false, FamilyState::Stopped, MakeHResult(0x804F0011u));
    // Markup in the server's reason must reach the tooltip escaped, so it is shown as text and not
    // rendered.
    refused.errorReason = "<b>552</b> quota";
    list_->Apply(refused);

    EXPECT_EQ(Text(2, CProgressDlg::kActionColumn), "U");
    EXPECT_EQ(Text(3, CProgressDlg::kActionColumn), "D");
    EXPECT_EQ(Text(2, CProgressDlg::kNameColumn), "file2.bin");
    EXPECT_EQ(Text(2, CProgressDlg::kLocalColumn), (home_ / "Desktop" / "dl" / "file2.bin").string());
    EXPECT_EQ(list_->ProgressOf(2).toStdString(), "50");
    EXPECT_EQ(Text(2, CProgressDlg::kProgressColumn), "50%  2.4 MB/s  剩余 0:02");
    EXPECT_EQ(list_->ProgressOf(3).toStdString(), "99") << "100 only once completed";
    EXPECT_EQ(Text(4, CProgressDlg::kProgressColumn), "正在计算大小");
    EXPECT_EQ(list_->ProgressOf(5).toStdString(), "100");
    EXPECT_EQ(Text(5, CProgressDlg::kProgressColumn), "已完成  用时 1:15");
    EXPECT_EQ(list_->StatusOf(6), TransferStatus::Error);
    const QString tip = list_->RowOf(6)->toolTip(CProgressDlg::kStateColumn);
    EXPECT_TRUE(tip.contains("0x804F0011")) << tip.toStdString();
    EXPECT_TRUE(tip.contains("&lt;b&gt;552&lt;/b&gt;")) << "the server's words stay plain text";

    // A Removed event for id 3 drops its row whatever state it carries, and four of the five rows
    // stay.
    FamilySnapshot removed = Family(3, true, FamilyState::Completed);
    removed.event = FamilyEvent::Removed;
    list_->Apply(removed);
    EXPECT_EQ(list_->RowOf(3), nullptr);
    EXPECT_EQ(list_->List().topLevelItemCount(), 4);
}

TEST_F(CProgressDlgTest, UploadsFinishingTogetherMakeOneMailboxRefresh) {
    // Two uploads and one download finish with the same time stamp. The uploads merge into one
    // mailbox refresh that names both, and the download gives one local folder change for '/dl/'.
    QSignalSpy refreshes(list_.get(), &CProgressDlg::mailboxChanged);
    QSignalSpy folders(list_.get(), &CProgressDlg::localFolderChanged);
    for (const int32_t id : {2, 3}) {
        list_->Apply(Report(Family(id, false, FamilyState::Running), ReportKind::JobFinished,
                            StepKind::Finishing, -1, 10));
    }
    list_->Apply(Report(Family(4, true, FamilyState::Running), ReportKind::JobFinished,
                        StepKind::Finishing, -1, 10));
    // The refresh comes after the Apply calls have returned, so the test waits on the spy instead
    // of checking at once.
    ASSERT_TRUE(refreshes.wait(10000));
    EXPECT_EQ(refreshes.count(), 1);
    // The pane looks for what was uploaded until it shows.
    EXPECT_EQ(refreshes.at(0).at(0).toStringList().size(), 2);
    ASSERT_EQ(folders.count(), 1);
    EXPECT_EQ(folders.at(0).at(0).toString().toStdString(), "/dl/");
}

TEST_F(CProgressDlgTest, CommandsFollowTheSelection) {
    list_->Apply(Family(2, false, FamilyState::Running));
    list_->Apply(Family(3, true, FamilyState::Stopped, E_ABORT));
    list_->Apply(Family(4, true, FamilyState::Completed));
    list_->Apply(Family(5, false, FamilyState::Completed));
    struct Case {
        std::initializer_list<int32_t> selected;
        bool start, pause, remove, open;
    };
    // Each case lists a selection and whether start, pause, delete and open are enabled. A running
    // upload can pause, a stopped download can start, every selection shown here can be deleted,
    // and only the completed download opens.
    const Case cases[] = {
        {{}, false, false, false, false},
        {{2}, false, true, true, false},
        {{3}, true, false, true, false},
        {{4}, false, false, true, true},
        {{5}, false, false, true, false},  // a completed upload opens nothing
        {{3, 4}, true, false, true, false},
    };
    for (const Case& c : cases) {
        Select(c.selected);
        const std::string rows = testing::PrintToString(std::vector<int32_t>(c.selected));
        EXPECT_EQ(list_->StartAction().isEnabled(), c.start) << rows;
        EXPECT_EQ(list_->PauseAction().isEnabled(), c.pause) << rows;
        EXPECT_EQ(list_->DeleteAction().isEnabled(), c.remove) << rows;
        EXPECT_EQ(list_->OpenAction().isEnabled(), c.open) << rows;
    }
    // These are checked after the loop, with rows 3 and 4 selected and a row of each state in the
    // list.
    EXPECT_TRUE(list_->StartAllAction().isEnabled());
    EXPECT_TRUE(list_->PauseAllAction().isEnabled());
    EXPECT_TRUE(list_->ClearAction().isEnabled());
}

TEST_F(CProgressDlgTest, OpeningADownloadNeverStartsAProgram) {
    const fs::path dl = home_ / "Desktop" / "dl";
    // The files are really made on disk, so the opener's choice rests on what is there: plain
    // data, an executable script, a folder and a launcher file.
    std::ofstream(dl / "file2.bin") << "data";
    std::ofstream(dl / "file3.bin") << "#!/bin/sh\n";
    fs::permissions(dl / "file3.bin", fs::perms::owner_exec, fs::perm_options::add);
    fs::create_directories(dl / "file4.bin");
    std::ofstream(dl / "file5.bin.desktop") << "[Desktop Entry]\n";
    FamilySnapshot launcher = Family(5, true, FamilyState::Completed);
    // The launcher's destination gains '.desktop' so that it matches the file made above,
    // '/dl/file5.bin.desktop'.
    launcher.destinationPath += u".desktop";
    struct Case {
        FamilySnapshot family;
        fs::path opened;
    };
    // An executable or a launcher hands over its folder, so opening never runs it; a plain file or
    // a folder is handed over as itself.
    const Case cases[] = {
        {Family(2, true, FamilyState::Completed), dl / "file2.bin"},
        {Family(3, true, FamilyState::Completed), dl},  // executable: its folder
        {Family(4, true, FamilyState::Completed), dl / "file4.bin"},
        {launcher, dl},
    };
    for (const Case& c : cases) {
        list_->Apply(c.family);
        Select({c.family.id});
        // The record is cleared for each case so that every open is counted on its own, and
        // exactly one path must reach the opener.
        opened_.clear();
        list_->OpenSelected();
        ASSERT_EQ(opened_.size(), 1u) << c.family.id;
        EXPECT_EQ(opened_[0].toStdString(), c.opened.string()) << c.family.id;
    }
    EXPECT_EQ(Text(4, CProgressDlg::kNameColumn), "file4.bin/") << "a folder reads as one";
}

// A picture of the list with a running, a paused, a failed and a completed row, saved in
// the build folder (run under Xvfb with QT_QPA_PLATFORM=xcb to see it as users do).
TEST_F(CProgressDlgTest, PictureOfTheFourKindsOfRow) {
    FamilySnapshot running = Family(2, false, FamilyState::Running);
    running.sourcePath = u"/dl/年度报告 第3版.pdf";
    running.destinationPath = u"//年度报告 第3版.pdf";
    running.bytesDone = 3'000'000;
    list_->Apply(Report(running, ReportKind::Progress, StepKind::Sending, 0.2, 1000));
    running.bytesDone = 4'200'000;
    list_->Apply(Report(running, ReportKind::Progress, StepKind::Sending, 0.42, 5000));
    // A stopped family with E_ABORT is the paused kind of row, and the failed row is stopped with
    // a different error.
    FamilySnapshot paused = Family(3, true, FamilyState::Stopped, E_ABORT);
    paused.bytesDone = 6'600'000;
    list_->Apply(paused);
    FamilySnapshot failed = Family(4, false, FamilyState::Stopped, MakeHResult(0x804F0000u));
    failed.bytesDone = 1'500'000;
    list_->Apply(failed);
    FamilySnapshot done = Family(5, true, FamilyState::Completed);
    // 47 × 10,000,000 is 47 s of run time.
    done.runTime = 47 * 10'000'000ull;
    list_->Apply(done);
    // The size is fixed so the saved picture has the same size on every run.
    list_->resize(1180, 180);
    list_->show();
    QApplication::processEvents();
    const QString path = QStringLiteral(HARBOLINTH_SCREENSHOT_DIR "/transfer-list.png");
    // If the picture cannot be written, the test fails and prints the path it tried.
    ASSERT_TRUE(list_->grab().save(path)) << path.toStdString();
    std::printf("transfer list picture: %s\n", qPrintable(path));
}

}  // namespace
}  // namespace harbolinth
