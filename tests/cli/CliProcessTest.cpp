/*
 * Runs harbolinth-cli as a separate process in a CliHome and checks exit statuses, what reaches
 * standard output and standard error, and what lands in the XML files under the home's config
 * folder. CliHome::Run takes arguments and extra environment entries and returns status, out and
 * err, and ReadAll pulls files back for inspection. The prompt tests drive a TerminalRun instead.
 * They wait for the prompt text, type keys, wait for the exit and then query the terminal's echo
 * state. Several tests also search every file under the home to show that a password never reached
 * disk.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/cli/CliRunner.h"

namespace harbolinth::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the whole file as raw bytes, so NUL bytes, as in /proc cmdline, are kept.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether any file under folder holds text.
bool AnyFileHolds(const fs::path& folder, const std::string& text) {
    // Walks every level below folder, so a secret in any nested file is found.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && ReadAll(entry.path()).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The program without a mail server: everything that is decided before a mailbox is reached.
class CliProcessTest : public testing::Test {
protected:
    // Passes the password through HARBOLINTH_PASSWORD so that no prompt is needed. Each server is
    // given as host:port, which the config later stores as separate server and port fields.
    CliResult AddAccount(const std::string& address,
                         const std::string& password = "pw-of-the-test") {
        return home_.Run(
            {"account", "add", address, "--pop3", "127.0.0.1:1", "--smtp", "127.0.0.1:1"},
            {"HARBOLINTH_PASSWORD=" + password});
    }

    CliHome home_;
};

// One exit-status case: accounts are added first, then arguments are run, and the result must show
// status and contain errorPart in standard error.
struct StatusCase {
    const char* title;
    std::vector<std::string> accounts;  // added first
    std::vector<std::string> arguments;
    int status;
    std::string errorPart;
};

// Prints only the title when gtest reports a failing parameter.
void PrintTo(const StatusCase& row, std::ostream* os) {
    *os << row.title;
}

class CliExitStatusTest : public CliProcessTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(CliExitStatusTest, TellsWhatWentWrongAndExitsWithItsStatus) {
    const StatusCase& row = GetParam();
    // ASSERT stops the case when setting up an account already fails, so the later checks are not
    // misread.
    for (const std::string& account : row.accounts) ASSERT_EQ(AddAccount(account).status, 0);
    const CliResult result = home_.Run(row.arguments);
    EXPECT_EQ(result.status, row.status) << result.err;
    EXPECT_NE(result.err.find(row.errorPart), std::string::npos) << result.err;
    // Error cases must write only to standard error.
    EXPECT_EQ(result.out, "") << "nothing but results on standard output";
}

// Titles become test names, so each must be unique and a valid identifier. Usage errors such as a
// missing command, an unknown option or an ambiguous account expect status 2; a missing or unknown
// account expects 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliExitStatusTest,
    testing::Values(
        StatusCase{"NoArguments", {}, {}, 2, "缺少命令"},
        StatusCase{"UnknownCommand", {}, {"sync"}, 2, "未知命令"},
        StatusCase{"BadOption", {}, {"put", "--force", "x"}, 2, "未知选项"},
        StatusCase{"NoAccountYet", {}, {"ls"}, 1, "还没有账号"},
        StatusCase{"SeveralAccountsNoChoice", {"a@x.test", "b@x.test"}, {"ls"}, 2, "--account"},
        StatusCase{
            "UnknownAccount", {"a@x.test"}, {"--account", "c@x.test", "ls"}, 1, "没有此账号"},
        StatusCase{"RemoveUnknownAccount", {}, {"account", "remove", "c@x.test"}, 1, "没有此账号"}),
    [](const testing::TestParamInfo<StatusCase>& info) { return info.param.title; });

TEST_F(CliProcessTest, HelpGoesToStandardOutput) {
    const CliResult result = home_.Run({"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("harbolinth-cli account add"), std::string::npos) << result.out;
}

TEST_F(CliProcessTest, AccountIsStoredWithoutItsPasswordAndCanBeRemoved) {
    const std::string password = "Pass-word-of-this-test-7";
    const CliResult added = AddAccount("me@x.test", password);
    ASSERT_EQ(added.status, 0) << added.err;
    // With no keyring available, the program is expected to warn on standard error that the
    // password was not stored.
    EXPECT_NE(added.err.find("密码没有保存"), std::string::npos) << "no keyring here: said so";
    const std::string config = ReadAll(home_.ConfigFolder() / "Config.xml");
    EXPECT_NE(config.find(
                  "<Name>me@x.test</Name><POP3Server>127.0.0.1</POP3Server><POP3Port>1</POP3Port>"),
              std::string::npos)
        << config;
    // The password may appear in no file under the home, in standard output or in standard error.
    EXPECT_FALSE(AnyFileHolds(home_.Path(), password));
    EXPECT_EQ(added.out.find(password), std::string::npos);
    EXPECT_EQ(added.err.find(password), std::string::npos);

    const CliResult listed = home_.Run({"account", "list"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_NE(listed.out.find("me@x.test  POP3 127.0.0.1:1  SMTP 127.0.0.1:1"), std::string::npos)
        << listed.out;

    EXPECT_EQ(home_.Run({"account", "remove", "me@x.test"}).status, 0);
    EXPECT_EQ(ReadAll(home_.ConfigFolder() / "Config.xml").find("me@x.test"), std::string::npos);
}

// Run gives no terminal and HARBOLINTH_PASSWORD is unset, so no password can be had. The program
// must exit 1 without creating Config.xml.
TEST_F(CliProcessTest, WithoutTerminalOrPasswordNothingIsAdded) {
    const CliResult result = home_.Run({"account", "add", "me@x.test"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("HARBOLINTH_PASSWORD"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(home_.ConfigFolder() / "Config.xml"));
}

TEST_F(CliProcessTest, ProxySettingsAreWrittenWithoutThePassword) {
    const std::string password = "Proxy-pass-of-this-test-3";
    const CliResult set = home_.Run({"proxy", "set", "socks5", "--server", "127.0.0.1", "--port",
                                     "1081", "--user", "proxyuser"},
                                    {"HARBOLINTH_PROXY_PASSWORD=" + password});
    ASSERT_EQ(set.status, 0) << set.err;
    const std::string proxy = ReadAll(home_.ConfigFolder() / "Proxy.xml");
    // socks5 is expected to be stored as Type 3 and, further down, none as Type 0.
    EXPECT_NE(proxy.find("<Type>3</Type><Server>127.0.0.1</Server><Port>1081</Port>"),
              std::string::npos)
        << proxy;
    EXPECT_NE(proxy.find("<UserName>proxyuser</UserName>"), std::string::npos) << proxy;
    EXPECT_FALSE(AnyFileHolds(home_.Path(), password));

    ASSERT_EQ(home_.Run({"proxy", "set", "none"}).status, 0);
    EXPECT_NE(ReadAll(home_.ConfigFolder() / "Proxy.xml").find("<Type>0</Type>"),
              std::string::npos);
}

// At a terminal the password is asked for with echo off, and the terminal's echo comes back
// however the question ends.
class CliPromptTest : public CliProcessTest {
protected:
    // Only the tail of the prompt is matched, the part that follows the account.
    static constexpr const char* kPrompt = "的邮箱密码：";
};

TEST_F(CliPromptTest, PasswordTypedAtTheTerminalIsNotShown) {
    // No --smtp is given here, and the add still has to succeed.
    TerminalRun run(home_, {"account", "add", "me@x.test", "--pop3", "127.0.0.1:1"});
    ASSERT_TRUE(run.ReadUntilText(kPrompt, 30s)) << run.Output();
    EXPECT_FALSE(run.Echoes());
    run.Type("typed-secret-1\n");
    EXPECT_EQ(run.Wait(30s), 0) << run.Output();
    EXPECT_EQ(run.Output().find("typed-secret-1"), std::string::npos) << run.Output();
    EXPECT_NE(run.Output().find("已保存账号 me@x.test"), std::string::npos) << run.Output();
    // Echo must be back on after a normal finish.
    EXPECT_TRUE(run.Echoes());
    EXPECT_FALSE(AnyFileHolds(home_.Path(), "typed-secret-1"));
}

TEST_F(CliPromptTest, InterruptAtThePromptGivesTheEchoBack) {
    TerminalRun run(home_, {"account", "add", "me@x.test"});
    ASSERT_TRUE(run.ReadUntilText(kPrompt, 30s)) << run.Output();
    EXPECT_FALSE(run.Echoes());
    // Under default terminal settings \x03 raises SIGINT. The expected status of 128 + SIGINT is
    // 130 on Linux.
    run.Type("half-typed\x03");  // Ctrl+C
    EXPECT_EQ(run.Wait(30s), 128 + SIGINT);
    EXPECT_TRUE(run.Echoes());
    EXPECT_FALSE(fs::exists(home_.ConfigFolder() / "Config.xml"));
}

// The process of this machine's user whose command line holds every one of the words, or 0.
pid_t ProcessWithArguments(const std::vector<std::string>& words) {
    // Entries under /proc whose names are all digits are processes. An entry whose cmdline cannot
    // be read gives an empty string and matches nothing.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string arguments = ReadAll(entry.path() / "cmdline");
        // cmdline separates arguments with NUL and ends with one. Turning NULs into newlines and
        // prefixing one lets each word match only a whole argument: "\naccount\nadd\nx\n" holds
        // "\nadd\n" but not "\nad\n".
        std::replace(arguments.begin(), arguments.end(), '\0', '\n');
        arguments = "\n" + arguments;
        if (std::all_of(words.begin(), words.end(), [&](const std::string& word) {
                return arguments.find("\n" + word + "\n") != std::string::npos;
            })) {
            // name is all digits here, so stol cannot fail on format.
            return static_cast<pid_t>(std::stol(name));
        }
    }
    return 0;
}

// While it waits for a password the program holds secrets in memory: a crash must not leave
// them in a core file.
TEST_F(CliPromptTest, NoCoreFileIsWrittenOfTheProgram) {
    // A unique address keeps the /proc search from finding a process started by another test.
    TerminalRun run(home_, {"account", "add", "core-limit@x.test"});
    ASSERT_TRUE(run.ReadUntilText(kPrompt, 30s)) << run.Output();
    const pid_t pid = ProcessWithArguments({"account", "add", "core-limit@x.test"});
    ASSERT_NE(pid, 0);
    const std::string limits = ReadAll(fs::path("/proc") / std::to_string(pid) / "limits");
    // The limits row must show 0 for both the soft and hard limit.
    EXPECT_TRUE(std::regex_search(limits, std::regex("Max core file size +0 +0 ")))
        << limits;
    // Ends the prompt with end of input so the process exits with 1, as in the end-of-input test
    // below.
    run.Type("\x04");
    EXPECT_EQ(run.Wait(30s), 1) << run.Output();
}

TEST_F(CliPromptTest, EndOfInputAtThePromptAddsNothing) {
    TerminalRun run(home_, {"account", "add", "me@x.test"});
    ASSERT_TRUE(run.ReadUntilText(kPrompt, 30s)) << run.Output();
    // On an empty line in canonical mode, Ctrl+D makes the read return nothing, which the program
    // treats as end of input.
    run.Type("\x04");  // Ctrl+D on an empty line
    EXPECT_EQ(run.Wait(30s), 1) << run.Output();
    // Echo must come back on this path too.
    EXPECT_TRUE(run.Echoes());
    EXPECT_FALSE(fs::exists(home_.ConfigFolder() / "Config.xml"));
}

}  // namespace
}  // namespace harbolinth::test
