#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "infra/log/FileLogger.h"
#include "infra/log/LogMgr.h"
#include "mail/smtp/Base64LineEncoder.h"
#include "tests/app/session/SessionFixture.h"

namespace harbolinth {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;

std::string Utf16Le(const std::string& text) {
    std::string wide;
    for (char c : text) {
        wide.push_back(c);
        wide.push_back('\0');
    }
    return wide;
}

// A file of /proc, read with plain reads: a process that ends while it is read makes the read
// fail, which a stream reports by throwing, and a throw in the sampler's thread ends the test.
std::string ReadProcFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string content;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) content.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    return content;
}

// Watches the command lines of this process's descendants (the archiver above all) for as long
// as it lives, reading /proc every millisecond.
class CommandLineSampler {
public:
    explicit CommandLineSampler(std::vector<std::string> secrets) : secrets_(std::move(secrets)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~CommandLineSampler() {
        stop_ = true;
        thread_.join();
    }

    // Command lines that held a secret, as seen.
    std::vector<std::string> Leaks() {
        std::lock_guard lock(mutex_);
        return leaks_;
    }
    // Whether any command line seen held the text.
    bool Saw(const std::string& text) {
        std::lock_guard lock(mutex_);
        for (const std::string& line : seen_) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

private:
    static std::map<pid_t, pid_t> Parents() {
        std::map<pid_t, pid_t> parents;
        std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
        if (!proc) return parents;
        while (const dirent* entry = ::readdir(proc.get())) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0) continue;
            const std::string stat = ReadProcFile(fs::path("/proc") / entry->d_name / "stat");
            const size_t close = stat.rfind(')');  // the name may hold spaces and parentheses
            if (close == std::string::npos || close + 4 > stat.size()) continue;
            parents[pid] = static_cast<pid_t>(std::atoi(stat.c_str() + stat.find(' ', close + 3) + 1));
        }
        return parents;
    }

    void Run() {
        const pid_t self = ::getpid();
        while (!stop_) {
            const std::map<pid_t, pid_t> parents = Parents();
            for (const auto& [pid, parent] : parents) {
                pid_t up = parent;
                for (int depth = 0; up > 1 && up != self && depth < 64; ++depth) {
                    const auto found = parents.find(up);
                    up = found == parents.end() ? 0 : found->second;
                }
                if (up != self) continue;
                std::string line = ReadProcFile(fs::path("/proc") / std::to_string(pid) / "cmdline");
                std::replace(line.begin(), line.end(), '\0', ' ');
                Record(line);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void Record(const std::string& line) {
        if (line.empty()) return;
        std::lock_guard lock(mutex_);
        seen_.insert(line);
        for (const std::string& secret : secrets_) {
            if (line.find(secret) != std::string::npos) leaks_.push_back(line);
        }
    }

    std::vector<std::string> secrets_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::set<std::string> seen_;
    std::vector<std::string> leaks_;
    std::thread thread_;
};

// Every file below the folder that holds one of the secrets, as plain or UTF-16 text.
std::vector<std::string> FilesHolding(const fs::path& folder, const std::vector<std::string>& secrets) {
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file()) continue;
        const std::string content = ReadAll(it->path());
        for (const std::string& secret : secrets) {
            if (content.find(secret) != std::string::npos || content.find(Utf16Le(secret)) != std::string::npos) {
                found.push_back(it->path().string() + " holds " + secret);
            }
        }
    }
    return found;
}

// What the program prints while it lives; a failed assertion on the way still gives the
// output back, so the test's own report is not swallowed.
class OutputCapture {
public:
    OutputCapture() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }
    // A test that stops early still shows what was printed, above its failure.
    ~OutputCapture() {
        const std::string output = Finish();
        if (testing::Test::HasFailure()) std::cerr << output;
    }
    std::string Finish() {
        if (finished_) return {};
        finished_ = true;
        return testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    }

private:
    bool finished_ = false;
};

// A sink on the log manager for as long as it lives.
class AttachedLogger {
public:
    explicit AttachedLogger(std::shared_ptr<Logger> sink) : sink_(std::move(sink)) {
        LogMgr::Instance().Attach(sink_);
    }
    ~AttachedLogger() { LogMgr::Instance().Detach(sink_); }

private:
    std::shared_ptr<Logger> sink_;
};

class SecretLeakTest : public test::SessionFixture {
protected:
    SecretLeakTest() : SessionFixture("heidi") {}
};

// The account's, the proxy's and the archive's passwords all in play, everything logged at
// TRACE into a file: none of them may reach the log, the program's output, a file of the
// program's folders or a command line of a process it starts.
TEST_F(SecretLeakTest, PasswordsReachNoLogFileOrCommandLine) {
    const std::string archivePassword = "Arch1ve-" + std::to_string(::getpid()) + "-zQ7";
    const std::vector<std::string> secrets = {account_.password, env_.proxyPassword, archivePassword};

    const fs::path logPath = home_ / "log" / "harbolinth.log";
    fs::create_directories(logPath.parent_path());
    LogMgr::Instance().SetThreshold(LogLevel::Trace);
    std::vector<std::string> commandLineLeaks;
    std::string output;
    {
        const AttachedLogger logger(std::make_shared<FileLogger>(logPath.string(), LogLevel::Trace, false, 1000000));
        OutputCapture capture;
        // The sampler must catch a secret that a child is given: a stand-in shows it does.
        const std::string canary = "harbolinth-sampler-canary";
        std::vector<std::string> watched = secrets;
        watched.push_back(canary);
        CommandLineSampler sampler(watched);
        ASSERT_EQ(std::system(("sh -c 'sleep 0.3' " + canary).c_str()), 0);
        ASSERT_FALSE(sampler.Leaks().empty());

        // Up through SOCKS5, packed and enciphered; down through the HTTP proxy.
        ASSERT_EQ(session_->Login(Through(ProxySettings::kSocks5)), 0);
        const std::string original = MakeFile("secret.bin", 300 * 1024);
        ASSERT_EQ(Upload("secret.bin", original.size(), archivePassword), FamilyState::Completed)
            << std::hex << waiter_.LastError();
        const auto stored = ListMailbox(1);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].encrypted, 1);

        ASSERT_EQ(session_->Login(Through(ProxySettings::kHttp)), 0);
        session_->SetPasswordPrompt([&](const std::u16string&, std::string& password) {
            password = archivePassword;
            return true;
        });
        ASSERT_EQ(Download(stored[0]), FamilyState::Completed) << std::hex << waiter_.LastError();
        EXPECT_EQ(ReadAll(Desktop() / "dl" / "secret.bin"), original);
        EXPECT_TRUE(sampler.Saw("7z")) << "the archiver ran unseen";
        for (const std::string& line : sampler.Leaks()) {
            if (line.find(canary) == std::string::npos) commandLineLeaks.push_back(line);
        }
        output = capture.Finish();
    }

    EXPECT_TRUE(commandLineLeaks.empty()) << commandLineLeaks.front();
    const std::string logText = ReadAll(logPath);
    EXPECT_FALSE(logText.empty()) << "nothing was logged, so nothing was checked";
    for (const std::string& secret : secrets) {
        EXPECT_EQ(logText.find(secret), std::string::npos) << "the log holds " << secret;
        EXPECT_EQ(output.find(secret), std::string::npos) << "the output holds " << secret;
    }
    EXPECT_EQ(FilesHolding(ConfigHome(), secrets), std::vector<std::string>{});
    EXPECT_EQ(FilesHolding(DataHome(), secrets), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(Temp())) << "the transfer left files in Temp";
}

// Everything a part of the program may leave a secret in, watched while it lives: the log at
// TRACE in a file, what is printed, the command lines of the programs started. Findings
// names each place that holds one of the secrets.
class LeakWatch {
public:
    LeakWatch(fs::path logPath, std::vector<std::string> secrets)
        : logPath_(std::move(logPath)),
          secrets_(std::move(secrets)),
          logger_((fs::create_directories(logPath_.parent_path()),
                   std::make_shared<FileLogger>(logPath_.string(), LogLevel::Trace, false, 1000000))),
          sampler_(secrets_) {
        LogMgr::Instance().SetThreshold(LogLevel::Trace);
    }

    std::vector<std::string> Findings(const std::vector<fs::path>& folders) {
        std::vector<std::string> found = sampler_.Leaks();
        const std::string output = capture_.Finish();
        const std::string logText = ReadAll(logPath_);
        for (const std::string& secret : secrets_) {
            if (logText.find(secret) != std::string::npos) found.push_back("the log holds " + secret);
            if (output.find(secret) != std::string::npos) found.push_back("the output holds " + secret);
        }
        for (const fs::path& folder : folders) {
            for (std::string& file : FilesHolding(folder, secrets_)) found.push_back(std::move(file));
        }
        if (logText.empty()) found.push_back("nothing was logged, so nothing was checked");
        return found;
    }

private:
    fs::path logPath_;
    std::vector<std::string> secrets_;
    AttachedLogger logger_;
    OutputCapture capture_;
    CommandLineSampler sampler_;
};

// The failure paths print and log the most: a refused password (POP3 and SMTP), a refused
// proxy login (SOCKS5 and HTTP), 7-Zip failing on a wrong archive password. The refused
// secrets are secrets all the same, in every form they travel in (AUTH LOGIN and HTTP Basic
// send them in base64): a diagnostic line that printed the refused command would leak them.
TEST_F(SecretLeakTest, RefusedPasswordsReachNoLogOutputFileOrCommandLine) {
    const std::string tag = std::to_string(::getpid());
    const std::string wrongAccount = "Wr0ng-acct-" + tag + "-x";
    const std::string wrongProxy = "Wr0ng-proxy-" + tag + "-y";
    const std::string archivePassword = "Arch1ve-" + tag + "-zQ8";
    const std::string wrongArchive = "Wr0ng-arch-" + tag + "-z";
    const std::vector<std::string> secrets = {
        account_.password,
        wrongAccount,
        Base64LineEncoder::EncodePlain(wrongAccount),
        env_.proxyPassword,
        wrongProxy,
        Base64LineEncoder::EncodePlain(env_.proxyUser + ":" + wrongProxy),
        archivePassword,
        wrongArchive};

    LeakWatch watch(home_ / "log" / "failures.log", secrets);
    TreeStore& tree = session_->MailboxTree();
    // A stored encrypted file, for the wrong archive password further on.
    ASSERT_EQ(session_->Login(account_), 0);
    const std::string original = MakeFile("sealed.bin", 200 * 1024);
    ASSERT_EQ(Upload("sealed.bin", original.size(), archivePassword), FamilyState::Completed)
        << std::hex << waiter_.LastError();
    const auto stored = ListMailbox(1);
    ASSERT_EQ(stored.size(), 1u);

    AccountRecord refused = account_;
    refused.password = wrongAccount;
    ASSERT_EQ(session_->Login(refused), 0);
    ContainerInfo folder = AccountFolder();
    tree.ForgetChildren(folder);
    EXPECT_EQ(tree.GetChildCounts(folder, false).result, E_MAIL_LOGON_REFUSED) << "POP3 refused it";
    MakeFile("never.bin", 1000);
    EXPECT_EQ(Upload("never.bin", 1000), FamilyState::Stopped) << "SMTP refused it";

    for (const int32_t proxyType : {ProxySettings::kSocks5, ProxySettings::kHttp}) {
        AccountRecord throughRefusing = Through(proxyType);
        throughRefusing.proxy.password = wrongProxy;
        ASSERT_EQ(session_->Login(throughRefusing), 0);
        folder = AccountFolder();
        tree.ForgetChildren(folder);
        EXPECT_TRUE(Failed(tree.GetChildCounts(folder, false).result)) << "the proxy refused it";
    }

    ASSERT_EQ(session_->Login(account_), 0);
    int asked = 0;
    session_->SetPasswordPrompt([&](const std::u16string&, std::string& password) {
        password = wrongArchive;
        return ++asked == 1;  // once wrong, then the user gives up
    });
    Download(stored[0]);
    EXPECT_GE(asked, 1) << "7-Zip was never asked";
    EXPECT_FALSE(fs::exists(Desktop() / "dl" / "sealed.bin"));

    EXPECT_EQ(watch.Findings({ConfigHome(), DataHome()}), std::vector<std::string>{});
}

}  // namespace
}  // namespace harbolinth
