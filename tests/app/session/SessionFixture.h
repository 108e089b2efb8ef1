#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/session/Session.h"
#include "platform/TextCodec.h"
#include "store/TreeStore.h"
#include "tests/mail/net/MailEnv.h"
#include "tests/mailstore/MailboxCleaner.h"
#include "transfer/FileJob.h"
#include "transfer/JobFamily.h"
#include "transfer/JobFamilyEventListener.h"
#include "transfer/JobManager.h"

namespace harbolinth::test {

namespace fs = std::filesystem;

inline std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Compares a file with the bytes it should hold without printing megabytes on a mismatch.
inline testing::AssertionResult SameBytes(const fs::path& path, const std::string& expected) {
    const std::string actual = ReadAll(path);
    if (actual == expected) return testing::AssertionSuccess();
    const auto mismatch = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return testing::AssertionFailure() << path << " holds " << actual.size() << " bytes, expected "
                                       << expected.size() << "; first difference at byte "
                                       << (mismatch.first - actual.begin());
}

// Tells the test when a family's executor has finished, and the last failure of its jobs.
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
    // A watchdog, not a time limit: a transfer that never ends fails the test.
    bool WaitEnded(int32_t id) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(10), [&] { return ended_.count(id) > 0; });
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

// A whole program against the real servers, in a throwaway home: login, transfers through
// the job manager, the mailbox listing. Each test binary has an account of the mail
// environment to itself (its tests hold that mailbox's resource lock), emptied before and
// after every test.
class SessionFixture : public MailEnvTest<> {
protected:
    explicit SessionFixture(std::string accountName) : accountName_(std::move(accountName)) {}

    void SetUp() override {
        MailEnvTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string variable = "HARBOLINTH_TEST_" + accountName_;
        std::transform(variable.begin(), variable.end(), variable.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        const char* address = std::getenv((variable + "_ADDRESS").c_str());
        const char* password = std::getenv((variable + "_PASSWORD").c_str());
        ASSERT_TRUE(address && password) << "the mail environment has no account " << accountName_;
        // One home for the whole run: the local drive learns where the desktop is once.
        home_ = fs::temp_directory_path() /
                ("harbolinth-" + accountName_ + "-" + std::to_string(::getpid()));
        fs::remove_all(home_);
        fs::create_directories(Desktop() / "dl");
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", ConfigHome().c_str(), 1);
        ::setenv("XDG_DATA_HOME", DataHome().c_str(), 1);
        account_.userName = address;
        account_.password = password;
        account_.pop3Server = env_.host;
        account_.pop3Port = env_.pop3sPort;
        account_.smtpServer = env_.host;
        account_.smtpPort = env_.smtpsPort;
        account_.ssl = 1;
        account_.blockSize = 5;
        account_.compress = 0;
        // Mails of the test before may still be on their way into the mailbox: an upload
        // counts as done once the server accepted its mails, not once they were delivered.
        EXPECT_TRUE(WaitForMailQueueToDrain(account_.userName));
        EmptyMailbox(account_, (home_ / "empty-index.xml").string());
        session_ = std::make_unique<Session>(SettingsFolders::FromEnvironment(),
                                             Session::Options{{}, "Harbolinth job store passphrase #1", false});
        ASSERT_TRUE(session_->ArchiverFound()) << "7-Zip must be installed";
        session_->Jobs().SetRetryDelay(10);
        session_->Jobs().AddListener(&waiter_);
    }

    void TearDown() override {
        session_.reset();
        if (home_.empty()) return;
        if (!account_.userName.empty()) {
            AccountRecord direct = account_;
            direct.pop3Port = env_.pop3sPort;
            EmptyMailbox(direct, (home_ / "empty-index.xml").string());
        }
        fs::remove_all(home_);
    }

    fs::path ConfigHome() const { return home_ / ".config"; }
    fs::path DataHome() const { return home_ / ".local/share"; }
    fs::path Desktop() const { return home_ / "Desktop"; }
    fs::path Temp() const { return DataHome() / "Harbolinth" / account_.userName / "Temp"; }

    // The account reached through the proxy of the mail environment that asks for a password.
    AccountRecord Through(int32_t proxyType) const {
        AccountRecord account = account_;
        account.proxy.type = proxyType;
        account.proxy.server = env_.proxyHost;
        account.proxy.port = proxyType == ProxySettings::kSocks5 ? env_.socksAuthPort : env_.httpProxyAuthPort;
        account.proxy.userName = env_.proxyUser;
        account.proxy.password = env_.proxyPassword;
        return account;
    }

    // A file of `size` pseudo-random bytes under the desktop; returns its bytes.
    std::string MakeFile(const std::string& name, size_t size) {
        std::mt19937 random(7);
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        std::ofstream(Desktop() / name, std::ios::binary) << bytes;
        return bytes;
    }

    // One file job through the job manager; the result is the family's end state.
    FamilyState Transfer(TreeStore& from, TreeStore& to, bool download, const ItemInfo& source,
                         const ContainerInfo& folder, uint32_t blockSize = FileJob::kDefaultBlockSize) {
        JobManager& jobs = session_->Jobs();
        auto family = std::make_unique<JobFamily>(jobs.NextFamilyId(), &from, &to, download);
        family->sourcePath = source.path;
        family->destinationPath = folder.path;
        family->jobs.push_back(std::make_unique<FileJob>(jobs.NextJobId(), family.get(), source, folder, blockSize));
        const int32_t id = family->id;
        jobs.AddFamily(std::move(family));
        if (!jobs.IsRunning()) jobs.Start();
        EXPECT_TRUE(jobs.ResumeFamily(id));
        EXPECT_TRUE(waiter_.WaitEnded(id)) << "the transfer never ended";
        return jobs.FindFamily(id)->state;
    }

    ContainerInfo AccountFolder() {
        ContainerInfo folder;
        EXPECT_TRUE(session_->MailboxTree().GetContainerInfo(session_->AccountFolderPath(), folder));
        return folder;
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
        return Transfer(session_->LocalTree(), session_->MailboxTree(), false, source, AccountFolder());
    }

    // Into the desktop folder "dl".
    FamilyState Download(const ItemInfo& stored) {
        ContainerInfo folder;
        folder.name = u"dl";
        folder.path = u"/dl/";
        return Transfer(session_->MailboxTree(), session_->LocalTree(), true, stored, folder);
    }

    std::vector<ItemInfo> ListOnce() {
        TreeStore& tree = session_->MailboxTree();
        ContainerInfo folder = AccountFolder();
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

    // The mailbox once every mail sent so far has been delivered: the server hands mails to
    // the mailbox a moment after it accepted them. Up to a minute, for a loaded machine; then
    // once more when nothing is left on its way, so that an extra mail is not missed.
    std::vector<ItemInfo> ListMailbox(size_t expectedFiles = 1) {
        for (int attempt = 0; attempt < 300; ++attempt) {
            const std::vector<ItemInfo> items = ListOnce();
            const bool whole = std::none_of(items.begin(), items.end(),
                                            [](const ItemInfo& item) { return item.incomplete; });
            if (whole && items.size() >= expectedFiles) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        EXPECT_TRUE(WaitForMailQueueToDrain(account_.userName));
        return ListOnce();
    }

    const std::string accountName_;
    fs::path home_;
    AccountRecord account_;
    FamilyWaiter waiter_;
    std::unique_ptr<Session> session_;
};

}  // namespace harbolinth::test
