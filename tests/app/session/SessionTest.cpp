#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "app/session/Session.h"
#include "mailstore/HarbolinthStoreRemote.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "store/TreeStore.h"
#include "mailstore/MailDate.h"
#include "tests/mail/net/MailEnv.h"
#include "tests/mail/pop3/MailText.h"
#include "tests/mailstore/MailboxCleaner.h"
#include "transfer/BinaryFileJobStore.h"
#include "transfer/FileJob.h"
#include "transfer/JobFamily.h"
#include "transfer/JobFamilyEventListener.h"
#include "transfer/JobManager.h"

namespace harbolinth {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Compares a file with the bytes it should hold without printing megabytes on a mismatch.
testing::AssertionResult SameBytes(const fs::path& path, const std::string& expected) {
    const std::string actual = ReadAll(path);
    if (actual == expected) return testing::AssertionSuccess();
    const auto mismatch = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return testing::AssertionFailure() << path << " holds " << actual.size() << " bytes, expected "
                                       << expected.size() << "; first difference at byte "
                                       << (mismatch.first - actual.begin());
}

// Tells the test when a family's executor has finished.
class FamilyWaiter : public JobFamilyEventListener {
public:
    void OnJobFamilyEvent(JobFamily& family, FamilyEvent event, Job* job, ReportKind, Verdict,
                          HRESULT hr) override {
        std::lock_guard lock(mutex_);
        if (job && Failed(hr)) lastError_ = hr;
        if (!job && event == FamilyEvent::Changed &&
            (family.state == FamilyState::Completed || family.state == FamilyState::Stopped)) {
            ended_.insert(family.id);
            changed_.notify_all();
        }
    }
    bool WaitEnded(int32_t id) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(3), [&] { return ended_.count(id) > 0; });
    }
    HRESULT LastError() {
        std::lock_guard lock(mutex_);
        return lastError_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<int32_t> ended_;
    HRESULT lastError_ = S_OK;
};

// A whole program against the real servers, in a throwaway home: login, uploads through
// the job manager, the mailbox listing, downloads, on an account no other test uses.
class SessionTest : public test::MailEnvTest<> {
protected:
    void SetUp() override {
        MailEnvTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const char* address = std::getenv("HARBOLINTH_TEST_ERIN_ADDRESS");
        const char* password = std::getenv("HARBOLINTH_TEST_ERIN_PASSWORD");
        ASSERT_TRUE(address && password) << "the mail environment has no account erin";
        // One home for the whole run: the local drive learns where the desktop is once.
        home_ = fs::temp_directory_path() / ("harbolinth-session-" + std::to_string(::getpid()));
        fs::remove_all(home_);
        fs::create_directories(home_ / "Desktop" / "dl");
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home_ / ".local/share").c_str(), 1);
        account_.userName = address;
        account_.password = password;
        account_.pop3Server = env_.host;
        account_.pop3Port = env_.pop3sPort;
        account_.smtpServer = env_.host;
        account_.smtpPort = env_.smtpsPort;
        account_.ssl = 1;
        account_.blockSize = 5;
        account_.compress = 0;
        test::EmptyMailbox(account_, (home_ / "empty-index.xml").string());
        session_ = std::make_unique<Session>(SettingsFolders::FromEnvironment(),
                                             Session::Options{{}, "Harbolinth job store passphrase #1", false});
        ASSERT_TRUE(session_->ArchiverFound()) << "7-Zip must be installed";
        session_->Jobs().SetRetryDelay(10);
        session_->Jobs().AddListener(&waiter_);
    }
    void TearDown() override {
        session_.reset();
        if (!home_.empty()) fs::remove_all(home_);
    }

    fs::path Desktop() const { return home_ / "Desktop"; }
    fs::path Temp() const {
        return home_ / ".local/share/Harbolinth" / account_.userName / "Temp";
    }

    std::string MakeFile(const std::string& name, size_t size) {
        std::mt19937 random(7);
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        std::ofstream(Desktop() / name, std::ios::binary) << bytes;
        return bytes;
    }

    // One file job through the job manager; the result is the family's end state.
    FamilyState Transfer(TreeStore& from, TreeStore& to, bool download, const ItemInfo& source,
                         const ContainerInfo& folder, uint32_t blockSize) {
        JobManager& jobs = session_->Jobs();
        auto family = std::make_unique<JobFamily>(jobs.NextFamilyId(), &from, &to, download);
        family->sourcePath = source.path;
        family->destinationPath = folder.path;
        family->jobs.push_back(std::make_unique<FileJob>(jobs.NextJobId(), family.get(), source, folder, blockSize));
        const int32_t id = family->id;
        jobs.AddFamily(std::move(family));
        if (!jobs.IsRunning()) jobs.Start();
        EXPECT_TRUE(jobs.ResumeFamily(id));
        EXPECT_TRUE(waiter_.WaitEnded(id));
        return jobs.FindFamily(id)->state;
    }

    FamilyState Upload(const std::string& name, uint64_t size, const std::string& password = {}) {
        ItemInfo source;
        source.name = platform::Utf8ToUtf16(name);
        source.path = u"/" + source.name;
        source.size = size;
        if (!password.empty()) {
            source.encrypted = 1;
            source.password = password;
        }
        ContainerInfo folder;
        EXPECT_TRUE(session_->MailboxTree().GetContainerInfo(session_->AccountFolderPath(), folder));
        return Transfer(session_->LocalTree(), session_->MailboxTree(), false, source, folder, 5 << 20);
    }

    // The mailbox as listed once every mail sent so far has been delivered: the server
    // hands mails to the mailbox a moment after it accepted them.
    std::vector<ItemInfo> ListMailbox(size_t expectedFiles = 1) {
        std::vector<ItemInfo> items;
        // Up to a minute: a loaded machine may take a while to deliver a large mail.
        for (int attempt = 0; attempt < 300; ++attempt) {
            items = ListOnce();
            const bool whole = std::none_of(items.begin(), items.end(),
                                            [](const ItemInfo& item) { return item.incomplete; });
            if (whole && items.size() >= expectedFiles) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return items;
    }

    std::vector<ItemInfo> ListOnce() {
        TreeStore& tree = session_->MailboxTree();
        ContainerInfo folder;
        EXPECT_TRUE(tree.GetContainerInfo(session_->AccountFolderPath(), folder));
        tree.ForgetChildren(folder);
        const auto counts = tree.GetChildCounts(folder, false);
        EXPECT_EQ(counts.result, S_OK);
        std::vector<ItemInfo> items;
        for (int32_t i = 0; i < counts.items; ++i) {
            auto child = tree.GetChildInfo(folder, i, false, false);
            if (child.info) items.push_back(static_cast<ItemInfo&>(*child.info));
        }
        return items;
    }

    FamilyState Download(const ItemInfo& stored) {
        ContainerInfo folder;
        folder.name = u"dl";
        folder.path = u"/dl/";
        return Transfer(session_->MailboxTree(), session_->LocalTree(), true, stored, folder, 5 << 20);
    }

    fs::path home_;
    AccountRecord account_;
    FamilyWaiter waiter_;
    std::unique_ptr<Session> session_;
};

TEST_F(SessionTest, LoginRemovesWhatAnEarlierRunLeftInTheJobStore) {
    const fs::path jobs = home_ / ".local/share/Harbolinth" / account_.userName / "Jobs";
    {
        BinaryFileJobStore earlierRun(SettingsFolders::FromEnvironment().GetDataFolder(), "Harbolinth job store passphrase #1");
        earlierRun.Open(account_.userName);
        JobFamily family(5, nullptr, nullptr, false);
        earlierRun.SaveFamily(family);
    }
    ASSERT_TRUE(fs::exists(jobs / "5.jsf"));
    ASSERT_EQ(session_->Login(account_), 0);
    EXPECT_TRUE(session_->IsLoggedIn());
    EXPECT_FALSE(fs::exists(jobs / "5.jsf")) << "not resumed: removed";
    ContainerInfo folder;
    EXPECT_TRUE(session_->MailboxTree().GetContainerInfo(session_->AccountFolderPath(), folder));
    EXPECT_EQ(fs::status(Temp()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(ListMailbox(0).empty());
}

TEST_F(SessionTest, PackedUploadComesBackByteForByte) {
    ASSERT_EQ(session_->Login(account_), 0);
    const std::string original = MakeFile("报告.bin", 12 * 1024 * 1024);
    ASSERT_EQ(Upload("报告.bin", original.size()), FamilyState::Completed) << std::hex << waiter_.LastError();
    EXPECT_TRUE(fs::is_empty(Temp())) << "the sent parts do not stay behind";

    const auto stored = ListMailbox();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, u"报告.bin");
    EXPECT_EQ(stored[0].packed, 1) << "larger than a block: packed";
    EXPECT_EQ(stored[0].parts.size(), 3u);
    EXPECT_FALSE(stored[0].incomplete);

    ASSERT_EQ(Download(stored[0]), FamilyState::Completed) << std::hex << waiter_.LastError();
    EXPECT_TRUE(SameBytes(Desktop() / "dl" / "报告.bin", original));
    EXPECT_TRUE(fs::is_empty(Temp()));
}

TEST_F(SessionTest, EncryptedUploadNeedsItsPasswordToComeBack) {
    ASSERT_EQ(session_->Login(account_), 0);
    const std::string original = MakeFile("secret.txt", 1000);
    ASSERT_EQ(Upload("secret.txt", original.size(), "pass word 1"), FamilyState::Completed)
        << std::hex << waiter_.LastError();
    const auto stored = ListMailbox();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].encrypted, 1);

    int asked = 0;
    session_->SetPasswordPrompt([&](const std::u16string& name, std::string& password) {
        EXPECT_EQ(name, u"secret.txt");
        password = ++asked == 1 ? "wrong" : "pass word 1";
        return true;
    });
    ASSERT_EQ(Download(stored[0]), FamilyState::Completed) << std::hex << waiter_.LastError();
    EXPECT_EQ(asked, 2) << "asked again after the wrong password";
    EXPECT_TRUE(SameBytes(Desktop() / "dl" / "secret.txt", original));
}

TEST_F(SessionTest, PlainSmallFileTravelsAsItIs) {
    account_.compress = 0;
    ASSERT_EQ(session_->Login(account_), 0);
    const std::string original = MakeFile("note.txt", 5000);
    ASSERT_EQ(Upload("note.txt", original.size()), FamilyState::Completed);
    const auto stored = ListMailbox();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].packed, 0);
    ASSERT_EQ(Download(stored[0]), FamilyState::Completed);
    EXPECT_TRUE(SameBytes(Desktop() / "dl" / "note.txt", original));
}

// Puts whole mails into erin's mailbox as another mail program would, and waits until the
// mailbox shows them.
void DeliverAsStranger(const fs::path& folder, const std::vector<std::string>& mails) {
    std::string command = std::string("'") + HARBOLINTH_PYTHON3 + "' '" + HARBOLINTH_MAILBOX_SCRIPT + "' deliver '" + std::getenv("HARBOLINTH_TEST_MAIL_HOST") +
                          "' '" + std::getenv("HARBOLINTH_TEST_SMTP_PORT") + "' '" +
                          std::getenv("HARBOLINTH_TEST_POP3S_PORT") + "' '" +
                          std::getenv("HARBOLINTH_TEST_ERIN_ADDRESS") + "' HARBOLINTH_TEST_ERIN_PASSWORD";
    for (size_t i = 0; i < mails.size(); ++i) {
        const fs::path path = folder / ("stranger-" + std::to_string(i) + ".eml");
        std::ofstream(path, std::ios::binary) << mails[i];
        command += " '" + path.string() + "'";
    }
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// One part's mail laid out byte for byte as the Windows version sends it: the Subject and
// the Date in the system's code page (GB18030 there), the fixed boundary, an empty text
// part. The Message-ID is the one a server would add anyway.
std::string WindowsVersionMail(const std::string& address, const std::string& subject,
                               const std::string& date, const std::string& attachmentName,
                               const std::string& content, const std::string& messageId) {
    return "From: " + address + "\r\nTo: " + address + "\r\nCc: \r\nSubject: " + subject +
           "\r\nDate: " + date + "\r\nX-Mailer: \r\nMessage-ID: " + messageId +
           "\r\nMIME-Version: 1.0\r\nContent-type: multipart/mixed; boundary=\"#BOUNDARY#\"\r\n\r\n"
           "\r\n--#BOUNDARY#\r\nContent-Type: text/plain; charset=us-ascii\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
           "\r\n\r\n--#BOUNDARY#\r\nContent-Type: application/octet-stream; name=\"" +
           attachmentName + "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" +
           attachmentName + "\"\r\n\r\n" + test::Base64(content, 76) + "\r\n--#BOUNDARY#--\r\n";
}

TEST_F(SessionTest, MailOfTheWindowsVersionIsListedAndComesBack) {
    const std::string gbName = "\xc4\xea\xb6\xc8\xb1\xa8\xb8\xe6 \xb5\xda" "3\xb0\xe6.txt";  // 年度报告 第3版.txt
    const std::string gbDate =  // 星期二, 08 十二月 26 14:08:30 +0800
        "\xd0\xc7\xc6\xda\xb6\xfe, 08 \xca\xae\xb6\xfe\xd4\xc2 26 14:08:30 +0800";
    const std::string content = test::SampleBytes(100000);
    ASSERT_NO_FATAL_FAILURE(DeliverAsStranger(
        home_, {WindowsVersionMail(account_.userName, gbName + "/1/0/0", gbDate, gbName, content,
                                   "<windows-1@harbolinth.test>")}));
    ASSERT_EQ(session_->Login(account_), 0);
    const auto stored = ListMailbox();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, u"年度报告 第3版.txt");
    EXPECT_FALSE(stored[0].incomplete);
    EXPECT_EQ(stored[0].packed, 0);
    EXPECT_EQ(stored[0].parts.size(), 1u);
    EXPECT_GT(stored[0].size, content.size()) << "the size of the whole mail";
    EXPECT_EQ(stored[0].modifiedTime, ParseMailDate("Tue, 08 Dec 26 14:08:30 +0800"));
    EXPECT_NE(stored[0].modifiedTime, 0u);

    ASSERT_EQ(Download(stored[0]), FamilyState::Completed) << std::hex << waiter_.LastError();
    const fs::path back = Desktop() / "dl" / "年度报告 第3版.txt";
    EXPECT_TRUE(SameBytes(back, content));
    struct stat status {};
    ASSERT_EQ(::stat(back.c_str(), &status), 0);
    EXPECT_EQ(status.st_mtime, platform::UnixFromFileTime(stored[0].modifiedTime).tv_sec);
}

// Anyone can mail the account: a Subject naming a path must not reach outside the folder
// the user downloads into. A name ends at its first "/", so "../../x" is no file at all,
// and ".." alone is made harmless.
TEST_F(SessionTest, SubjectThatClimbsFoldersLandsInsideTheTarget) {
    const std::string content = "not where you think\n";
    ASSERT_NO_FATAL_FAILURE(DeliverAsStranger(
        home_, {WindowsVersionMail(account_.userName, "../../x/1/0/0", "Tue, 08 Dec 2026 14:08:30 +0800",
                                   "x", content, "<climber-1@harbolinth.test>"),
                WindowsVersionMail(account_.userName, "../1/0/0", "Tue, 08 Dec 2026 14:08:30 +0800",
                                   "..", content, "<climber-2@harbolinth.test>")}));
    ASSERT_EQ(session_->Login(account_), 0);
    const auto stored = ListMailbox();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, u"__");
    ASSERT_EQ(Download(stored[0]), FamilyState::Completed) << std::hex << waiter_.LastError();
    EXPECT_TRUE(SameBytes(Desktop() / "dl" / "__", content));
    std::vector<std::string> inDownloads;
    for (const auto& entry : fs::directory_iterator(Desktop() / "dl")) {
        inDownloads.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(inDownloads, std::vector<std::string>{"__"});
    for (const fs::path& outside : {Desktop() / "x", Desktop() / "__", home_ / "x", home_ / "__"}) {
        EXPECT_FALSE(fs::exists(outside)) << outside;
    }
}

// A folder goes as one archive and comes back as the same tree.
TEST_F(SessionTest, FolderTravelsAsOneArchive) {
    ASSERT_EQ(session_->Login(account_), 0);
    fs::create_directories(Desktop() / "album" / "inner" / "deeper");
    const std::string a = MakeFile("album/a.jpg", 3000);
    const std::string b = MakeFile("album/inner/b.jpg", 6u << 20);
    const std::string c = MakeFile("album/inner/deeper/c 文件.txt", 10);
    ItemInfo folder;
    folder.name = u"album";
    folder.path = u"/album/";
    folder.isFolder = 1;
    ContainerInfo account;
    ASSERT_TRUE(session_->MailboxTree().GetContainerInfo(session_->AccountFolderPath(), account));
    ASSERT_EQ(Transfer(session_->LocalTree(), session_->MailboxTree(), false, folder, account, 5 << 20),
              FamilyState::Completed)
        << std::hex << waiter_.LastError();
    const auto stored = ListMailbox();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, u"album");
    EXPECT_EQ(stored[0].packed, 1);

    ASSERT_EQ(Download(stored[0]), FamilyState::Completed) << std::hex << waiter_.LastError();
    const fs::path back = Desktop() / "dl" / "album";
    EXPECT_TRUE(SameBytes(back / "a.jpg", a));
    EXPECT_TRUE(SameBytes(back / "inner" / "b.jpg", b));
    EXPECT_TRUE(SameBytes(back / "inner" / "deeper" / "c 文件.txt", c));
    EXPECT_TRUE(fs::is_empty(Temp()));
}

// What this program stores can be had back without it: curl, Python's email package and
// 7-Zip are enough.
TEST_F(SessionTest, StoredFilesAreRecoverableWithOrdinaryTools) {
    ASSERT_EQ(session_->Login(account_), 0);
    const std::string packed = MakeFile("three.bin", 12u << 20);
    ASSERT_EQ(Upload("three.bin", packed.size(), "pass word 1"), FamilyState::Completed);
    const std::string plain = MakeFile("年度 报告.txt", 3000);
    ASSERT_EQ(Upload("年度 报告.txt", plain.size()), FamilyState::Completed);
    ASSERT_EQ(ListMailbox(2).size(), 2u);

    const fs::path output = home_ / "recovered";
    fs::create_directories(output);
    ::setenv("HARBOLINTH_RECOVER_PASSWORD", account_.password.c_str(), 1);
    ::setenv("HARBOLINTH_RECOVER_ARCHIVE_PASSWORD", "pass word 1", 1);
    for (const char* name : {"three.bin", "年度 报告.txt"}) {
        const std::string command = std::string("'") + HARBOLINTH_PYTHON3 + "' '" + HARBOLINTH_SESSION_TEST_DATA +
                                    "/recover.py' '" + env_.host + "' '" + std::to_string(env_.pop3sPort) +
                                    "' '" + account_.userName + "' '" + name + "' '" + output.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    EXPECT_TRUE(SameBytes(output / "three.bin", packed));
    EXPECT_TRUE(SameBytes(output / "年度 报告.txt", plain));
}

struct RoundTrip {
    const char* title;
    std::string name;
    size_t size;
    std::string password;  // non-empty: encrypted, and the first answer is wrong
    int32_t uploadProxy;    // ProxySettings type for the upload
    int32_t downloadProxy;  // and for the download
};

void PrintTo(const RoundTrip& trip, std::ostream* os) { *os << trip.title; }

class SessionRoundTripTest : public SessionTest, public testing::WithParamInterface<RoundTrip> {
protected:
    AccountRecord Through(int32_t proxyType) {
        AccountRecord account = account_;
        account.proxy.type = proxyType;
        account.proxy.server = env_.proxyHost;
        account.proxy.port = proxyType == ProxySettings::kSocks5 ? env_.socksAuthPort : env_.httpProxyAuthPort;
        account.proxy.userName = env_.proxyUser;
        account.proxy.password = env_.proxyPassword;
        return account;
    }
};

// Every kind of file there and back: the bytes and the file time come back.
TEST_P(SessionRoundTripTest, FileComesBackWithItsBytesAndTime) {
    const RoundTrip& trip = GetParam();
    ASSERT_EQ(session_->Login(Through(trip.uploadProxy)), 0);
    const std::string original = MakeFile(trip.name, trip.size);
    ASSERT_EQ(Upload(trip.name, original.size(), trip.password), FamilyState::Completed)
        << std::hex << waiter_.LastError();
    const auto stored = ListMailbox();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, platform::Utf8ToUtf16(trip.name));
    EXPECT_FALSE(stored[0].incomplete);

    int asked = 0;
    session_->SetPasswordPrompt([&](const std::u16string&, std::string& password) {
        password = ++asked == 1 ? "not it" : trip.password;
        return true;
    });
    ASSERT_EQ(session_->Login(Through(trip.downloadProxy)), 0);
    ASSERT_EQ(Download(stored[0]), FamilyState::Completed) << std::hex << waiter_.LastError();
    const fs::path back = Desktop() / "dl" / trip.name;
    EXPECT_TRUE(SameBytes(back, original));
    EXPECT_EQ(asked, trip.password.empty() ? 0 : 2);
    struct stat status {};
    ASSERT_EQ(::stat(back.c_str(), &status), 0);
    EXPECT_EQ(status.st_mtime, platform::UnixFromFileTime(stored[0].modifiedTime).tv_sec)
        << "the download carries the stored file's time";
    EXPECT_TRUE(fs::is_empty(Temp()));
}

INSTANTIATE_TEST_SUITE_P(
    Files, SessionRoundTripTest,
    testing::Values(
        RoundTrip{"OneByte", "one.bin", 1, "", ProxySettings::kNone, ProxySettings::kNone},
        RoundTrip{"ExactlyOneBlock", "block.bin", 5u << 20, "", ProxySettings::kNone, ProxySettings::kNone},
        RoundTrip{"OneBlockAndOneByte", "block+1.bin", (5u << 20) + 1, "", ProxySettings::kNone,
                  ProxySettings::kNone},
        RoundTrip{"ThreeBlocksEncrypted", "three.bin", 12u << 20, "pass word 1", ProxySettings::kNone,
                  ProxySettings::kNone},
        RoundTrip{"ChineseNameWithSpaces", "年度 报告 2026.txt", 3000, "", ProxySettings::kNone,
                  ProxySettings::kNone},
        RoundTrip{"UpThroughSocks5DownThroughHttp", "proxied.bin", 70000, "", ProxySettings::kSocks5,
                  ProxySettings::kHttp}),
    [](const testing::TestParamInfo<RoundTrip>& info) { return info.param.title; });

}  // namespace
}  // namespace harbolinth
