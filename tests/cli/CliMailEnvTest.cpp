/*
 * Runs harbolinth-cli end to end against the mail environment's real servers as the account frank.
 * Each case gets a fixture whose SetUp empties the mailbox over POP3 and puts the account password
 * into the home's environment for every run. It also creates src and dst folders. Cases drive the
 * CLI through CliHome::Run, or through TerminalRun when prompts must be answered. They turn `ls`
 * output into Listed entries with ParseListing, and wait for server delivery with
 * ListUntilComplete or ListWhenSettled before judging the mailbox. Restored files are compared
 * with ExpectSameTree. Some cases change Dovecot's store on disk directly, or put a FaultProxy
 * between the CLI and a server.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/AccountRecord.h"
#include "mail/mime/MimeDecoder.h"
#include "mail/smtp/SMTP.h"
#include "tests/cli/CliRunner.h"
#include "tests/mail/net/MailEnv.h"
#include "tests/mailstore/MailboxCleaner.h"
#include "tests/mailstore/StrangerMail.h"
#include "tests/transfer/FaultProxy.h"
#include "transfer/JobManager.h"

namespace harbolinth::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the file as raw bytes; a path that cannot be opened yields an empty string rather than an
// error.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Deterministic for a seed, so a file can be rebuilt or compared later; each 32-bit mt19937 output
// is cut to its low byte by the cast.
std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// The next search starts one past the last match, so overlapping matches count: "aa" in "aaa"
// gives 2. An empty part is found at every position, text.size() + 1 times.
size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Returns -1 when stat fails, so a missing file never matches an existing file's time; st_mtim's
// seconds share the epoch scale of Now().
int64_t ModifiedSeconds(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mtim.tv_sec : -1;
}

// Wall-clock seconds since the epoch, taken before and after uploads to bracket the times restored
// files get.
int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One line of `ls`.
struct Listed {
    // Fields are taken from a tab-separated `ls` line by ParseListing; columns 1 and 4 of the line
    // are not kept.
    std::string name;
    std::string parts;  // "found/total"
    std::string kind;   // 普通, 压缩, 加密
    // Set only when a sixth column exists and reads 不完整.
    bool incomplete = false;
    // Empty for the account's own files, which is how Find tells them from a stranger's copy of
    // the same name.
    std::string sender;  // from "来自 ADDRESS", for a file another address mailed
};

// Splits each output line at tabs and keeps columns 0, 2 and 3 as name, parts and kind. A line
// with fewer than five columns is reported as a test failure and skipped, not parsed. Example:
// "x\t?\t2/2\t普通\t?\t来自 a@b" has six columns, but column 5 is the sender, so incomplete stays
// false and sender is "a@b".
std::vector<Listed> ParseListing(const std::string& out) {
    std::vector<Listed> listed;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, '\t')) fields.push_back(cell);
        if (fields.size() < 5) {
            ADD_FAILURE() << "not a listing line: " << line;
            continue;
        }
        const std::string from = "来自 ";
        // rfind with position 0 is a prefix test; only the last column is looked at for a sender.
        const std::string sender = fields.back().rfind(from, 0) == 0 ? fields.back().substr(from.size()) : "";
        listed.push_back(
            {fields[0], fields[2], fields[3], fields.size() > 5 && fields[5] == "不完整", sender});
    }
    return listed;
}

// With the default empty sender only the account's own entry matches, never a stranger's of the
// same name. The pointer refers into listed and is valid only while that vector lives.
const Listed* Find(const std::vector<Listed>& listed, const std::string& name,
                   const std::string& sender = {}) {
    for (const Listed& entry : listed) {
        if (entry.name == name && entry.sender == sender) return &entry;
    }
    return nullptr;
}

// Files and folders compared by content, recursively.
void ExpectSameTree(const fs::path& expected, const fs::path& actual) {
    // ASSERT in a void helper returns from the helper only; the calling test goes on, with the
    // failure recorded.
    ASSERT_TRUE(fs::exists(actual)) << actual;
    // A plain file is compared whole. A folder is walked from the expected side: every entry must
    // exist in actual, and regular files must match byte for byte. Entries present only in actual
    // are not looked at.
    if (!fs::is_directory(expected)) {
        EXPECT_EQ(ReadAll(actual), ReadAll(expected)) << actual;
        return;
    }
    for (const auto& entry : fs::recursive_directory_iterator(expected)) {
        const fs::path twin = actual / fs::relative(entry.path(), expected);
        ASSERT_TRUE(fs::exists(twin)) << twin;
        // Folders need only exist on the actual side; their contents are reached by the same
        // recursive walk.
        if (entry.is_regular_file()) {
            EXPECT_EQ(ReadAll(twin), ReadAll(entry.path())) << twin;
        }
    }
}

// harbolinth-cli against the real servers with the account frank, over implicit TLS, each
// case in a home of its own and with an emptied mailbox.
class CliMailEnvTest : public MailEnvTest<> {
protected:
    // The mailbox is emptied with a POP3 account record built here, before the CLI has any account
    // configured. The index file for that goes inside the home, so each case starts from an empty
    // mailbox and a fresh index.
    void SetUp() override {
        MailEnvTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const char* address = std::getenv("HARBOLINTH_TEST_FRANK_ADDRESS");
        const char* password = std::getenv("HARBOLINTH_TEST_FRANK_PASSWORD");
        ASSERT_TRUE(address && password) << "the mail environment has no account frank";
        address_ = address;
        password_ = password;
        AccountRecord account;
        account.userName = address_;
        account.password = password_;
        account.pop3Server = env_.host;
        account.pop3Port = env_.pop3sPort;
        // Implicit TLS, matching pop3sPort; the CLI accounts added later use --ssl with the same
        // port.
        account.ssl = 1;
        EmptyMailbox(account, (home_.Path() / "empty-index.xml").string());
        // Every later Run carries the account password, so no case depends on a keyring or a
        // terminal for it; a Run may still override it for one call.
        home_.SetEnvironment("HARBOLINTH_PASSWORD=" + password_);
        fs::create_directories(Source());
        fs::create_directories(Destination());
    }

    fs::path Source() const { return home_.Path() / "src"; }
    fs::path Destination() const { return home_.Path() / "dst"; }
    // Jobs and Temp under the account folder are what cases expect to find empty after a finished
    // transfer.
    fs::path Jobs() const { return home_.AccountFolder(address_) / "Jobs"; }
    fs::path Temp() const { return home_.AccountFolder(address_) / "Temp"; }

    // The `account add` command line for frank over implicit TLS on both servers. AddAccount
    // appends options to it, and calling AddAccount again re-adds the same address with new
    // options, as the --trust steps do.
    std::vector<std::string> AddArguments() const {
        return {"account",
                "add",
                address_,
                "--pop3",
                env_.host + ":" + std::to_string(env_.pop3sPort),
                "--smtp",
                env_.host + ":" + std::to_string(env_.smtpsPort),
                "--ssl"};
    }

    void AddAccount(std::vector<std::string> options = {}) {
        std::vector<std::string> arguments = AddArguments();
        arguments.insert(arguments.end(), options.begin(), options.end());
        const CliResult added = home_.Run(arguments);
        ASSERT_EQ(added.status, 0) << added.err;
    }

    // Creates missing parent folders and returns the bytes written, so a case can later compare a
    // download against them.
    std::string MakeFile(const fs::path& path, size_t size, unsigned seed) {
        fs::create_directories(path.parent_path());
        const std::string bytes = RandomBytes(size, seed);
        // The temporary ofstream is closed at the end of the statement, so the file is complete
        // before the CLI reads it.
        std::ofstream(path, std::ios::binary) << bytes;
        return bytes;
    }

    // The listing once the mails sent so far are delivered (the server hands a mail to the
    // mailbox a moment after it took it) and nothing more is on its way.
    std::vector<Listed> ListUntilComplete(size_t files) {
        // Polls `ls` up to 300 times, 200 ms apart (about 60 s), until no entry is incomplete and
        // at least `files` entries show. A timeout still falls through and returns the last
        // listing, leaving the caller's size check to fail.
        for (int attempt = 0; attempt < 300; ++attempt) {
            const std::vector<Listed> listed = ListOnce();
            const bool whole = std::none_of(listed.begin(), listed.end(),
                                            [](const Listed& entry) { return entry.incomplete; });
            if (whole && listed.size() >= files) break;
            std::this_thread::sleep_for(200ms);
        }
        // Even a whole-looking listing is followed by a wait for the mail queue to drain, so no
        // late mail changes the final listing.
        EXPECT_TRUE(WaitForMailQueueToDrain(address_));
        return ListOnce();
    }
    std::vector<Listed> ListOnce() {
        const CliResult result = home_.Run({"ls"});
        EXPECT_EQ(result.status, 0) << result.err;
        return ParseListing(result.out);
    }

    // The listing once it has stopped changing (mails of a cut-off upload still arriving).
    std::string ListWhenSettled() {
        // Samples `ls` every 500 ms and stops once four samples in a row match the one before (two
        // seconds unchanged) or after 120 tries (60 s). An output that is empty from the start
        // counts as unchanged from the first sample.
        std::string previous;
        int unchanged = 0;
        for (int attempt = 0; attempt < 120 && unchanged < 4; ++attempt) {
            std::this_thread::sleep_for(500ms);
            const std::string now = home_.Run({"ls"}).out;
            unchanged = now == previous ? unchanged + 1 : 0;
            previous = now;
        }
        return previous;
    }

    CliHome home_;
    std::string address_;
    std::string password_;
};

TEST_F(CliMailEnvTest, FolderAndThreeFilesGoThereAndBack) {
    // Blocks of 1 MB make the 1,500,000-byte file span two mails, which the "2/2" check relies on.
    AddAccount({"--block-mb", "1"});
    MakeFile(Source() / "folder" / "a.txt", 1500, 1);
    // A nested folder with a non-ASCII name goes inside folder's archive.
    MakeFile(Source() / "folder" / "内层" / "b.bin", 300000, 2);
    MakeFile(Source() / "two blocks.bin", 1500000, 3);
    MakeFile(Source() / "报告.txt", 2000, 4);
    MakeFile(Source() / "secret.bin", 5000, 5);
    // Times inside a folder travel in its archive.
    const fs::file_time_type old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    fs::last_write_time(Source() / "folder" / "a.txt", old);

    // before and after bracket every upload; files stored outside an archive must come back with a
    // time inside that window, give or take a second.
    const int64_t before = Now();
    const CliResult put =
        home_.Run({"put", (Source() / "folder").string(), (Source() / "two blocks.bin").string(),
                   (Source() / "报告.txt").string()});
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_NE(put.out.find("完成：上传 folder"), std::string::npos) << put.out;
    EXPECT_NE(put.out.find("完成：上传 报告.txt"), std::string::npos) << put.out;
    // The archive password goes only to this run, so the listing must mark secret.bin as encrypted
    // and a get without the password must fail.
    const CliResult encrypted = home_.Run({"put", "--encrypt", (Source() / "secret.bin").string()},
                                          {"HARBOLINTH_ARCHIVE_PASSWORD=archive pass 1"});
    ASSERT_EQ(encrypted.status, 0) << encrypted.err;
    const int64_t after = Now();
    // Both folders must be empty after the uploads: no part is left in Temp, no job file in Jobs.
    EXPECT_TRUE(fs::is_empty(Temp())) << "no part stays behind";
    EXPECT_TRUE(fs::is_empty(Jobs())) << "finished families leave no job files";

    // Four stored names: the folder counts as one entry, and nothing inside it appears separately.
    const std::vector<Listed> listed = ListUntilComplete(4);
    ASSERT_EQ(listed.size(), 4u);
    ASSERT_TRUE(Find(listed, "folder") && Find(listed, "two blocks.bin") &&
                Find(listed, "报告.txt") && Find(listed, "secret.bin"));
    EXPECT_EQ(Find(listed, "folder")->kind, "压缩");
    EXPECT_EQ(Find(listed, "secret.bin")->kind, "加密");
    EXPECT_EQ(Find(listed, "two blocks.bin")->parts, "2/2") << "1.5 MB in blocks of 1 MB";

    // Without its password the encrypted file does not come back, and that is a failure.
    const CliResult refused = home_.Run({"get", "secret.bin", "--dest", Destination().string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("失败：下载 secret.bin"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(Destination() / "secret.bin"));

    // All four come back in one run with the archive password; the comparisons below cover
    // content, the folder's inner times and the stored times of the loose files.
    const CliResult got = home_.Run({"get", "folder", "two blocks.bin", "报告.txt", "secret.bin",
                                     "--dest", Destination().string()},
                                    {"HARBOLINTH_ARCHIVE_PASSWORD=archive pass 1"});
    ASSERT_EQ(got.status, 0) << got.err;
    for (const char* name : {"folder", "two blocks.bin", "报告.txt", "secret.bin"}) {
        ExpectSameTree(Source() / name, Destination() / name);
    }
    EXPECT_EQ(ModifiedSeconds(Destination() / "folder" / "a.txt"),
              ModifiedSeconds(Source() / "folder" / "a.txt"));
    // A file gets the time it was stored at: the mails carry no other.
    for (const char* name : {"two blocks.bin", "报告.txt", "secret.bin"}) {
        EXPECT_GE(ModifiedSeconds(Destination() / name), before - 1) << name;
        EXPECT_LE(ModifiedSeconds(Destination() / name), after + 1) << name;
    }

    // After removal the listing is empty, showing that every mail of every file, including both
    // blocks, was deleted.
    const CliResult removed =
        home_.Run({"rm", "folder", "two blocks.bin", "报告.txt", "secret.bin"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    const CliResult empty = home_.Run({"ls"});
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, "");
}

TEST_F(CliMailEnvTest, EachPathThatCannotGoIsNamedAndTheOthersGo) {
    AddAccount();
    // One good file among four bad paths: a zero-byte file, a missing one and one whose path is
    // too long.
    MakeFile(Source() / "ok.txt", 100, 1);
    MakeFile(Source() / "empty.txt", 0, 2);
    // Longer than a job file holds: refused, never cut short.
    const fs::path deep = Source() / std::string(200, 'd') / (std::string(100, 'f') + ".txt");
    fs::create_directories(deep.parent_path());
    MakeFile(deep, 10, 3);
    const CliResult first =
        home_.Run({"put", (Source() / "ok.txt").string(), (Source() / "empty.txt").string(),
                   (Source() / "missing.txt").string(), deep.string()});
    // Status 1 because some paths failed, yet ok.txt is still uploaded: one bad path does not stop
    // the others.
    EXPECT_EQ(first.status, 1);
    EXPECT_NE(first.err.find(JobManager::kPathTooLongText), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("不支持上传0字节文件!"), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("missing.txt：文件不存在"), std::string::npos) << first.err;
    EXPECT_NE(first.out.find("完成：上传 ok.txt"), std::string::npos) << first.out;
    // Only ok.txt reaches the mailbox.
    ASSERT_EQ(ListUntilComplete(1).size(), 1u);

    // A name already in the mailbox is refused, not stored a second time.
    const CliResult again = home_.Run({"put", (Source() / "ok.txt").string()});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("邮箱中已存在此文件名！"), std::string::npos) << again.err;

    // One existing and one missing name: status 1, yet the existing one is removed, as the empty
    // listing shows.
    const CliResult missing = home_.Run({"rm", "ok.txt", "nothing.txt"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("nothing.txt：邮箱中没有此文件"), std::string::npos) << missing.err;
    EXPECT_EQ(home_.Run({"ls"}).out, "") << "the name that was there went";
}

// An encrypted upload's password follows the password dialog's rule, with its words: 6 to 255
// characters, the length judged before the two entries are compared.
TEST_F(CliMailEnvTest, EncryptionPasswordsOutsideTheRuleAreRefused) {
    AddAccount();
    MakeFile(Source() / "secret.bin", 100, 1);
    const std::string path = (Source() / "secret.bin").string();
    // Boundary cases given through the environment: 5 characters is one too few, 256 one too many.
    const std::pair<std::string, const char*> fromEnvironment[] = {
        {"12345", "密码不能小于6个字符,请重试！"},
        {std::string(256, 'p'), "密码不能大于于256个字符,请重试！"},
    };
    for (const auto& [password, text] : fromEnvironment) {
        const CliResult result = home_.Run({"put", "--encrypt", path},
                                           {"HARBOLINTH_ARCHIVE_PASSWORD=" + password});
        EXPECT_EQ(result.status, 1) << password.size();
        EXPECT_NE(result.err.find(text), std::string::npos) << result.err;
    }
    // The first pair differs and is too short, yet the length text is expected, proving length is
    // judged before comparing; the second pair is long enough, so the mismatch text is expected.
    const std::tuple<const char*, const char*, const char*> fromTerminal[] = {
        {"12345\n", "54321\n", "密码不能小于6个字符,请重试！"},
        {"123456\n", "123457\n", "两次密码输入不一致,请重试！"},
    };
    for (const auto& [first, second, text] : fromTerminal) {
        // Each answer is typed only after its prompt has appeared in the terminal output.
        TerminalRun run(home_, {"put", "--encrypt", path});
        ASSERT_TRUE(run.ReadUntilText("请输入加密密码", 60s)) << run.Output();
        run.Type(first);
        ASSERT_TRUE(run.ReadUntilText("请再输入一次", 60s)) << run.Output();
        run.Type(second);
        EXPECT_EQ(run.Wait(60s), 1) << run.Output();
        EXPECT_NE(run.Output().find(text), std::string::npos) << run.Output();
    }
    // None of the refused attempts put anything in the mailbox.
    EXPECT_EQ(home_.Run({"ls"}).out, "") << "nothing was sent";

    // 255 characters, the longest the rule takes, go.
    const CliResult longest = home_.Run({"put", "--encrypt", path},
                                        {"HARBOLINTH_ARCHIVE_PASSWORD=" + std::string(255, 'p')});
    // 255 characters, the upper bound, must be accepted and uploaded.
    EXPECT_EQ(longest.status, 0) << longest.err;
}

TEST_F(CliMailEnvTest, WrongPasswordIsTold) {
    AddAccount();
    // The per-run environment overrides the password the fixture put on the home.
    const CliResult result = home_.Run({"ls"}, {"HARBOLINTH_PASSWORD=not the password"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("用户名或者密码错误，请重试！"), std::string::npos) << result.err;
}

// The mail layer's diagnostic lines ("Already disconnected from SMTP server...") are the log
// file's, not the user's: they reach neither output stream unless -v asks for them on
// standard error; the log file is the user's alone.
TEST_F(CliMailEnvTest, DiagnosticsGoToTheLogFileAndWithVerboseToStandardError) {
    AddAccount();
    // A line the mail layer writes while disconnecting from SMTP; a plain `ls` is expected to
    // produce it.
    const std::string diagnostic = "Already disconnected from SMTP server";
    const CliResult quiet = home_.Run({"ls"});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out.find(diagnostic), std::string::npos) << quiet.out;
    EXPECT_EQ(quiet.err.find(diagnostic), std::string::npos) << quiet.err;
    const std::string logged = ReadAll(home_.LogFile());
    EXPECT_NE(logged.find(diagnostic), std::string::npos) << logged;
    // Masking with perms::all keeps only permission bits, which must be exactly owner read and
    // write (0600).
    EXPECT_EQ(fs::status(home_.LogFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    const CliResult verbose = home_.Run({"-v", "ls"});
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_NE(verbose.err.find(diagnostic), std::string::npos) << verbose.err;
    EXPECT_EQ(verbose.out.find(diagnostic), std::string::npos) << verbose.out;
    // The log grew during the verbose run, so -v copies diagnostics to standard error without
    // taking them out of the log.
    EXPECT_GT(ReadAll(home_.LogFile()).size(), logged.size()) << "the log file has them as well";
}

// A server that refuses a message for good (5xx: here a recipient it does not know; a spent
// daily quota or a message too large look the same) refuses it again on every try: the
// transfer stops after the first, and the user reads the server's own words.
TEST_F(CliMailEnvTest, PermanentRefusalStopsAtOnceWithTheServersWords) {
    AddAccount();
    MakeFile(Source() / "to-nobody.txt", 500, 1);
    // Same domain as frank with the local part nobody, an address the server does not know, so
    // RCPT gets a permanent refusal.
    const std::string nobody = "nobody" + address_.substr(address_.find('@'));
    const CliResult sent = home_.Run({"put", "--to", nobody, (Source() / "to-nobody.txt").string()});
    EXPECT_EQ(sent.status, 1);
    EXPECT_NE(sent.err.find("失败：发送 to-nobody.txt"), std::string::npos) << sent.err;
    // The server's 550 reply code and the refused address must both reach the user on standard
    // error.
    EXPECT_NE(sent.err.find("550"), std::string::npos) << sent.err;
    EXPECT_NE(sent.err.find(nobody), std::string::npos) << "the server's words: " << sent.err;
    const std::string logged = ReadAll(home_.LogFile());
    size_t refusals = 0;
    // Counts RCPT refusal lines in the log; the search resumes one past each match. Exactly one
    // means the message was offered once and not retried.
    for (size_t at = 0; (at = logged.find("An unexpected RCPT response", at)) != std::string::npos; ++at) ++refusals;
    EXPECT_EQ(refusals, 1u) << "offered once: " << logged;
}

// A server whose certificate does not verify is named by its fingerprint; trusting that
// fingerprint lets the account in, a wrong one does not.
// A server that offers no TLS is not given the password unless the account says so; the
// refusal names the server and the two ways on.
TEST_F(CliMailEnvTest, ServerWithoutTlsGetsNoLoginUntilPlainIsChosen) {
    // Address and port of a POP3 server without STLS, supplied by the mail environment.
    const char* ip = std::getenv("HARBOLINTH_TEST_PLAIN_POP3_IP");
    const char* port = std::getenv("HARBOLINTH_TEST_PLAIN_POP3_PORT");
    ASSERT_TRUE(ip && port) << "the mail environment has no server without STLS";
    const std::string pop3 = std::string(ip) + ":" + port;
    // Neither --ssl nor --plain: the account expects STLS, which this server does not offer, so
    // the first `ls` must not log in.
    const std::vector<std::string> add = {"account", "add", address_, "--pop3", pop3, "--smtp",
                                          env_.host + ":" + std::to_string(env_.smtpsPort)};
    ASSERT_EQ(home_.Run(add).status, 0);
    const CliResult refused = home_.Run({"ls"});
    EXPECT_EQ(refused.status, 1);
    // The refusal names the server as given and the missing STLS, and suggests both --ssl and
    // --plain.
    EXPECT_NE(refused.err.find("收信服务器 " + pop3 + "：服务器不提供加密连接（STLS）"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find(" --ssl"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(" --plain"), std::string::npos) << refused.err;

    // Re-adding the same address with --plain replaces its settings; the confirmation mentions
    // plain-text login and `ls` then succeeds.
    std::vector<std::string> plain = add;
    plain.push_back("--plain");
    const CliResult added = home_.Run(plain);
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_NE(added.out.find("允许明文登录"), std::string::npos) << added.out;
    const CliResult listed = home_.Run({"ls"});
    EXPECT_EQ(listed.status, 0) << listed.err;
}

// An upload to a server without STARTTLS stops at once (no retries) and says where and why.
TEST_F(CliMailEnvTest, UploadToAServerWithoutStartTlsIsRefused) {
    const char* port = std::getenv("HARBOLINTH_TEST_PLAIN_SMTP_PORT");
    ASSERT_NE(port, nullptr) << "the mail environment has no server without STARTTLS";
    const std::string smtp = env_.host + ":" + port;
    // POP3 here uses the plain port without --ssl, and SMTP points at the server without STARTTLS,
    // so only the upload's connection is under test.
    ASSERT_EQ(home_.Run({"account", "add", address_, "--pop3",
                         env_.host + ":" + std::to_string(env_.pop3Port), "--smtp", smtp})
                  .status,
              0);
    MakeFile(Source() / "a.txt", 100, 7);
    const CliResult put = home_.Run({"put", (Source() / "a.txt").string()});
    // Status 1 on the first attempt; the message names the sending server and the missing
    // STARTTLS.
    EXPECT_EQ(put.status, 1);
    EXPECT_NE(put.err.find("发信服务器 " + smtp + "：服务器不提供加密连接（STARTTLS）"),
              std::string::npos)
        << put.err;
}

// One way for the POP3 connection to fail, with the cause text the CLI must print after the
// server's address.
struct UnreachableCase {
    const char* name;
    const char* pop3;   // the account's POP3 server
    const char* cause;  // what the user is told beside "网络有问题"
};

// gtest prints parameters with this, so a failing instance shows its name and not the struct's
// bytes.
void PrintTo(const UnreachableCase& c, std::ostream* os) { *os << c.name; }

class CliUnreachableTest : public CliMailEnvTest,
                           public testing::WithParamInterface<UnreachableCase> {};

TEST_P(CliUnreachableTest, FailedConnectionNamesTheServerAndTheCause) {
    const UnreachableCase& c = GetParam();
    // Only a POP3 server is given; `ls` never needs SMTP.
    ASSERT_EQ(home_.Run({"account", "add", address_, "--pop3", c.pop3, "--ssl"}).status, 0);
    const CliResult listed = home_.Run({"ls"});
    EXPECT_EQ(listed.status, 1);
    EXPECT_NE(listed.err.find("网络有问题，请查看设置是否正确！"), std::string::npos) << listed.err;
    EXPECT_NE(listed.err.find(std::string("收信服务器 ") + c.pop3 + "：" + c.cause),
              std::string::npos)
        << listed.err;
}

// Port 1 on the local host is expected to have nothing listening, so the connection is refused.
// The .invalid top-level domain never resolves, so the host cannot be found. Each instance is
// named after its name field.
INSTANTIATE_TEST_SUITE_P(
    Servers, CliUnreachableTest,
    testing::Values(UnreachableCase{"NothingListens", "127.0.0.1:1", "连接被拒绝"},
                    UnreachableCase{"UnknownHost", "no-such-host.invalid:995", "找不到服务器"}),
    [](const testing::TestParamInfo<UnreachableCase>& info) { return info.param.name; });

TEST_F(CliMailEnvTest, UntrustedCertificateCanBeTrustedByItsFingerprint) {
    AddAccount();
    // An empty certificate file and an empty folder; SSL_CERT_FILE and SSL_CERT_DIR point
    // OpenSSL's default verify locations at them, so the server's certificate cannot be verified.
    std::ofstream(home_.Path() / "no-authorities.pem").flush();
    fs::create_directories(home_.Path() / "no-authorities");
    home_.SetEnvironment("SSL_CERT_FILE=" + (home_.Path() / "no-authorities.pem").string());
    home_.SetEnvironment("SSL_CERT_DIR=" + (home_.Path() / "no-authorities").string());

    const CliResult refused = home_.Run({"ls"});
    ASSERT_EQ(refused.status, 1);
    std::smatch match;
    // The fingerprint is captured as 64 lowercase hex digits, the length of a SHA-256 digest, and
    // the same text must suggest the matching --trust option.
    ASSERT_TRUE(std::regex_search(refused.err, match, std::regex("SHA-256 指纹：([0-9a-f]{64})")))
        << refused.err;
    const std::string fingerprint = match[1];
    EXPECT_NE(refused.err.find("--trust " + fingerprint), std::string::npos)
        << "says how to trust it";

    AddAccount({"--trust", std::string(64, '0')});
    EXPECT_EQ(home_.Run({"ls"}).status, 1) << "another fingerprint is no trust";

    // Re-adding with the captured fingerprint stores it in Config.xml. Both the SMTP upload and
    // the POP3 listing must then pass despite the empty authority store.
    AddAccount({"--trust", fingerprint});
    EXPECT_NE(
        ReadAll(home_.ConfigFolder() / "Config.xml").find("<TrustedFingerprint>" + fingerprint),
        std::string::npos);
    MakeFile(Source() / "note.txt", 300, 1);
    const CliResult put = home_.Run({"put", (Source() / "note.txt").string()});
    EXPECT_EQ(put.status, 0) << "sending trusts it as well: " << put.err;
    const CliResult listed = home_.Run({"ls"});
    EXPECT_EQ(listed.status, 0) << listed.err;
}

TEST_F(CliMailEnvTest, MailGoesThroughTheProxySet) {
    AddAccount();
    // A SOCKS5 proxy with user and password authentication; the password is given only to this
    // run.
    const CliResult set = home_.Run({"proxy", "set", "socks5", "--server", env_.proxyHost, "--port",
                                     std::to_string(env_.socksAuthPort), "--user", env_.proxyUser},
                                    {"HARBOLINTH_PROXY_PASSWORD=" + env_.proxyPassword});
    ASSERT_EQ(set.status, 0) << set.err;
    // From here on every run carries the right proxy password, so upload and listing both go
    // through the proxy.
    home_.SetEnvironment("HARBOLINTH_PROXY_PASSWORD=" + env_.proxyPassword);
    MakeFile(Source() / "proxied.bin", 70000, 1);
    const CliResult put = home_.Run({"put", (Source() / "proxied.bin").string()});
    ASSERT_EQ(put.status, 0) << put.err;
    ASSERT_EQ(ListUntilComplete(1).size(), 1u);

    // Only the proxy password is wrong here; the failure shows that `ls` goes through the proxy.
    const CliResult refused = home_.Run({"ls"}, {"HARBOLINTH_PROXY_PASSWORD=wrong"});
    EXPECT_EQ(refused.status, 1) << "the proxy is in the way: " << refused.out;
}

// SIGKILL in the middle of an upload: the next run clears what the killed one left, the
// mailbox and the disk keep everything else, and the same upload then completes.
TEST_F(CliMailEnvTest, UploadKilledHalfwayCompletesWhenRunAgain) {
    AddAccount({"--block-mb", "1"});
    // kept.txt is stored completely before the killed upload, so it can show that the cleanup
    // leaves other files alone.
    const std::string kept = MakeFile(Source() / "kept.txt", 4000, 1);
    ASSERT_EQ(home_.Run({"put", (Source() / "kept.txt").string()}).status, 0);
    // 24 << 20 is 25,165,824 bytes, about 24 parts at 1 MB blocks, so the upload runs long enough
    // to be killed while sending.
    const std::string big = MakeFile(Source() / "big.bin", 24u << 20, 2);
    // Random data is stored as it is and mailed while it is packed; the highest level makes
    // 7-Zip take its time, so there is packing to watch.
    std::ofstream(home_.ConfigFolder() / "Settings.xml")
        << "<root><CompressionLevel>9</CompressionLevel></root>";

    {
        // A terminal run, so progress lines with percentages reach the output.
        TerminalRun run(home_, {"put", (Source() / "big.bin").string()});
        // The line names the step it counts: the parts being sent, after the packing.
        const std::regex halfway("big\\.bin  发送 ([1-9][0-9]?)%");
        ASSERT_TRUE(run.ReadUntil(
            [&](const std::string& out) { return std::regex_search(out, halfway); }, 120s))
            << run.Output();
        run.Kill();
        // The packing step must also have shown progress before sending began.
        EXPECT_NE(run.Output().find("big.bin  压缩 "), std::string::npos)
            << "the line moved while 7-Zip packed: " << run.Output();
    }
    // The killed run leaves its job family behind; the next run must find and clear it.
    EXPECT_FALSE(fs::is_empty(Jobs())) << "the killed run left its family";
    // Mails already handed to the server keep arriving after the kill; waiting for the listing to
    // settle keeps them from changing it during the retry.
    const std::string settled = ListWhenSettled();
    EXPECT_NE(settled.find("big.bin"), std::string::npos) << "some parts were sent: " << settled;

    // The retry first deletes the parts of the unfinished upload, saying so, then uploads again;
    // afterwards Jobs and Temp are empty and the source is untouched.
    const CliResult again = home_.Run({"put", (Source() / "big.bin").string()});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("删除未完成的旧上传：big.bin"), std::string::npos) << again.err;
    EXPECT_TRUE(fs::is_empty(Jobs()));
    EXPECT_TRUE(fs::is_empty(Temp()));
    EXPECT_EQ(ReadAll(Source() / "big.bin"), big);

    // Exactly two entries: no leftover part of the killed upload shows as a second big.bin.
    const std::vector<Listed> listed = ListUntilComplete(2);
    ASSERT_EQ(listed.size(), 2u) << "one whole file of each name";
    ASSERT_TRUE(Find(listed, "big.bin"));
    const std::string parts = Find(listed, "big.bin")->parts;
    // "found/total" must have both halves equal, e.g. "24/24".
    EXPECT_EQ(parts.substr(0, parts.find('/')), parts.substr(parts.find('/') + 1)) << parts;
    const CliResult got =
        home_.Run({"get", "kept.txt", "big.bin", "--dest", Destination().string()});
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(ReadAll(Destination() / "kept.txt"), kept);
    EXPECT_EQ(ReadAll(Destination() / "big.bin"), big);
}

// A mailbox full of everyday mail behind a slow server without PIPELINING: the listing
// shows how far it got, and killed on its way, the next run does not fetch again what
// the killed one had (it saves at least every five seconds).
TEST_F(CliMailEnvTest, ListingKilledOnItsWayGoesOnWhereItStopped) {
    // Address and port of the POP3 server without TLS or STLS, reached through the proxy below.
    const char* ip = std::getenv("HARBOLINTH_TEST_PLAIN_POP3_IP");
    const char* port = std::getenv("HARBOLINTH_TEST_PLAIN_POP3_PORT");
    ASSERT_TRUE(ip && port) << "the mail environment has no plain POP3 server";
    // 300 everyday mails with a 20 ms delay per reply make the listing slow enough to be killed
    // partway.
    constexpr int kMails = 300;
    constexpr uint32_t kDelayMs = 20;
    const fs::path mails = home_.Path() / "mails";
    fs::create_directories(mails);
    for (int i = 0; i < kMails; ++i) {
        // Ordinary RFC 5322 mails of about 2 KB each, with CRLF line ends and unique Message-IDs;
        // none has a Subject in the storage layout.
        std::ofstream(mails / std::to_string(i), std::ios::binary)
            << "From: someone@example.test\r\nTo: " << address_ << "\r\nSubject: everyday " << i
            << "\r\nDate: Fri, 05 Jan 2024 10:00:00 +0800\r\nMessage-ID: <everyday." << i
            << "@example.test>\r\n\r\n"
            << std::string(2000, 'e') << "\r\n";
    }
    // The script and the paths are wrapped in single quotes for the shell, and the script gets the
    // local part of the address.
    const std::string deliver = std::string("'") + HARBOLINTH_MAILENV_SCRIPT + "' deliver '" +
                                address_.substr(0, address_.find('@')) + "' '" + mails.string() +
                                "' >/dev/null";
    ASSERT_EQ(std::system(deliver.c_str()), 0) << deliver;

    // CAPA goes in the clear on this server, where the proxy strikes PIPELINING.
    FaultProxy proxy(static_cast<uint16_t>(std::atoi(port)), ip);
    // Every reply is delayed by kDelayMs. Hiding PIPELINING from CAPA makes each command wait a
    // full round trip, so fetching the index takes about 20 ms per mail.
    proxy.SetReplyDelay(kDelayMs);
    proxy.HideCapability("PIPELINING");
    // The account points at the proxy's local port with --plain, since this server offers no TLS.
    ASSERT_EQ(home_.Run({"account", "add", address_, "--pop3",
                         "127.0.0.1:" + std::to_string(proxy.Port()), "--smtp",
                         env_.host + ":" + std::to_string(env_.smtpsPort), "--plain"})
                  .status,
              0);
    const std::regex progress("正在读取邮件索引 ([0-9]+)/([0-9]+)");
    // The value of a capture group from the last progress match in the output, or -1 when there is
    // none yet.
    const auto last = [&](const std::string& out, int group) {
        int value = -1;
        for (std::sregex_iterator at(out.begin(), out.end(), progress), end; at != end; ++at) {
            value = std::stoi((*at)[group].str());
        }
        return value;
    };
    {
        TerminalRun run(home_, {"ls"});
        // A round trip a mail: this far is past the first save.
        const int past = 5000 / static_cast<int>(kDelayMs) + 20;
        ASSERT_TRUE(run.ReadUntil([&](const std::string& out) { return last(out, 1) >= past; }, 60s))
            << run.Output();
        // The second number is the total to read, which covers all delivered mails.
        EXPECT_GE(last(run.Output(), 2), kMails);
        run.Kill();
    }
    {
        // The second run must complete and count again from 0, but over fewer than 300 mails:
        // those read before the kill were saved and are not fetched again.
        TerminalRun run(home_, {"ls"});
        EXPECT_EQ(run.Wait(60s), 0) << run.Output();
        const std::smatch first = [&] {
            std::smatch match;
            std::regex_search(run.Output(), match, progress);
            return match;
        }();
        ASSERT_FALSE(first.empty()) << run.Output();
        EXPECT_EQ(first[1].str(), "0");
        EXPECT_LT(std::stoi(first[2].str()), kMails) << "what the killed run had is kept";
    }
    // A third run needs no progress to check; mail without the storage layout in its Subject never
    // shows as a stored file.
    const CliResult again = home_.Run({"ls"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(again.out.empty()) << "everyday mail holds no stored file: " << again.out;
}

// Anyone can mail the account a Subject in the storage layout. A stranger's copy of a name
// neither blocks the upload of that name nor is what `get` restores; `ls` shows it with its
// sender, and names from mail cannot steer the terminal.
TEST_F(CliMailEnvTest, AStrangersFilesAreListedWithTheirSenderAndBlockNothing) {
    AddAccount();
    // Mails from another address with Subjects in the storage layout "name/parts/index/…": one
    // copies an ordinary name, the other carries a right-to-left override and the C1 control
    // U+0085.
    MailFromStranger(env_, address_, "notes.txt/1/0/0", "not yours",
                     (home_.Path() / "stranger-notes").string());
    MailFromStranger(env_, address_, "evil\u202etxt.exe\u0085/1/0/0", "x",
                     (home_.Path() / "stranger-evil").string());
    // Both stranger entries show in the listing before the account's own upload.
    ASSERT_EQ(ListUntilComplete(2).size(), 2u);

    const std::string mine = MakeFile(Source() / "notes.txt", 100, 7);
    const CliResult put = home_.Run({"put", (Source() / "notes.txt").string()});
    ASSERT_EQ(put.status, 0) << put.err;

    const CliResult ls = home_.Run({"ls"});
    ASSERT_EQ(ls.status, 0) << ls.err;
    // Three entries: the account's notes.txt with an empty sender, and the stranger's two, each
    // with the stranger's address.
    const std::vector<Listed> listed = ListUntilComplete(3);
    ASSERT_EQ(listed.size(), 3u) << ls.out;
    EXPECT_TRUE(Find(listed, "notes.txt")) << ls.out;
    EXPECT_TRUE(Find(listed, "notes.txt", StrangerAddress())) << ls.out;
    EXPECT_TRUE(Find(listed, "evil\\u202etxt.exe\\x85", StrangerAddress())) << ls.out;
    EXPECT_EQ(ls.out.find("\u202e"), std::string::npos) << "no override reaches the terminal";

    // get picks the account's own copy of the name, and the downloaded bytes are the uploaded
    // ones.
    const CliResult got = home_.Run({"get", "notes.txt", "--dest", Destination().string()});
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(ReadAll(Destination() / "notes.txt"), mine);
}

// A download never replaces what is at its destination unless the user chose so: without a
// choice and without a terminal it is refused, naming the file.
TEST_F(CliMailEnvTest, TakenNamesAreReplacedOrSkippedOnlyWhenAsked) {
    AddAccount();
    const std::string stored = MakeFile(Source() / "notes.txt", 3000, 1);
    MakeFile(Source() / "album" / "a.txt", 100, 2);
    const std::string inner = MakeFile(Source() / "album" / "b.txt", 100, 3);
    ASSERT_EQ(home_.Run({"put", (Source() / "notes.txt").string(), (Source() / "album").string()})
                  .status,
              0);
    ASSERT_EQ(ListUntilComplete(2).size(), 2u);
    // Existing files at both destinations; album's a.txt is taken, b.txt is not.
    std::ofstream(Destination() / "notes.txt") << "mine";
    fs::create_directories(Destination() / "album");
    std::ofstream(Destination() / "album" / "a.txt") << "mine too";
    const std::string dest = Destination().string();

    // Run has no terminal and neither --overwrite nor --skip-existing is given, so both downloads
    // are refused with status 1 and the options are named.
    const CliResult refused = home_.Run({"get", "notes.txt", "album", "--dest", dest});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("目标已存在：" + (Destination() / "notes.txt").string()),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("--overwrite"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("目标文件夹中已有同名的文件：" + (Destination() / "album").string()),
              std::string::npos)
        << refused.err;
    // album fails as a whole because one file inside it is taken; not even the free b.txt is
    // written.
    EXPECT_NE(refused.err.find("失败：下载 album"), std::string::npos) << "a file inside is taken";
    EXPECT_EQ(ReadAll(Destination() / "notes.txt"), "mine");
    EXPECT_EQ(ReadAll(Destination() / "album" / "a.txt"), "mine too");
    EXPECT_FALSE(fs::exists(Destination() / "album" / "b.txt")) << "nothing of it moved in";

    // --skip-existing leaves both taken names untouched with status 0; the skipped line is
    // printed, and no completion line appears.
    const CliResult skipped = home_.Run({"get", "notes.txt", "album", "--dest", dest, "--skip-existing"});
    EXPECT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_NE(skipped.out.find("已跳过：下载 notes.txt"), std::string::npos) << skipped.out;
    EXPECT_EQ(skipped.out.find("完成"), std::string::npos) << skipped.out;
    EXPECT_EQ(ReadAll(Destination() / "notes.txt"), "mine");
    EXPECT_EQ(ReadAll(Destination() / "album" / "a.txt"), "mine too");

    // --overwrite replaces notes.txt and every file in album, including the taken a.txt.
    const CliResult replaced = home_.Run({"get", "notes.txt", "album", "--dest", dest, "--overwrite"});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(ReadAll(Destination() / "notes.txt"), stored);
    ExpectSameTree(Source() / "album", Destination() / "album");
    EXPECT_TRUE(fs::is_empty(Temp())) << "no fetched part stays behind";
}

// On a terminal the user is asked, with the choices of the overwrite dialog.
TEST_F(CliMailEnvTest, OnATerminalTheUserChoosesForEachTakenName) {
    // Three stored files, all taken at the destination, so the prompt can come up for each of
    // them.
    AddAccount();
    MakeFile(Source() / "one.txt", 500, 1);
    const std::string second = MakeFile(Source() / "two.txt", 600, 2);
    MakeFile(Source() / "three.txt", 700, 3);
    ASSERT_EQ(home_.Run({"put", (Source() / "one.txt").string(), (Source() / "two.txt").string(),
                         (Source() / "three.txt").string()})
                  .status,
              0);
    ASSERT_EQ(ListUntilComplete(3).size(), 3u);
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
        std::ofstream(Destination() / name) << "mine";
    }
    const std::string dest = Destination().string();

    {
        // 跳过 the first; 全部覆盖 the second, which answers for the third as well.
        TerminalRun run(home_, {"get", "one.txt", "two.txt", "three.txt", "--dest", dest});
        // The prompt lists five numbered choices; the expected text starts after choice 1, so the
        // rest of the menu must follow in this order.
        ASSERT_TRUE(run.ReadUntilText("请选择", 60s)) << run.Output();
        EXPECT_NE(run.Output().find("覆盖  2 全部覆盖  3 跳过  4 全部跳过  5 取消"),
                  std::string::npos)
            << run.Output();
        // Choice 3, skip, chosen by its number.
        run.Type("3\n");
        // Waits until a second prompt appears, the one for two.txt.
        ASSERT_TRUE(run.ReadUntil(
            [](const std::string& out) { return Occurrences(out, "请选择") == 2; }, 60s))
            << run.Output();
        // The choice can also be typed as its word. Overwrite-all answers for two.txt and for
        // three.txt, which is not asked about.
        run.Type("全部覆盖\n");
        EXPECT_EQ(run.Wait(60s), 0) << run.Output();
        const std::string out = run.Output();
        EXPECT_NE(out.find("已跳过：下载 one.txt"), std::string::npos) << out;
        EXPECT_EQ(Occurrences(out, "请选择"), 2u) << "three.txt was not asked about";
    }
    EXPECT_EQ(ReadAll(Destination() / "one.txt"), "mine");
    EXPECT_EQ(ReadAll(Destination() / "two.txt"), second);
    // three.txt was replaced without a prompt of its own.
    EXPECT_NE(ReadAll(Destination() / "three.txt"), "mine");

    {
        // 取消 withdraws that download; it is a failure, and nothing is replaced.
        TerminalRun run(home_, {"get", "one.txt", "--dest", dest});
        ASSERT_TRUE(run.ReadUntilText("请选择", 60s)) << run.Output();
        // Choice 5, cancel: the download fails with status 1 and one.txt keeps the user's content.
        run.Type("5\n");
        EXPECT_EQ(run.Wait(60s), 1) << run.Output();
    }
    EXPECT_EQ(ReadAll(Destination() / "one.txt"), "mine");
}

// The account's mail files in Dovecot's store whose Subject (decoded) begins with subject.
std::vector<fs::path> StoredMailFiles(const std::string& address, const std::string& subject) {
    // The Maildir sits at root/domain/local-part/Maildir, with HARBOLINTH_MAILENV_MAILROOT
    // overriding the /var/vmail default. Both new and cur are searched, since a mail moves to cur
    // once it has been read.
    const char* root = std::getenv("HARBOLINTH_MAILENV_MAILROOT");
    const fs::path maildir = fs::path(root ? root : "/var/vmail") /
                             address.substr(address.find('@') + 1) /
                             address.substr(0, address.find('@')) / "Maildir";
    std::vector<fs::path> found;
    for (const char* folder : {"new", "cur"}) {
        for (const auto& entry : fs::directory_iterator(maildir / folder)) {
            const std::string mail = ReadAll(entry.path());
            // Only the first line of the first Subject header is taken, from after "\nSubject:" (9
            // characters) up to CRLF or the end of the file.
            const size_t at = mail.find("\nSubject:");
            if (at == std::string::npos) continue;
            const size_t end = mail.find("\r\n", at + 1);
            const std::string value = mail.substr(at + 9, end - at - 9);
            // The header is MIME-decoded before a prefix match. "big.bin/3/1/" selects the mails
            // for the part with index 1 of a three-part file.
            if (MimeDecoder::DecodeHeader(value).rfind(subject, 0) == 0) found.push_back(entry.path());
        }
    }
    return found;
}

// Changes one base64 character of the mail's attachment into another, in place: the mail
// keeps its length, so the server's own records of it stay right, and its attachment still
// decodes, to other bytes.
void AlterAttachment(const fs::path& mail) {
    // Fails the calling test, through ASSERT, when the mail has no attachment or the character
    // found is not alphanumeric.
    std::string text = ReadAll(mail);
    const size_t disposition = text.find("Content-Disposition: attachment");
    ASSERT_NE(disposition, std::string::npos) << mail;
    // The store may keep the mail with bare line feeds.
    const size_t body = text.find("\n\n", disposition) != std::string::npos
                            ? std::min(text.find("\n\n", disposition), text.find("\n\r\n", disposition))
                            : text.find("\n\r\n", disposition);
    // body is the first blank line after the attachment header, with either bare LF or CRLF line
    // ends; npos is the largest value, so min picks whichever form exists.
    ASSERT_NE(body, std::string::npos) << mail;
    // Skips the blank line's breaks and goes 10 characters into the base64 text, inside its first
    // line.
    const size_t at = text.find_first_not_of("\r\n", body) + 10;
    char& c = text[at];
    ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << mail;
    // A and B are both base64 characters, so the attachment keeps its length and still decodes,
    // only to other bytes.
    c = c == 'A' ? 'B' : 'A';
    // Opening for input and output does not truncate; a single byte is overwritten at its offset.
    std::fstream out(mail, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(at));
    out.put(c);
    ASSERT_TRUE(out.good()) << mail;
}

// `check` reads every part and writes nothing; a part altered on the server is named by it
// and refused by `get`, a spare copy that matches stands in for it, and files that cannot be
// whole or cannot be checked say so.
TEST_F(CliMailEnvTest, CheckNamesTheDamagedPartWhichGetRefuses) {
    // 1 MB blocks make the 2,500,000-byte file three parts, as the "3/3" check confirms.
    AddAccount({"--block-mb", "1"});
    MakeFile(Source() / "one.bin", 3000, 1);
    MakeFile(Source() / "big.bin", 2'500'000, 2);
    MakeFile(Source() / "album" / "a.txt", 20000, 3);
    MakeFile(Source() / "album" / "b.txt", 100, 4);
    ASSERT_EQ(home_.Run({"put", (Source() / "one.bin").string(), (Source() / "big.bin").string(),
                         (Source() / "album").string()})
                  .status,
              0);
    ASSERT_EQ(ListUntilComplete(3).size(), 3u);
    // Mails of the earlier layout, without hashes: a whole one and half of another.
    {
        // Mails in the older layout without hashes go straight through the SMTP class: old.txt as
        // a whole one-part file, half.txt with only the first of its two parts.
        SMTP smtp;
        const std::string partFile = (home_.Path() / "old-part").string();
        std::ofstream(partFile, std::ios::binary) << "stored before hashes";
        ASSERT_EQ(smtp.Configure(env_.host, env_.smtpsPort, address_, password_, true, nullptr), 0);
        ASSERT_EQ(smtp.Connect(), 0);
        ASSERT_EQ(smtp.AddRecipients(address_, "", ""), 0);
        ASSERT_EQ(smtp.Send("part.bin", partFile, "old.txt/1/0/0"), 0);
        ASSERT_EQ(smtp.Send("part.bin", partFile, "half.txt/2/0/0"), 0);
        smtp.Quit();
    }
    ASSERT_TRUE(WaitForMailQueueToDrain(address_));
    std::vector<Listed> listed;
    // Polls up to 50 times, 200 ms apart, until five entries show; ListUntilComplete is not used
    // because half.txt stays incomplete and would hold it to its full wait.
    for (int attempt = 0; attempt < 50 && listed.size() < 5; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(200ms);
        listed = ListOnce();
    }
    ASSERT_EQ(listed.size(), 5u);
    const Listed* big = Find(listed, "big.bin");
    ASSERT_TRUE(big != nullptr);
    ASSERT_EQ(big->parts, "3/3") << "a file of several parts";

    // Status 1 because half.txt cannot be whole. Each line holds a name and a tab-separated
    // verdict, and old.txt, having no hashes, cannot be checked.
    const CliResult all = home_.Run({"check"});
    EXPECT_EQ(all.status, 1) << "half.txt is incomplete: " << all.err;
    for (const char* line : {"one.bin\t完整\n", "big.bin\t完整\n", "album\t完整\n",
                             "old.txt\t无法校验\n", "half.txt\t不完整\n"}) {
        EXPECT_NE(all.out.find(line), std::string::npos) << line << " in\n" << all.out;
    }
    // Temp may not even exist, since check writes nothing.
    EXPECT_TRUE(!fs::exists(Temp()) || fs::is_empty(Temp())) << "nothing was written";
    // Status 0 because none of these is incomplete or damaged; lines come out in the order the
    // names were given.
    const CliResult some = home_.Run({"check", "one.bin", "album", "old.txt"});
    EXPECT_EQ(some.status, 0) << some.out << some.err;
    EXPECT_EQ(some.out, "one.bin\t完整\nalbum\t完整\nold.txt\t无法校验\n");
    const CliResult missing = home_.Run({"check", "nothing.bin"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("失败：校验 nothing.bin：邮箱中没有此文件"), std::string::npos)
        << missing.err;

    // The second part, mailed once more: a spare copy.
    const std::vector<fs::path> second = StoredMailFiles(address_, "big.bin/3/1/");
    ASSERT_EQ(second.size(), 1u);
    const fs::path copy = home_.Path() / "copy" / "mail";
    fs::create_directories(copy.parent_path());
    // The stored mail is copied out and delivered again, so the part exists twice on the server.
    fs::copy_file(second.front(), copy);
    const std::string deliver = std::string("'") + HARBOLINTH_MAILENV_SCRIPT + "' deliver '" +
                                address_.substr(0, address_.find('@')) + "' '" + copy.string() +
                                "' >/dev/null";
    ASSERT_EQ(std::system(deliver.c_str()), 0) << deliver;
    // Only the first copy is altered; check must still call big.bin whole, using the spare copy
    // that matches.
    AlterAttachment(second.front());
    const CliResult spared = home_.Run({"check", "big.bin"});
    EXPECT_EQ(spared.status, 0) << spared.err;
    EXPECT_EQ(spared.out, "big.bin\t完整\n") << "the spare copy matches";

    // Every other copy of the part is altered too, so none matches. check names part 2, counting
    // from 1 the part with index 1.
    for (const fs::path& mail : StoredMailFiles(address_, "big.bin/3/1/")) {
        if (mail != second.front()) AlterAttachment(mail);
    }
    const CliResult damaged = home_.Run({"check", "big.bin", "one.bin"});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.out, "big.bin\t损坏\t第 2 部分\none.bin\t完整\n");

    // get refuses the damaged file, and the destination folder stays empty.
    const CliResult got = home_.Run({"get", "big.bin", "--dest", Destination().string()});
    EXPECT_EQ(got.status, 1);
    EXPECT_NE(got.err.find("文件已损坏"), std::string::npos) << got.err;
    EXPECT_FALSE(fs::exists(Destination() / "big.bin"));
    EXPECT_TRUE(fs::is_empty(Destination())) << "no file left in place";
}

}  // namespace
}  // namespace harbolinth::test
