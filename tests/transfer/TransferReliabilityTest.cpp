#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "app/session/Session.h"
#include "mail/pop3/POP3.h"
#include "mail/smtp/SMTP.h"
#include "mailstore/HarbolinthStoreRemote.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "store/TreeStore.h"
#include "store/local/DownloadParts.h"
#include "store/local/ShellFolderTreeStoreRemote.h"
#include "tests/app/session/SessionFixture.h"
#include "tests/transfer/FaultProxy.h"
#include "tests/transform/ArchiverTestFiles.h"
#include "transfer/FileJob.h"
#include "transfer/JobFamily.h"
#include "transfer/JobFamilyEventListener.h"
#include "transfer/JobManager.h"

namespace harbolinth {
namespace {

namespace fs = std::filesystem;
using test::FaultProxy;
using test::BytesUnder;
using test::ReadAll;
using test::SevenZipChildState;
using Fault = FaultProxy::Fault;
using Direction = FaultProxy::Direction;

constexpr uint32_t kBlock = 1 << 20;  // the account's block size of 1 MB, in bytes
// A file of three parts: 7-Zip volumes of 1 MiB, 1 MiB and the rest.
constexpr size_t kThreePartSize = kBlock * 2 + kBlock * 9 / 10;
// The wire size of the mail of one full 1 MiB part: base64 in lines of 76 characters and a
// header. Thresholds below fall well inside a part either way.
constexpr uint64_t kFullPartMail = 1437000;

// Counts the ends of each family's runs and what its jobs reported on the way.
class FamilyRecorder : public JobFamilyEventListener {
public:
    void OnJobFamilyEvent(JobFamily& family, FamilyEvent event, Job* job, ReportKind kind,
                          Verdict verdict, HRESULT hr) override {
        std::lock_guard lock(mutex_);
        if (job && kind == ReportKind::Error) verdicts_[family.id].push_back(verdict);
        // Read on the executor's thread, which alone changes it.
        if (job && kind == ReportKind::Progress) bytesDone_[family.id] = family.bytesDone;
        if (!job && event == FamilyEvent::Changed &&
            (family.state == FamilyState::Completed || family.state == FamilyState::Stopped)) {
            ++ends_[family.id];
            changed_.notify_all();
        }
        if (job && Failed(hr)) lastError_ = hr;
    }
    // Waits until the family's runs have ended `runs` times in all (a guard, not a measure).
    bool WaitEnds(int32_t id, int runs) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(3), [&] { return ends_[id] >= runs; });
    }
    std::vector<Verdict> Verdicts(int32_t id) {
        std::lock_guard lock(mutex_);
        return verdicts_[id];
    }
    HRESULT LastError() {
        std::lock_guard lock(mutex_);
        return lastError_;
    }
    // The family's bytes done as of its last progress report.
    uint64_t BytesDone(int32_t id) {
        std::lock_guard lock(mutex_);
        return bytesDone_[id];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int32_t, int> ends_;
    std::map<int32_t, std::vector<Verdict>> verdicts_;
    std::map<int32_t, uint64_t> bytesDone_;
    HRESULT lastError_ = S_OK;
};

// A whole program whose mail connections pass through a FaultProxy each: the account names
// the mail host (which resolves to this machine) and the proxies' ports, and the proxies
// forward to the real POP3 and SMTP servers with TLS untouched. Account grace only.
class TransferReliabilityTest : public test::SessionFixture {
protected:
    TransferReliabilityTest() : SessionFixture("grace") {}

    void SetUp() override {
        SessionFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        account_.blockSize = 1;
        pop3Proxy_ = std::make_unique<FaultProxy>(static_cast<uint16_t>(env_.pop3sPort));
        smtpProxy_ = std::make_unique<FaultProxy>(static_cast<uint16_t>(env_.smtpsPort));
        account_.pop3Port = pop3Proxy_->Port();
        account_.smtpPort = smtpProxy_->Port();
        ASSERT_EQ(session_->Login(account_), 0);
        // Guards against a client that waits for ever; no fault here lasts half as long.
        SMTP::Timeouts smtpLimits;
        smtpLimits.greetingMs = smtpLimits.commandMs = smtpLimits.dataStartMs = 30000;
        smtpLimits.dataBlockMs = smtpLimits.dataEndMs = 30000;
        session_->MailboxDrive().GetSmtp().SetTimeouts(smtpLimits);
        POP3::Limits pop3Limits;
        pop3Limits.silenceMs = 30000;
        session_->MailboxDrive().GetPop3().SetLimits(pop3Limits);
        session_->Jobs().SetRetryDelay(10);
        session_->Jobs().AddListener(&recorder_);
        session_->Jobs().Start();
    }
    void TearDown() override {
        session_.reset();
        smtpProxy_.reset();
        pop3Proxy_.reset();
        SessionFixture::TearDown();
    }

    // Adds a family of one file job and resumes it; its id.
    int32_t Start(TreeStore& from, TreeStore& to, bool download, const ItemInfo& source,
                  const ContainerInfo& folder) {
        JobManager& jobs = session_->Jobs();
        auto family = std::make_unique<JobFamily>(jobs.NextFamilyId(), &from, &to, download);
        family->sourcePath = source.path;
        family->destinationPath = folder.path;
        family->jobs.push_back(std::make_unique<FileJob>(jobs.NextJobId(), family.get(), source, folder, kBlock));
        const int32_t id = family->id;
        EXPECT_EQ(jobs.AddFamily(std::move(family)), S_OK);
        EXPECT_TRUE(jobs.ResumeFamily(id));
        return id;
    }
    // Waits for the run to end; the family's state then.
    FamilyState Finish(int32_t id, int runs = 1) {
        EXPECT_TRUE(recorder_.WaitEnds(id, runs)) << "family " << id << " still running";
        return session_->Jobs().FindFamily(id)->state;
    }

    int32_t StartUpload(const std::string& name, uint64_t size) {
        ItemInfo source;
        source.name = platform::Utf8ToUtf16(name);
        source.path = u"/" + source.name;
        source.size = size;
        ContainerInfo folder;
        EXPECT_TRUE(session_->MailboxTree().GetContainerInfo(session_->AccountFolderPath(), folder));
        return Start(session_->LocalTree(), session_->MailboxTree(), false, source, folder);
    }
    int32_t StartDownload(const ItemInfo& stored) {
        ContainerInfo folder;
        folder.name = u"dl";
        folder.path = u"/dl/";
        return Start(session_->MailboxTree(), session_->LocalTree(), true, stored, folder);
    }

    // The mailbox as listed once it holds at least `mails` mails (the server hands a mail
    // to the mailbox a moment after it took it) and nothing more is on its way to it.
    std::vector<ItemInfo> ListMailboxHolding(size_t mails) {
        for (int attempt = 0; attempt < 300; ++attempt) {
            ListOnce();
            if (MailCount() >= mails) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        EXPECT_TRUE(test::WaitForMailQueueToDrain(account_.userName));
        return ListOnce();
    }
    // Every mail in the mailbox as of the last listing, duplicates included.
    size_t MailCount() {
        MailIndex index;
        session_->MailboxDrive().GetPop3().GetIndex(index);
        return index.Size();
    }
    // The size of the mail of each part of a listed file, in part order.
    std::vector<uint64_t> PartMailSizes(const ItemInfo& stored) {
        MailIndex index;
        session_->MailboxDrive().GetPop3().GetIndex(index);
        std::map<int32_t, uint64_t> byNumber;
        for (const auto& mail : index) byNumber[mail.Number()] = static_cast<uint64_t>(mail.Size());
        std::vector<uint64_t> sizes;
        for (const auto& [part, number] : stored.parts) sizes.push_back(byNumber[number]);
        return sizes;
    }

    // A three-part file stored without faults; its listing.
    ItemInfo StoreThreeParts(const std::string& name, std::string& original) {
        original = MakeFile(name, kThreePartSize);
        const int32_t id = StartUpload(name, original.size());
        EXPECT_EQ(Finish(id), FamilyState::Completed) << std::hex << recorder_.LastError();
        const auto stored = ListMailboxHolding(3);
        EXPECT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored.empty() ? 0u : stored[0].parts.size(), 3u);
        return stored.empty() ? ItemInfo() : stored[0];
    }

    void ExpectDownloaded(const std::string& name, const std::string& original, const ItemInfo& stored) {
        const fs::path back = Desktop() / "dl" / name;
        const std::string bytes = ReadAll(back);
        EXPECT_EQ(bytes.size(), original.size());
        EXPECT_TRUE(bytes == original) << "byte for byte";
        struct stat status {};
        ASSERT_EQ(::stat(back.c_str(), &status), 0);
        EXPECT_EQ(status.st_mtime, platform::UnixFromFileTime(stored.modifiedTime).tv_sec)
            << "the download carries the stored file's time";
        for (const auto& entry : fs::directory_iterator(Desktop() / "dl")) {
            EXPECT_EQ(entry.path().filename(), name) << "nothing else is left in the folder";
        }
    }

    // Schedules faults for the next connections of a proxy, in order.
    static void ScheduleNext(FaultProxy& proxy, const std::vector<Fault>& faults) {
        const int base = proxy.Accepted();
        for (size_t i = 0; i < faults.size(); ++i) proxy.Schedule(base + 1 + static_cast<int>(i), faults[i]);
    }

    std::unique_ptr<FaultProxy> pop3Proxy_;
    std::unique_ptr<FaultProxy> smtpProxy_;
    FamilyRecorder recorder_;
};

// Every part of an upload and of a download meets a fault of its own: cut and reset in the
// middle of its data, a stall that the client waits out, a fault on the reconnection too
// (so the job itself must retry). Both end byte for byte, with the stored time.
TEST_F(TransferReliabilityTest, UploadAndDownloadSurviveAFaultInEveryPart) {
    const std::string original = MakeFile("three.bin", kThreePartSize);
    // One connection per try: login, the part tried last, then the parts after it.
    ScheduleNext(*smtpProxy_, {Fault::Cut(Direction::ToServer, kFullPartMail / 2),
                               Fault::Reset(Direction::ToServer, kFullPartMail * 3 / 2),
                               Fault::Cut(Direction::ToServer, kFullPartMail * 3 / 2)});
    const int32_t upload = StartUpload("three.bin", original.size());
    ASSERT_EQ(Finish(upload), FamilyState::Completed) << std::hex << recorder_.LastError();
    EXPECT_TRUE(smtpProxy_->Unstruck().empty()) << "every part met its fault";
    EXPECT_EQ(smtpProxy_->Accepted(), 4) << "three tries cut short, one to the end";

    const auto stored = ListMailboxHolding(3);
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_EQ(stored[0].parts.size(), 3u);
    EXPECT_EQ(stored[0].packed, 1);
    EXPECT_EQ(MailCount(), 3u) << "no part twice: none of them had reached the end of its data";

    // The POP3 client replaces a connection lost during a transfer once by itself; the
    // second loss of part 0 reaches the job. Part 1 stalls and goes on; part 2 is reset.
    const std::vector<uint64_t> sizes = PartMailSizes(stored[0]);
    ASSERT_EQ(sizes.size(), 3u);
    const int base = pop3Proxy_->Accepted();
    pop3Proxy_->Schedule(base + 1, Fault::Cut(Direction::ToClient, sizes[0] / 2));
    pop3Proxy_->Schedule(base + 2, Fault::Cut(Direction::ToClient, sizes[0] / 2));
    pop3Proxy_->Schedule(base + 3, {Fault::Stall(Direction::ToClient, sizes[0] + sizes[1] / 2, 1500),
                                    Fault::Reset(Direction::ToClient, sizes[0] + sizes[1] + sizes[2] / 2)});
    const int32_t download = StartDownload(stored[0]);
    ASSERT_EQ(Finish(download), FamilyState::Completed) << std::hex << recorder_.LastError();
    EXPECT_TRUE(pop3Proxy_->Unstruck().empty()) << "every part met its fault";
    EXPECT_EQ(recorder_.Verdicts(download), std::vector<Verdict>{Verdict::Retry}) << "one loss reached the job";
    ExpectDownloaded("three.bin", original, stored[0]);
}

// A part that fails six times in a row stops the upload with the error of the last try,
// after five retries; the parts before it stay in the mailbox. Resumed, the family sends
// only what is missing: three mails in all, none twice.
TEST_F(TransferReliabilityTest, SixFailuresInARowStopAndTheResumeSendsOnlyWhatIsMissing) {
    const std::string original = MakeFile("six.bin", kThreePartSize);
    // The first connection carries part 0 whole and breaks in part 1; every reconnection
    // breaks in part 1 again.
    ScheduleNext(*smtpProxy_, {Fault::Cut(Direction::ToServer, kFullPartMail * 3 / 2),
                               Fault::Reset(Direction::ToServer, kFullPartMail / 2),
                               Fault::Cut(Direction::ToServer, kFullPartMail / 2),
                               Fault::Reset(Direction::ToServer, kFullPartMail / 2),
                               Fault::Cut(Direction::ToServer, kFullPartMail / 2),
                               Fault::Cut(Direction::ToServer, kFullPartMail / 2)});
    const int32_t upload = StartUpload("six.bin", original.size());
    ASSERT_EQ(Finish(upload), FamilyState::Stopped);
    EXPECT_TRUE(smtpProxy_->Unstruck().empty());
    EXPECT_EQ(smtpProxy_->Accepted(), 6) << "no seventh try";
    const std::vector<Verdict> expected = {Verdict::Retry, Verdict::Retry, Verdict::Retry,
                                           Verdict::Retry, Verdict::Retry, Verdict::Stop};
    EXPECT_EQ(recorder_.Verdicts(upload), expected);
    JobFamily& family = *session_->Jobs().FindFamily(upload);
    EXPECT_EQ(family.error.load(), -1) << "a part that could not be sent";
    EXPECT_EQ(family.bytesDone, kBlock) << "part 0 only";

    auto stored = ListMailboxHolding(1);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].incomplete);
    EXPECT_EQ(stored[0].parts.size(), 1u);
    EXPECT_EQ(MailCount(), 1u) << "the broken tries left nothing behind";

    ASSERT_TRUE(session_->Jobs().ResumeFamily(upload));
    ASSERT_EQ(Finish(upload, 2), FamilyState::Completed) << std::hex << recorder_.LastError();
    stored = ListMailboxHolding(3);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_FALSE(stored[0].incomplete);
    EXPECT_EQ(MailCount(), 3u) << "each part exactly once";
    EXPECT_EQ(family.bytesDone, original.size());

    const int32_t download = StartDownload(stored[0]);
    ASSERT_EQ(Finish(download), FamilyState::Completed) << std::hex << recorder_.LastError();
    ExpectDownloaded("six.bin", original, stored[0]);
}

// An upload of data that is stored as it is goes out while 7-Zip still packs it. Paused half
// way, it keeps 7-Zip waiting and only a few volumes in Temp. Cancelled then, 7-Zip is gone,
// Temp is empty and the mailbox holds each part sent so far once; resumed instead, it sends
// the rest, each part once, on the connection it had.
TEST_F(TransferReliabilityTest, AnUploadSentWhilePackedPausesResumesAndCancelsCleanly) {
    constexpr size_t kSize = kBlock * 11 + kBlock / 3;  // twelve volumes
    const std::string working = session_->LocalDrive().GetWorkingFolder();
    size_t leftOver = 0;
    for (const bool resume : {false, true}) {
        SCOPED_TRACE(resume ? "resumed" : "cancelled");
        const std::string name = resume ? "resumed.bin" : "cancelled.bin";
        const std::string original = MakeFile(name, kSize);
        // The fourth part's mail stalls: time to pause while the upload is under way.
        ScheduleNext(*smtpProxy_, {Fault::Stall(Direction::ToServer, kFullPartMail * 7 / 2, 1500)});
        const int base = smtpProxy_->Accepted();
        const int32_t upload = StartUpload(name, original.size());
        // Three parts went before the stall; the fourth is stuck in it.
        for (int wait = 0; wait < 3000 && recorder_.BytesDone(upload) < 3 * kBlock; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(recorder_.BytesDone(upload), 3 * kBlock);
        // 7-Zip is given the file only as far as Temp has room, and waits for the rest.
        uint64_t held = BytesUnder(working);
        for (int wait = 0; wait < 100; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const uint64_t now = BytesUnder(working);
            if (now == held) break;
            held = now;
        }
        ASSERT_TRUE(session_->Jobs().PauseFamily(upload));
        ASSERT_EQ(Finish(upload), FamilyState::Stopped);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_NE(SevenZipChildState(), 0) << "7-Zip waits for the rest of the file";
        EXPECT_EQ(BytesUnder(working), held) << "and writes nothing while the upload is paused";
        // The first volume, two more and the mebibyte 7-Zip reads ahead, which with volumes
        // this small may take a further one to come whole: never the whole file.
        EXPECT_LE(held, 5u * kBlock);
        EXPECT_GE(held, 2u * kBlock);
        JobFamily& family = *session_->Jobs().FindFamily(upload);
        EXPECT_EQ(family.bytesDone, 4 * kBlock) << "the part under way was finished";

        if (!resume) {
            ASSERT_TRUE(session_->Jobs().CancelFamily(upload));
            ASSERT_EQ(Finish(upload, 2), FamilyState::Completed);
            const auto stored = ListMailboxHolding(1);
            ASSERT_EQ(stored.size(), 1u);
            EXPECT_TRUE(stored[0].incomplete);
            leftOver = MailCount();
            EXPECT_EQ(leftOver, stored[0].parts.size()) << "no part twice";
            EXPECT_EQ(leftOver * kBlock, family.bytesDone);
        } else {
            ASSERT_TRUE(session_->Jobs().ResumeFamily(upload));
            ASSERT_EQ(Finish(upload, 2), FamilyState::Completed) << std::hex << recorder_.LastError();
            EXPECT_EQ(smtpProxy_->Accepted(), base + 1) << "one connection did it all";
            ItemInfo resumed;
            for (const ItemInfo& item : ListMailboxHolding(leftOver + 12)) {
                if (item.name == u"resumed.bin") resumed = item;
            }
            EXPECT_FALSE(resumed.incomplete);
            ASSERT_EQ(resumed.parts.size(), 12u);
            EXPECT_EQ(MailCount(), leftOver + 12) << "each part exactly once";
            const int32_t download = StartDownload(resumed);
            ASSERT_EQ(Finish(download), FamilyState::Completed) << std::hex << recorder_.LastError();
            ExpectDownloaded(name, original, resumed);
        }
        EXPECT_EQ(SevenZipChildState(), 0) << "7-Zip has ended";
        EXPECT_EQ(BytesUnder(working), 0u) << "Temp holds nothing of the upload";
    }
}

// A download stopped in the middle of a file and then cancelled leaves nothing of that
// file in the folder: the parts fetched so far go with the rollback.
TEST_F(TransferReliabilityTest, CancellingAStoppedDownloadRemovesTheFetchedParts) {
    std::string original;
    const ItemInfo stored = StoreThreeParts("cancel.bin", original);
    const std::vector<uint64_t> sizes = PartMailSizes(stored);
    ASSERT_EQ(sizes.size(), 3u);
    // Part 0 comes whole; part 1 breaks on every connection, its replacement included:
    // six failures of the job in twelve connections.
    const int base = pop3Proxy_->Accepted();
    pop3Proxy_->Schedule(base + 1, Fault::Cut(Direction::ToClient, sizes[0] + sizes[1] / 2));
    for (int n = 2; n <= 12; ++n) pop3Proxy_->Schedule(base + n, Fault::Cut(Direction::ToClient, sizes[1] / 2));
    const int32_t download = StartDownload(stored);
    ASSERT_EQ(Finish(download), FamilyState::Stopped);
    EXPECT_TRUE(pop3Proxy_->Unstruck().empty());
    JobFamily& family = *session_->Jobs().FindFamily(download);
    EXPECT_EQ(family.error.load(), E_MAIL_FAILED) << "shown as a network error";
    const DownloadParts parts(session_->LocalDrive().GetWorkingFolder(),
                              (Desktop() / "dl" / "cancel.bin").string(), stored);
    EXPECT_TRUE(fs::exists(parts.PathOf(0))) << "part 0 was fetched";

    ASSERT_TRUE(session_->Jobs().CancelFamily(download));
    ASSERT_EQ(Finish(download, 2), FamilyState::Completed);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(Desktop() / "dl")) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{}) << "no file stays behind";
    EXPECT_FALSE(fs::exists(parts.Folder())) << "nor any fetched part";
    EXPECT_EQ(pop3Proxy_->Accepted(), base + 12) << "a rollback fetches nothing";
}

// A wrong password is refused again on every try, and a provider locks the account after a
// few refused logins in a row: a family that meets one tries no second login, down or up.
TEST_F(TransferReliabilityTest, AWrongPasswordGivesOneRefusedLoginPerFamily) {
    std::string original;
    const ItemInfo stored = StoreThreeParts("locked.bin", original);
    AccountRecord wrong = account_;
    wrong.password = "not-" + account_.password;
    ASSERT_EQ(session_->Login(wrong), 0);

    const int pop3Before = pop3Proxy_->Accepted();
    const int32_t download = StartDownload(stored);
    ASSERT_EQ(Finish(download), FamilyState::Stopped);
    EXPECT_EQ(session_->Jobs().FindFamily(download)->error.load(), E_MAIL_LOGON_REFUSED);
    EXPECT_EQ(pop3Proxy_->Accepted() - pop3Before, 1) << "one login, not six";
    EXPECT_EQ(recorder_.Verdicts(download), std::vector<Verdict>{Verdict::Stop});

    MakeFile("locked-up.bin", 1000);
    const int smtpBefore = smtpProxy_->Accepted();
    const int32_t upload = StartUpload("locked-up.bin", 1000);
    ASSERT_EQ(Finish(upload), FamilyState::Stopped);
    EXPECT_EQ(smtpProxy_->Accepted() - smtpBefore, 1) << "one login, not six";
    EXPECT_EQ(recorder_.Verdicts(upload), std::vector<Verdict>{Verdict::Stop});
}

}  // namespace
}  // namespace harbolinth
