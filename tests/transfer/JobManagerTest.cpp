/*
 * Drives the transfer JobManager against fake drives. The TransferTest fixture puts a local
 * FakeDrive and a mailbox FakeDrive into two TreeStores and builds a manager over a MemoryJobStore
 * with a RecordingListener. It can build single-file uploads, folder uploads and a two-part
 * download. RunToEnd and ResumeToEnd add or resume a family, then wait on the listener for that
 * family's settle events, keeping a per-family tally in settles_ so that later waits ask for the
 * next two. Tests script the fakes' results first, then check their operation logs, the family's
 * state, error and byte counts, and the listener's events.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "store/TreeStore.h"
#include "tests/transfer/TransferFixtures.h"
#include "transfer/DirectoryJob.h"
#include "transfer/FileJob.h"
#include "transfer/JobManager.h"

namespace harbolinth {
namespace {

using testing::FakeDrive;
using testing::MemoryJobStore;
using testing::RecordingListener;

// An upload setting: local drive -> mailbox drive, a manager with a fast retry.
class TransferTest : public ::testing::Test {
protected:
    // Raw pointers to the drives are taken before the unique_ptrs are moved into the TreeStores,
    // so tests can still script and read the fakes afterwards.
    TransferTest() {
        auto localDrive = std::make_unique<FakeDrive>();
        auto mailDrive = std::make_unique<FakeDrive>();
        local = localDrive.get();
        mailbox = mailDrive.get();
        localStore = std::make_unique<TreeStore>(std::move(localDrive), 1);
        mailStore = std::make_unique<TreeStore>(std::move(mailDrive), 1);
        // The manager gets the MemoryJobStore member, which is declared before manager and so is
        // destroyed after it.
        manager = std::make_unique<JobManager>(store);
        manager->SetRetryDelay(1);
        manager->AddListener(&listener);
    }
    // Stops the manager in the destructor body, before any member (stores, drives, listener) is
    // destroyed.
    ~TransferTest() override { manager->Stop(1, platform::kInfinite); }

    ContainerInfo Account() {
        ContainerInfo account;
        account.name = u"me@x";
        account.path = u"/me@x/";
        return account;
    }

    // Families from here always target /me@x/; callers push the jobs themselves.
    std::unique_ptr<JobFamily> NewFamily(const std::u16string& sourcePath) {
        auto family = std::make_unique<JobFamily>(manager->NextFamilyId(), localStore.get(),
                                                  mailStore.get(), false);
        family->sourcePath = sourcePath;
        family->destinationPath = u"/me@x/";
        return family;
    }

    // With the default 100-byte block, a 250-byte file goes as three blocks, logged as "write
    // f.bin/3/0" to "/3/2".
    std::unique_ptr<JobFamily> FileUpload(const std::u16string& name, uint64_t size,
                                          uint32_t blockSize = 100) {
        auto family = NewFamily(u"/src/" + name);
        ItemInfo source;
        source.name = name;
        source.path = u"/src/" + name;
        source.size = size;
        family->jobs.push_back(std::make_unique<FileJob>(manager->NextJobId(), family.get(), source,
                                                         Account(), blockSize));
        return family;
    }

    // The download of the stored file /me@x/f.bin (150 bytes in mails 7 and 9) to /home/.
    std::unique_ptr<JobFamily> TwoPartDownload() {
        auto family = std::make_unique<JobFamily>(manager->NextFamilyId(), mailStore.get(),
                                                  localStore.get(), true);
        family->sourcePath = u"/me@x/f.bin";
        family->destinationPath = u"/home/";
        ItemInfo source;
        source.name = u"f.bin";
        source.path = u"/me@x/f.bin";
        source.size = 150;
        source.parts = {{0, 7}, {1, 9}};
        ContainerInfo home;
        home.path = u"/home/";
        family->jobs.push_back(
            std::make_unique<FileJob>(manager->NextJobId(), family.get(), source, home, 100));
        return family;
    }

    // A folder /src/dir/ holding the given files (100 bytes each).
    std::unique_ptr<JobFamily> FolderUpload(std::initializer_list<std::u16string> files) {
        // Makes /src/ and /src/dir/ listable in the local fake. AddItem appends, so a test that
        // builds the folder again clears its items first.
        local->folders[u"/"].containers = {u"src"};
        local->folders[u"/src/"].containers = {u"dir"};
        for (const auto& name : files) local->AddItem(u"/src/dir/", name, 100);
        auto family = NewFamily(u"/src/dir/");
        ContainerInfo source;
        source.name = u"dir";
        source.path = u"/src/dir/";
        family->jobs.push_back(std::make_unique<DirectoryJob>(manager->NextJobId(), family.get(),
                                                              source, Account()));
        return family;
    }

    // Adds and resumes a family, starting the manager if needed; waits for the executor's end.
    JobFamily& RunToEnd(std::unique_ptr<JobFamily> family) {
        // The id is read before the family is moved into the manager.
        const int32_t id = family->id;
        manager->AddFamily(std::move(family));
        EXPECT_TRUE(manager->ResumeFamily(id));
        if (!manager->IsRunning()) manager->Start();
        // For a new id settles_ goes 0 → 1, the wait asks for 2 settle events, and the next
        // increment leaves it at 2. Each run to the end is taken to bring two settle events, as
        // ResumeToEnd also assumes.
        EXPECT_TRUE(listener.WaitSettled(id, ++settles_[id] + 1));
        ++settles_[id];
        // The reference points into the manager and stays usable only while the family remains
        // there.
        return *manager->FindFamily(id);
    }
    void ResumeToEnd(JobFamily& family) {
        EXPECT_TRUE(manager->ResumeFamily(family.id));
        EXPECT_TRUE(listener.WaitSettled(family.id, settles_[family.id] + 2));
        settles_[family.id] += 2;
    }

    MemoryJobStore store;
    RecordingListener listener;
    FakeDrive* local = nullptr;
    FakeDrive* mailbox = nullptr;
    std::unique_ptr<TreeStore> localStore;
    std::unique_ptr<TreeStore> mailStore;
    std::unique_ptr<JobManager> manager;
    // Settle events already waited for, per family id.
    std::map<int32_t, int> settles_;
};

TEST(FileJobTest, BlockBytesCountTheShortLastBlock) {
    struct Case {
        uint64_t size;
        uint32_t blockSize;
        int32_t n;
        uint64_t bytes;
    };
    // Block n of a size cut into blockSize pieces: 250/100 gives 100, 100, 50; 300/100 ends on a
    // full block. A size of 0 still yields a full first block, and a block size of 0 yields 0.
    const Case cases[] = {
        {250, 100, 0, 100}, {250, 100, 2, 50}, {300, 100, 2, 100},  // exact multiple: full block
        {50, 100, 0, 50},   {0, 100, 0, 100},  {250, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileJob::BlockBytes(c.size, c.blockSize, c.n), c.bytes) << c.size << "/" << c.n;
    }
}

// Writes are logged as name/blockCount/index between the create on the mailbox and the completion,
// which names the source path.
TEST_F(TransferTest, UploadSendsEveryPartOnceAndCountsItsBytes) {
    JobFamily& family = RunToEnd(FileUpload(u"f.bin", 250));
    EXPECT_EQ(family.state, FamilyState::Completed);
    EXPECT_EQ(family.bytesDone, 250u);
    ASSERT_TRUE(family.totalBytes.has_value());
    EXPECT_EQ(*family.totalBytes, 250u);
    EXPECT_EQ(mailbox->Log(), (std::vector<std::string>{"create /me@x/f.bin", "write f.bin/3/0",
                                                        "write f.bin/3/1", "write f.bin/3/2",
                                                        "complete /src/f.bin"}));
    EXPECT_TRUE(store.savedJobs.empty()) << "a finished job's file is removed";
}

TEST_F(TransferTest, RetriesUpToFiveTimesAndTheSixthFailureStops) {
    struct Case {
        std::vector<HRESULT> results;
        FamilyState end;
        size_t writes;
    };
    const HRESULT fail = E_MAIL_FAILED;
    // writeResults gives each write its result in turn. Case 1: block 1 fails once and only it is
    // written again, so 3 writes. Case 2: block 0 takes 6 writes, then block 1 one, so 7. Case 3:
    // block 0's success resets the count, so block 1 may fail five more times: 6 + 6 = 12. Case 4:
    // six failures in a row stop the family after 6 writes.
    const Case cases[] = {
        {{S_OK, fail, S_OK}, FamilyState::Completed, 3},  // the failed block alone again
        {{fail, fail, fail, fail, fail, S_OK}, FamilyState::Completed, 7},
        {{fail, fail, fail, fail, fail, S_OK, fail, fail, fail, fail, fail, S_OK},
         FamilyState::Completed, 12},  // a success starts the count again
        {{fail, fail, fail, fail, fail, fail}, FamilyState::Stopped, 6},
    };
    for (const auto& c : cases) {
        mailbox->writeResults.assign(c.results.begin(), c.results.end());
        const size_t before = mailbox->Count("write");
        JobFamily& family = RunToEnd(FileUpload(u"f.bin", 200));
        EXPECT_EQ(family.state, c.end);
        EXPECT_EQ(mailbox->Count("write") - before, c.writes);
        if (c.end == FamilyState::Stopped) {
            EXPECT_EQ(family.error, fail);
        }
        // Cleared so that the next case, or the shared fake, starts from default results.
        mailbox->writeResults.clear();
    }
    const auto log = mailbox->Log();
    // The log is shared by every case. Entries 1 to 4 come from the first case, right after its
    // create: block 1 fails and is written again before the completion.
    EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.begin() + 5),
              (std::vector<std::string>{"write f.bin/2/0", "write f.bin/2/1 failed", "write f.bin/2/1",
                                        "complete /src/f.bin"}));
}

// Failures that come again however often the step is tried, and whose every try costs the
// user (a provider locks an account after a few refused logins; a spent sending quota is
// only spent further): the first one stops the family.
TEST_F(TransferTest, FailuresThatRetryingMakesWorseStopAtOnce) {
    // Six failures are queued for each result, yet exactly one write may happen, because the first
    // refusal stops the family.
    for (const HRESULT refusal : {E_MAIL_LOGON_REFUSED, E_SMTP_CONNECT_FAILED, E_MAIL_MESSAGE_REFUSED}) {
        mailbox->writeResults.assign(6, refusal);
        const size_t before = mailbox->Count("write");
        JobFamily& family = RunToEnd(FileUpload(u"f.bin", 200));
        EXPECT_EQ(family.state, FamilyState::Stopped) << std::hex << refusal;
        EXPECT_EQ(family.error, refusal);
        EXPECT_EQ(mailbox->Count("write") - before, 1u) << std::hex << refusal << " was tried again";
        mailbox->writeResults.clear();
    }
}

// The server's own words for a refusal stay with the family that it stopped and reach the
// listeners with the stop; a resume forgets them.
TEST_F(TransferTest, TheServersReasonForAStopReachesTheListeners) {
    const std::string reason = "550 5.4.5 Daily user sending quota exceeded";
    // Only the first write fails. The text is cleared before the resume, so the resumed run
    // succeeds and its family must lose the stored reason.
    mailbox->writeResults = {E_MAIL_MESSAGE_REFUSED};
    mailbox->writeFailureText = reason;
    JobFamily& family = RunToEnd(FileUpload(u"f.bin", 200));
    ASSERT_EQ(family.state, FamilyState::Stopped);
    EXPECT_EQ(family.errorReason, reason);
    const auto events = listener.Events();
    // The stop is the Error report whose verdict is Stop; it must carry the server's text.
    const auto stop = std::find_if(events.begin(), events.end(), [](const auto& e) {
        return e.kind == ReportKind::Error && e.verdict == Verdict::Stop;
    });
    ASSERT_NE(stop, events.end());
    EXPECT_EQ(stop->errorReason, reason);

    mailbox->writeFailureText.clear();
    ResumeToEnd(family);
    EXPECT_EQ(family.state, FamilyState::Completed);
    EXPECT_EQ(family.errorReason, "");
}

// A long first step (packing) tells the listeners how far it got while it runs, without
// counting as a success that would reset a retry count.
TEST_F(TransferTest, ALongStepReportsHowFarItGotWhileItRuns) {
    const std::vector<int32_t> steps = {0, 35, 80, 100};
    // The hook runs inside the drive's open step and reports each percentage. It waits up to 500 ×
    // 20 ms = 10 s for the listener to record each one before setting the next.
    local->openWork = [&](AsyncResult& call) {
        for (const int32_t percent : steps) {
            call.SetProgress(percent);
            // Each value is held until the job has passed it on, so none is missed.
            for (int wait = 0; wait < 500; ++wait) {
                const auto events = listener.Events();
                if (std::any_of(events.begin(), events.end(), [&](const auto& e) {
                        return e.kind == ReportKind::StageProgress && e.stagePercent == percent;
                    })) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    };
    JobFamily& family = RunToEnd(FileUpload(u"f.bin", 200));
    EXPECT_EQ(family.state, FamilyState::Completed);
    std::vector<int32_t> reported;
    // Every StageProgress report must name a job and keep the GoOn verdict. The collected values
    // must equal steps exactly, in order, with none missed or repeated.
    for (const auto& e : listener.Events()) {
        if (e.kind == ReportKind::StageProgress) {
            EXPECT_TRUE(e.hasJob);
            EXPECT_EQ(e.verdict, Verdict::GoOn);
            reported.push_back(e.stagePercent);
        }
    }
    EXPECT_EQ(reported, steps);
}

// The family's running time covers its last step as well (the unpacking of a download, the
// logout of an upload), which comes after the last progress report.
TEST_F(TransferTest, RunningTimeCoversTheStepAfterTheLastPart) {
    // The completion is held 300 ms. accumulatedRunTime is in 100 ns units, so it must reach 300 ×
    // 10000 = 3,000,000.
    mailbox->completeDelayMs = 300;
    JobFamily& family = RunToEnd(FileUpload(u"f.bin", 200));
    ASSERT_EQ(family.state, FamilyState::Completed);
    EXPECT_GE(family.accumulatedRunTime, 300u * 10000u) << "in 100 ns units";
}

TEST_F(TransferTest, PausingDuringATransferFinishesTheBlockAndResumeSendsOnlyTheRest) {
    platform::Event hold(true, false);
    // Writes block on `hold` until it is set, which keeps the first block running while the pause
    // is asked for.
    mailbox->holdWrites = &hold;
    auto upload = FileUpload(u"f.bin", 300);
    const int32_t id = upload->id;
    manager->AddFamily(std::move(upload));
    manager->Start();
    ASSERT_TRUE(manager->ResumeFamily(id));
    ASSERT_TRUE(mailbox->writeStarted.Wait(20000));
    // PauseFamily blocks, so it runs on another thread; after 50 ms it must still be waiting for
    // the running block.
    auto pause = std::async(std::launch::async, [&] { return manager->PauseFamily(id); });
    EXPECT_EQ(pause.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "pause waits for the running block";
    hold.Set();
    ASSERT_TRUE(pause.get());
    ASSERT_TRUE(listener.WaitSettled(id, 2));
    JobFamily& family = *manager->FindFamily(id);
    // A pause ends the family as Stopped with E_ABORT.
    EXPECT_EQ(family.state, FamilyState::Stopped);
    EXPECT_EQ(family.error, E_ABORT);
    const size_t written = mailbox->Count("write");
    mailbox->holdWrites = nullptr;
    // The wait above bypassed RunToEnd, so the tally is set by hand before ResumeToEnd counts on
    // it.
    settles_[id] = 2;
    ResumeToEnd(family);
    EXPECT_EQ(family.state, FamilyState::Completed);
    // 300 bytes are three blocks. With fewer than three written before the pause and exactly three
    // in all, the resume sent only the blocks still missing.
    EXPECT_EQ(mailbox->Count("write"), 3u) << "every block exactly once";
    EXPECT_LT(written, 3u);
}

TEST_F(TransferTest, NameClashStopsAndTheUsersSkipChoicesApply) {
    // a and b already exist. The first run stops at a with E_FILE_EXISTS. SkipOnce skips a, is
    // spent (back to Undecided), and b stops the family again. SkipAll then skips b, so the only
    // write is c's single 100-byte block.
    mailbox->existingNames = {u"a", u"b"};
    JobFamily& family = RunToEnd(FolderUpload({u"a", u"b", u"c"}));
    EXPECT_EQ(family.state, FamilyState::Stopped);
    EXPECT_EQ(family.error, E_FILE_EXISTS);
    family.overwrite = OverwriteDecision::SkipOnce;
    ResumeToEnd(family);
    EXPECT_EQ(family.state, FamilyState::Stopped) << "skips a, stops again at b";
    EXPECT_EQ(family.overwrite, OverwriteDecision::Undecided);
    family.overwrite = OverwriteDecision::SkipAll;
    ResumeToEnd(family);
    EXPECT_EQ(family.state, FamilyState::Completed);
    EXPECT_EQ(mailbox->Count("write"), 1u);
    EXPECT_EQ(mailbox->Count("write c/1/0"), 1u);
}

TEST_F(TransferTest, OverwriteOnceAppliesToTheNextCreationOnly) {
    auto family = FolderUpload({u"a", u"b"});
    // OverwriteOnce is spent on a's creation: a is created and completed with overwrite, while b
    // gets neither.
    family->overwrite = OverwriteDecision::OverwriteOnce;
    JobFamily& done = RunToEnd(std::move(family));
    EXPECT_EQ(done.state, FamilyState::Completed);
    EXPECT_EQ(mailbox->Count("create /me@x/dir/a overwrite"), 1u);
    EXPECT_EQ(mailbox->Count("create /me@x/dir/b overwrite"), 0u);
    EXPECT_EQ(mailbox->Count("create /me@x/dir/b"), 1u);
    // The file that was allowed to replace its destination does so at completion as well.
    EXPECT_EQ(mailbox->Count("complete /src/dir/a overwrite"), 1u);
    EXPECT_EQ(mailbox->Count("complete /src/dir/b overwrite"), 0u);
    EXPECT_EQ(mailbox->Count("complete /src/dir/b"), 1u);
}

// Both files of the folder clash with names on the destination; each decision is given
// before the first run.
TEST_F(TransferTest, EachOverwriteDecisionOnAClashOfEveryFile) {
    struct Case {
        OverwriteDecision decision;
        FamilyState end;
        OverwriteDecision after;
        std::vector<std::string> writes;
    };
    // With both names clashing: OverwriteOnce writes a, then stops at b. OverwriteAll writes both
    // and keeps the decision. SkipOnce skips a, then stops at b with no write. SkipAll skips both
    // and completes with no write.
    const Case cases[] = {
        {OverwriteDecision::OverwriteOnce, FamilyState::Stopped, OverwriteDecision::Undecided, {"write a/1/0"}},
        {OverwriteDecision::OverwriteAll, FamilyState::Completed, OverwriteDecision::OverwriteAll,
         {"write a/1/0", "write b/1/0"}},
        {OverwriteDecision::SkipOnce, FamilyState::Stopped, OverwriteDecision::Undecided, {}},
        {OverwriteDecision::SkipAll, FamilyState::Completed, OverwriteDecision::SkipAll, {}},
    };
    mailbox->existingNames = {u"a", u"b"};
    for (const auto& c : cases) {
        // The log length before the run marks where this case's entries start.
        const size_t before = mailbox->Log().size();
        local->folders[u"/src/dir/"].items.clear();  // the same two files each time
        auto family = FolderUpload({u"a", u"b"});
        family->overwrite = c.decision;
        JobFamily& done = RunToEnd(std::move(family));
        const int decision = static_cast<int>(c.decision);
        EXPECT_EQ(done.state, c.end) << decision;
        EXPECT_EQ(done.overwrite, c.after) << decision;
        if (c.end == FamilyState::Stopped) {
            EXPECT_EQ(done.error, E_FILE_EXISTS) << decision;
        }
        std::vector<std::string> writes = mailbox->Log();
        writes.erase(writes.begin(), writes.begin() + static_cast<std::ptrdiff_t>(before));
        // Keeps only lines that begin with "write": rfind from position 0 matches only a prefix.
        std::erase_if(writes, [](const std::string& line) { return line.rfind("write", 0) != 0; });
        EXPECT_EQ(writes, c.writes) << decision;
    }
}

TEST_F(TransferTest, MissingFileIsSkippedInAFolderButStopsASingleFile) {
    // A missing file inside a folder is skipped and the rest goes on; the same condition on a
    // single-file family stops it with E_FILE_NOT_FOUND.
    local->missingItems = {u"/src/dir/gone"};
    JobFamily& folder = RunToEnd(FolderUpload({u"gone", u"here"}));
    EXPECT_EQ(folder.state, FamilyState::Completed);
    EXPECT_EQ(mailbox->Count("write here/1/0"), 1u);

    local->missingItems = {u"/src/single"};
    JobFamily& single = RunToEnd(FileUpload(u"single", 10));
    EXPECT_EQ(single.state, FamilyState::Stopped);
    EXPECT_EQ(single.error, E_FILE_NOT_FOUND);
}

TEST_F(TransferTest, EmptyFolderMakesTheFolderAndAddsNoJobs) {
    // An empty folder still gets its mkdir on the mailbox, and no JobAdded report is sent for it.
    JobFamily& family = RunToEnd(FolderUpload({}));
    EXPECT_EQ(family.state, FamilyState::Completed);
    EXPECT_EQ(mailbox->Log(), (std::vector<std::string>{"mkdir /me@x/dir/"}));
    for (const auto& event : listener.Events()) EXPECT_NE(event.kind, ReportKind::JobAdded);
}

TEST_F(TransferTest, CancellingAPausedFolderRollsBackOnlyWhatIsLeft) {
    mailbox->writeResults = {E_ACCESSDENIED};  // stops the family in the first file's transfer
    JobFamily& family = RunToEnd(FolderUpload({u"a", u"b"}));
    ASSERT_EQ(family.state, FamilyState::Stopped);
    // The cancel of the stopped family deletes only a's partly written file. b never started, so
    // there is nothing to delete for it, and the already expanded folder job removes no folder. A
    // second cancel on the family, now completed, is refused.
    ASSERT_TRUE(manager->CancelFamily(family.id));
    EXPECT_TRUE(listener.WaitSettled(family.id, settles_[family.id] + 2));
    EXPECT_EQ(family.state, FamilyState::Completed);
    EXPECT_EQ(mailbox->Count("delete /src/dir/a"), 1u) << "the partly written file";
    EXPECT_EQ(mailbox->Count("delete"), 1u) << "the file that never started leaves nothing";
    EXPECT_EQ(mailbox->Count("rmdir"), 0u) << "the expanded folder job is already gone";
    EXPECT_FALSE(manager->CancelFamily(family.id));
}

TEST_F(TransferTest, CancellingAFolderStoppedBeforeItsListingRemovesTheMadeFolder) {
    // The unreadable listing stops the family after its folder was made; cancelling then removes
    // that folder with an rmdir, and no saved job file remains.
    local->unreadableFolders = {u"/src/dir/"};  // stops the family once the folder is made
    JobFamily& family = RunToEnd(FolderUpload({u"a"}));
    ASSERT_EQ(family.state, FamilyState::Stopped);
    EXPECT_EQ(family.error, E_ACCESSDENIED);
    ASSERT_TRUE(manager->CancelFamily(family.id));
    EXPECT_TRUE(listener.WaitSettled(family.id, settles_[family.id] + 2));
    EXPECT_EQ(family.state, FamilyState::Completed);
    EXPECT_EQ(mailbox->Log(), (std::vector<std::string>{"mkdir /me@x/dir/", "rmdir /me@x/dir/"}));
    EXPECT_TRUE(store.savedJobs.empty());
}

TEST_F(TransferTest, LowerIdRunsFirstAndRemoveNeedsACompletedFamily) {
    auto first = FileUpload(u"one", 10);
    auto second = FileUpload(u"two", 10);
    const int32_t firstId = first->id;
    const int32_t secondId = second->id;
    // The families are added and resumed second-first, yet the lower id runs first. Each 10-byte
    // upload logs create, one write and complete, so "two" starts at log[3].
    manager->AddFamily(std::move(second));
    manager->AddFamily(std::move(first));
    EXPECT_TRUE(manager->ResumeFamilies({secondId, firstId}));
    // A family that has not completed cannot be removed; after completion, removal also clears it
    // from the job store.
    EXPECT_FALSE(manager->RemoveFamily(firstId)) << "not completed";
    manager->Start();
    ASSERT_TRUE(listener.WaitSettled(firstId, 2));
    ASSERT_TRUE(listener.WaitSettled(secondId, 2));
    const auto log = mailbox->Log();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0], "create /me@x/one");
    EXPECT_EQ(log[3], "create /me@x/two");
    EXPECT_TRUE(manager->RemoveFamily(firstId));
    EXPECT_EQ(manager->FindFamily(firstId), nullptr);
    EXPECT_TRUE(store.removedFamilies.count(firstId));
}

TEST_F(TransferTest, DuplicateIsTheSameRouteOfAFamilyNotYetCompleted) {
    auto first = FileUpload(u"f", 10);
    auto twin = FileUpload(u"f", 10);
    auto other = FileUpload(u"g", 10);
    const int32_t firstId = first->id;
    manager->AddFamily(std::move(first));
    // A family counts as a duplicate when it has the same source and destination as one not yet
    // completed; a different file name does not match.
    EXPECT_TRUE(manager->IsDuplicate(*twin));
    EXPECT_FALSE(manager->IsDuplicate(*other));
    manager->Start();
    ASSERT_TRUE(manager->ResumeFamily(firstId));
    ASSERT_TRUE(listener.WaitSettled(firstId, 2));
    EXPECT_FALSE(manager->IsDuplicate(*twin)) << "a completed family is no obstacle";
}

// A path the job files cannot hold whole is refused when the family is added, whichever
// path of the family or its jobs it is; 260 characters still fit.
TEST_F(TransferTest, PathsLongerThanTheJobFilesHoldAreRefused) {
    // A folder path of n characters.
    const auto folder = [](size_t n) { return u"/" + std::u16string(n - 2, u'd') + u"/"; };
    const std::u16string name8(8, u'n');
    struct Case {
        const char* name;
        std::u16string sourcePath;   // the family's and the job's
        std::u16string destination;  // the job's destination folder, also the family's
        std::u16string fileName;     // empty: a folder job making destination + "sub/"
        HRESULT result;
    };
    // folder(n) is n characters, so folder(252) plus 8 name characters is 260. A created folder is
    // destination plus "sub/": folder(256) + 4 = 260 and folder(257) + 4 = 261.
    const Case cases[] = {
        {"SourceOf260", folder(252) + name8, u"/me@x/", name8, S_OK},
        {"SourceOf261", folder(252) + name8 + u"x", u"/me@x/", name8 + u"x", E_PATH_TOO_LONG},
        {"DestinationItemOf260", u"/src/f", folder(252), name8, S_OK},
        {"DestinationItemOf261", u"/src/f", folder(252), name8 + u"x", E_PATH_TOO_LONG},
        {"CreatedFolderOf260", u"/src/sub/", folder(256), u"", S_OK},
        {"CreatedFolderOf261", u"/src/sub/", folder(257), u"", E_PATH_TOO_LONG},
    };
    for (const auto& c : cases) {
        auto family = NewFamily(c.sourcePath);
        family->destinationPath = c.destination;
        ContainerInfo destination;
        destination.path = c.destination;
        if (c.fileName.empty()) {
            ContainerInfo sub;
            sub.name = u"sub";
            sub.path = c.sourcePath;
            family->jobs.push_back(std::make_unique<DirectoryJob>(manager->NextJobId(), family.get(), sub, destination));
        } else {
            ItemInfo file;
            file.name = c.fileName;
            file.path = c.sourcePath;
            family->jobs.push_back(std::make_unique<FileJob>(manager->NextJobId(), family.get(), file, destination, 100));
        }
        // CheckPaths gives the verdict without adding; AddFamily must return the same one, keeping
        // and saving the family only on success.
        EXPECT_EQ(JobManager::CheckPaths(*family), c.result) << c.name;
        const int32_t id = family->id;
        EXPECT_EQ(manager->AddFamily(std::move(family)), c.result) << c.name;
        EXPECT_EQ(manager->FindFamily(id) != nullptr, Succeeded(c.result)) << c.name;
        // familySaves is read under the store's own mutex.
        std::lock_guard lock(store.mutex);
        EXPECT_EQ(store.familySaves.count(id), Succeeded(c.result) ? 1u : 0u) << c.name << ": nothing saved";
    }
    size_t added = 0;
    for (const auto& event : listener.Events()) added += event.event == FamilyEvent::Added;
    // Only the three accepted cases may produce an Added event.
    EXPECT_EQ(added, 3u) << "refused families are not announced";
}

TEST_F(TransferTest, DownloadWritesOnePartPerMailWithItsSequence) {
    // 150 bytes in two mails with 100-byte blocks gives two writes, each numbered by its part,
    // then a completion on the local drive.
    JobFamily& done = RunToEnd(TwoPartDownload());
    EXPECT_EQ(done.state, FamilyState::Completed);
    EXPECT_EQ(local->Log(), (std::vector<std::string>{"create /home/f.bin", "write f.bin/2/0",
                                                      "write f.bin/2/1", "complete /home/f.bin"}));
    EXPECT_EQ(done.bytesDone, 150u);
}

// A completion that finds fetched parts gone (an earlier one used them up and failed) sends
// the download back to fetching, without an error and without counting bytes twice.
TEST_F(TransferTest, ACompletionThatFindsPartsGoneFetchesThemAgain) {
    // The first completion finds the parts gone. Both parts are fetched again and the second
    // completion succeeds, with bytesDone still 150 and no error kept.
    local->completeResults.assign(1, E_PARTS_MISSING);
    JobFamily& done = RunToEnd(TwoPartDownload());
    EXPECT_EQ(done.state, FamilyState::Completed);
    EXPECT_EQ(local->Log(), (std::vector<std::string>{"create /home/f.bin", "write f.bin/2/0", "write f.bin/2/1",
                                                      "complete /home/f.bin failed", "write f.bin/2/0",
                                                      "write f.bin/2/1", "complete /home/f.bin"}));
    EXPECT_EQ(done.bytesDone, 150u);
    EXPECT_EQ(done.error, S_OK);
}

// What a download's completion finds wrong with the fetched content (a part or the whole file
// failing its hash, an archive that is hostile or too large) is there again on every try: the
// first one stops the download, after fetching its parts once.
TEST_F(TransferTest, ContentThatFailsItsCheckStopsADownloadAtOnce) {
    for (const HRESULT fault : {E_CONTENT_MISMATCH, E_UNSAFE_ARCHIVE, E_ARCHIVE_TOO_LARGE}) {
        // Six failing completions are queued, but only one may run, after the two parts have been
        // written once.
        local->completeResults.assign(6, fault);
        const size_t writes = local->Count("write");
        const size_t completions = local->Count("complete");
        JobFamily& done = RunToEnd(TwoPartDownload());
        EXPECT_EQ(done.state, FamilyState::Stopped) << std::hex << fault;
        EXPECT_EQ(done.error, fault);
        EXPECT_EQ(local->Count("complete") - completions, 1u) << std::hex << fault << " was tried again";
        EXPECT_EQ(local->Count("write") - writes, 2u) << std::hex << fault;
        local->completeResults.clear();
    }
}

}  // namespace
}  // namespace harbolinth
