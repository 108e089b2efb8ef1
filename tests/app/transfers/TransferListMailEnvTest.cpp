/*
 * Runs the transfer list against a session logged in to the real servers and checks it from the
 * window thread. It covers an upload's row and progress, each answer to the overwrite question for
 * two downloads, deleting a running upload, and a declined password. Each test gives the job
 * manager families built by UploadFamily or DownloadFamily, then spins the window thread with
 * RunUntil until the list shows the status it waits for. The helper keeps the longest stall
 * meanwhile, so tests can hold it under a limit.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "app/dialogs/ScriptedPrompter.h"
#include "app/transfers/CProgressDlg.h"
#include "platform/Clock.h"
#include "tests/app/RunWindowThreadUntil.h"
#include "tests/app/WindowStallLimit.h"
#include "tests/app/session/SessionFixture.h"

namespace harbolinth {
namespace {

namespace fs = std::filesystem;
using test::kWindowStallLimitMs;
using test::ReadAll;

// The transfer list over a session logged in to the real servers, account judy.
class TransferListTest : public test::SessionFixture {
protected:
    TransferListTest() : SessionFixture("judy") {}

    void SetUp() override {
        SessionFixture::SetUp();
        // A skipped or failed fixture returns before the login, so the list exists only over a
        // logged-in session.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(session_->Login(account_), 0);
        if (!session_->Jobs().IsRunning()) session_->Jobs().Start();
        list_ = std::make_unique<CProgressDlg>(*session_, prompter_);
        // The opener does nothing, so a completed download is never handed to the desktop.
        list_->SetOpener([](const QUrl&) {});
    }
    void TearDown() override {
        list_.reset();
        SessionFixture::TearDown();
    }

    // Runs the window thread until `done` holds, keeping its longest stall (see the helper).
    bool RunUntil(const std::function<bool()>& done) {
        return test::RunWindowThreadUntil(done, longestStallMs_, 600000, onTick_);
    }

    int32_t Start(std::unique_ptr<JobFamily> family) {
        JobManager& jobs = session_->Jobs();
        // The id is read before the family is moved into the manager, since the pointer is empty
        // after the move.
        const int32_t id = family->id;
        EXPECT_EQ(jobs.AddFamily(std::move(family)), S_OK);
        EXPECT_TRUE(jobs.ResumeFamily(id));
        return id;
    }

    std::unique_ptr<JobFamily> UploadFamily(const std::string& name, uint64_t size) {
        JobManager& jobs = session_->Jobs();
        auto family = std::make_unique<JobFamily>(jobs.NextFamilyId(), &session_->LocalTree(),
                                                  &session_->MailboxTree(), false);
        ItemInfo source;
        source.name = platform::Utf8ToUtf16(name);
        source.path = u"/" + source.name;
        source.size = size;
        const ContainerInfo folder = AccountFolder();
        family->sourcePath = source.path;
        // The local source is '/name' under the local tree, which the row shows under the desktop
        // folder; the target is the account folder's path plus the name.
        family->destinationPath = folder.path + source.name;
        family->totalBytes = size;
        // Parts are account_.blockSize mebibytes each: a block size of 4 gives parts of 4 ×
        // 1,048,576 = 4,194,304 bytes.
        family->jobs.push_back(std::make_unique<FileJob>(jobs.NextJobId(), family.get(), source, folder,
                                                         account_.blockSize * 1048576u));
        return family;
    }

    // A download of `stored` into the desktop folder `folder` (made if missing).
    std::unique_ptr<JobFamily> DownloadFamily(const ItemInfo& stored, const std::string& folder) {
        fs::create_directories(Desktop() / folder);
        JobManager& jobs = session_->Jobs();
        auto family = std::make_unique<JobFamily>(jobs.NextFamilyId(), &session_->MailboxTree(),
                                                  &session_->LocalTree(), true);
        ContainerInfo destination;
        // For the folder 'overwrite/one', the destination is named 'one' with the path
        // '/overwrite/one/', so the file lands at '/overwrite/one/a.txt' in the local tree.
        destination.name = platform::Utf8ToUtf16(fs::path(folder).filename().string());
        destination.path = u"/" + platform::Utf8ToUtf16(folder) + u"/";
        family->sourcePath = stored.path;
        family->destinationPath = destination.path + stored.name;
        family->totalBytes = stored.size;
        family->jobs.push_back(std::make_unique<FileJob>(jobs.NextJobId(), family.get(), stored,
                                                         destination, FileJob::kDefaultBlockSize));
        return family;
    }

    bool Ended(int32_t id) {
        const TransferStatus status = list_->StatusOf(id);
        // None is left out so that an id whose row has not appeared yet is not taken as ended;
        // Paused, Error and Completed all count.
        return status != TransferStatus::None && status != TransferStatus::Running &&
               status != TransferStatus::Pending;
    }

    ScriptedPrompter prompter_;
    std::unique_ptr<CProgressDlg> list_;
    int64_t longestStallMs_ = 0;
    std::function<void()> onTick_;
};

TEST_F(TransferListTest, RowAppearsAndItsProgressRisesUntilDone) {
    const std::string original = MakeFile("报告.bin", 12 * 1024 * 1024);
    QSignalSpy refreshes(list_.get(), &CProgressDlg::mailboxChanged);
    const int32_t id = Start(UploadFamily("报告.bin", original.size()));
    std::vector<int> seen;
    // Each tick records the progress only when it is a number that differs from the last one seen,
    // so seen holds the distinct percentages in the order they appeared.
    onTick_ = [&] {
        bool number = false;
        const int percent = list_->ProgressOf(id).toInt(&number);
        if (number && (seen.empty() || seen.back() != percent)) seen.push_back(percent);
    };
    ASSERT_TRUE(RunUntil([&] { return Ended(id); })) << "the upload never ended";
    std::printf("longest stall of the window thread during the upload: %lld ms\n",
                static_cast<long long>(longestStallMs_));
    EXPECT_EQ(list_->StatusOf(id), TransferStatus::Completed);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << testing::PrintToString(seen);
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int p) { return p > 0 && p < 100; }))
        << "a step between start and end: " << testing::PrintToString(seen);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);
    QTreeWidgetItem* row = list_->RowOf(id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(CProgressDlg::kActionColumn).toStdString(), "U");
    EXPECT_EQ(row->text(CProgressDlg::kNameColumn).toStdString(), "报告.bin");
    EXPECT_EQ(row->text(CProgressDlg::kMailboxColumn).toStdString(), account_.userName + "/报告.bin");
    EXPECT_EQ(row->text(CProgressDlg::kLocalColumn).toStdString(), (Desktop() / "报告.bin").string());
    EXPECT_TRUE(row->text(CProgressDlg::kProgressColumn).startsWith("已完成  用时 "));
    // The refresh may already have come while the window thread ran; if not, the spy waits for it.
    EXPECT_TRUE(refreshes.count() == 1 || refreshes.wait(10000)) << "the mailbox pane is told";
    EXPECT_LT(longestStallMs_, kWindowStallLimitMs);
}

// Two downloads of one stored file into two folders that hold a file of that name already:
// the first clash asks; the answer does what it says, for the other family too when it is
// one for all.
TEST_F(TransferListTest, EachAnswerToTheOverwriteQuestionDoesWhatItSays) {
    const std::string stored = MakeFile("a.txt", 5000);
    // The stored file is uploaded once, outside the cases, and every case downloads that one item.
    ASSERT_EQ(Upload("a.txt", stored.size()), FamilyState::Completed) << std::hex << waiter_.LastError();
    const auto items = ListMailbox();
    ASSERT_EQ(items.size(), 1u);

    struct Case {
        const char* name;
        std::vector<int> answers;
        bool firstReplaced, secondReplaced;
        TransferStatus first, second;
    };
    using namespace DialogResult;
    // Answers are used in order. A one-for-all answer is asked once, while overwrite, skip and
    // cancel leave the second family to ask on its own clash. With cancel, the first family ends
    // paused and the second is answered with skip.
    const Case cases[] = {
        {"overwrite", {kOverwrite, kSkip}, true, false, TransferStatus::Completed, TransferStatus::Completed},
        {"overwrite-all", {kOverwriteAll}, true, true, TransferStatus::Completed, TransferStatus::Completed},
        {"skip", {kSkip, kOverwrite}, false, true, TransferStatus::Completed, TransferStatus::Completed},
        {"skip-all", {kSkipAll}, false, false, TransferStatus::Completed, TransferStatus::Completed},
        {"cancel", {kCancel, kSkip}, false, false, TransferStatus::Paused, TransferStatus::Completed},
    };
    const std::string old = "old";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own prompter and its own list, and the prompter holds only that case's
        // answers.
        ScriptedPrompter prompter;
        for (const int answer : c.answers) prompter.Answer(ScriptedAnswer::Overwrite(answer));
        list_ = std::make_unique<CProgressDlg>(*session_, prompter);
        // Folders are named after the case, so no case finds files that another case wrote.
        const std::string one = std::string(c.name) + "/one";
        const std::string two = std::string(c.name) + "/two";
        fs::create_directories(Desktop() / one);
        fs::create_directories(Desktop() / two);
        // Both targets already hold 'old', so each download clashes, and a replaced file reads
        // back as the stored content.
        std::ofstream(Desktop() / one / "a.txt") << old;
        std::ofstream(Desktop() / two / "a.txt") << old;
        auto firstFamily = DownloadFamily(items[0], one);
        auto secondFamily = DownloadFamily(items[0], two);
        const int32_t first = firstFamily->id;
        const int32_t second = secondFamily->id;
        JobManager& jobs = session_->Jobs();
        ASSERT_EQ(jobs.AddFamily(std::move(firstFamily)), S_OK);
        ASSERT_EQ(jobs.AddFamily(std::move(secondFamily)), S_OK);
        // Both wait to run: the second is pending while the first one's question is asked.
        ASSERT_TRUE(jobs.ResumeFamilies({first, second}));
        ASSERT_TRUE(RunUntil([&] {
            return prompter.Pending() == 0 && list_->StatusOf(first) == c.first &&
                   list_->StatusOf(second) == c.second;
        })) << "first " << transfer_status::Word(list_->StatusOf(first)) << ", second "
            << transfer_status::Word(list_->StatusOf(second));
        EXPECT_EQ(ReadAll(Desktop() / one / "a.txt") == stored, c.firstReplaced);
        EXPECT_EQ(ReadAll(Desktop() / two / "a.txt") == stored, c.secondReplaced);
        EXPECT_EQ(prompter.Unexpected(), 0);
        const auto asked = prompter.AskedPrompts();
        ASSERT_EQ(asked.size(), c.answers.size());
        EXPECT_EQ(asked[0].overwrite.fileName.toStdString(), "a.txt");
        EXPECT_EQ(asked[0].overwrite.folder.toStdString(), (Desktop() / one).string());
        EXPECT_FALSE(asked[0].overwrite.folderInMailbox);
        // existingSize is the three bytes of 'old'.
        EXPECT_EQ(asked[0].overwrite.existingSize, old.size());
        EXPECT_EQ(asked[0].overwrite.newSize, items[0].size) << "the stored file's";
        list_.reset();  // before its prompter
    }
}

TEST_F(TransferListTest, DeletingARunningUploadNeverStallsTheWindow) {
    const std::string original = MakeFile("big.bin", 40 * 1024 * 1024);
    const int32_t id = Start(UploadFamily("big.bin", original.size()));
    // Under way: a part has gone and more are to go.
    ASSERT_TRUE(RunUntil([&] {
        return list_->StatusOf(id) == TransferStatus::Running && list_->ProgressOf(id).toInt() > 0;
    }));
    ASSERT_LT(list_->ProgressOf(id).toInt(), 100);
    // The counter is reset so the stall measured next belongs to the delete alone, not to the
    // start of the upload.
    longestStallMs_ = 0;
    list_->RowOf(id)->setSelected(true);
    ASSERT_TRUE(list_->DeleteAction().isEnabled());
    // The delete goes through the action, as a user's click would, with only this row selected.
    list_->DeleteAction().trigger();
    ASSERT_TRUE(RunUntil([&] { return list_->RowOf(id) == nullptr; })) << "the row never went";
    std::printf("longest stall of the window thread while a running upload was deleted: %lld ms\n",
                static_cast<long long>(longestStallMs_));
    EXPECT_LT(longestStallMs_, kWindowStallLimitMs);
    EXPECT_EQ(session_->Jobs().FindFamily(id), nullptr);
    std::string left;
    // Every entry left in the temporary folder is listed, so a leftover part shows up by name in
    // the failure message.
    for (const auto& entry : fs::directory_iterator(Temp())) left += entry.path().string() + " ";
    EXPECT_EQ(left, "") << "the parts prepared for it are gone";
}

TEST_F(TransferListTest, ADeclinedPasswordIsAFailedDownload) {
    const std::string original = MakeFile("secret.txt", 1000);
    ASSERT_EQ(Upload("secret.txt", original.size(), "pass word 1"), FamilyState::Completed)
        << std::hex << waiter_.LastError();
    const auto items = ListMailbox();
    ASSERT_EQ(items.size(), 1u);
    int asked = 0;
    // The session is given the prompt that WatchPasswordPrompt returns around this lambda, which
    // counts each request and declines it by returning false.
    session_->SetPasswordPrompt(list_->WatchPasswordPrompt([&](const std::u16string&, std::string&) {
        ++asked;
        return false;
    }));
    const int32_t id = Start(DownloadFamily(items[0], "dl"));
    ASSERT_TRUE(RunUntil([&] { return Ended(id); }));
    EXPECT_EQ(asked, 1);
    // A declined password ends the download as an error short of 100, with the password message in
    // the progress column and no file written to the desktop.
    EXPECT_EQ(list_->StatusOf(id), TransferStatus::Error);
    EXPECT_NE(list_->ProgressOf(id).toStdString(), "100");
    EXPECT_TRUE(list_->RowOf(id)->text(CProgressDlg::kProgressColumn).contains("没有输入解密密码"));
    EXPECT_FALSE(fs::exists(Desktop() / "dl" / "secret.txt"));
}

}  // namespace
}  // namespace harbolinth
