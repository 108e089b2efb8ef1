/*
 * Checks how CommandLine::Parse reads the program's arguments, and how AccountCommand::RecordFor
 * turns a parsed account add into a stored record. Two table-driven suites list accepted command
 * lines with the command, account and operands they must yield, and refused ones with a fragment
 * their usage error must contain. Single tests cover the verbose and long-listing flags, account
 * add settings, recipient splitting, proxy settings and plain login. Each table row carries a
 * title, which PrintTo shows in failure output and the name generator uses as the test name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/AccountCommand.h"
#include "cli/CommandLine.h"
#include "config/ProxySettings.h"

namespace harbolinth {
namespace {

using Command = CommandLine::Command;
using Arguments = std::vector<std::string>;

// One accepted command line with the command, --account value and operands Parse must produce;
// account is empty when none is given.
struct Accepted {
    const char* title;
    Arguments arguments;
    Command command;
    std::string account;
    Arguments operands;
};

// gtest finds this PrintTo beside the parameter type, so a failure names the row by its title.
void PrintTo(const Accepted& row, std::ostream* os) {
    *os << row.title;
}

class AcceptedCommandLineTest : public testing::TestWithParam<Accepted> {};

// ASSERT ends the row at a usage error and shows the parser's message, so the field checks run
// only on a successful parse.
TEST_P(AcceptedCommandLineTest, NamesTheCommandItsAccountAndOperands) {
    const Accepted& row = GetParam();
    const CommandLine line = CommandLine::Parse(row.arguments);
    ASSERT_FALSE(line.IsUsageError()) << line.error;
    EXPECT_EQ(line.command, row.command);
    EXPECT_EQ(line.account, row.account);
    EXPECT_EQ(line.operands, row.operands);
}

// The rows show several rules. --account may come before or after the command word, joined with
// '=' or separate. Options may sit among operands. After '--' option-like words are operands. A
// lone '-' and names with spaces or non-ASCII text are operands too. The account, proxy and bare
// check forms leave account and operands empty. Titles become test names, so they must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Forms, AcceptedCommandLineTest,
    testing::Values(
        Accepted{"Help", {"--help"}, Command::Help, "", {}},
        Accepted{"HelpWord", {"help"}, Command::Help, "", {}},
        Accepted{"List", {"ls"}, Command::List, "", {}},
        Accepted{"AccountBeforeCommand", {"--account", "a@b.c", "ls"}, Command::List, "a@b.c", {}},
        Accepted{"AccountJoined", {"--account=a@b.c", "rm", "x"}, Command::Remove, "a@b.c", {"x"}},
        Accepted{"AccountAfterCommand",
                 {"get", "x", "--account", "a@b.c"},
                 Command::Get,
                 "a@b.c",
                 {"x"}},
        Accepted{"OptionsAmongPaths", {"put", "a", "--encrypt", "b"}, Command::Put, "", {"a", "b"}},
        // After "--" a name that looks like an option is a name.
        Accepted{
            "DashDash", {"rm", "--", "--encrypt", "-x"}, Command::Remove, "", {"--encrypt", "-x"}},
        Accepted{"LoneDashIsAName", {"get", "-"}, Command::Get, "", {"-"}},
        Accepted{"ChineseNames", {"get", "年度 报告.txt"}, Command::Get, "", {"年度 报告.txt"}},
        Accepted{"AccountList", {"account", "list"}, Command::AccountList, "", {}},
        Accepted{"AccountRemove", {"account", "remove", "a@b.c"}, Command::AccountRemove, "", {}},
        Accepted{"ProxyNone", {"proxy", "set", "none"}, Command::ProxySet, "", {}},
        // check without a name checks every stored file.
        Accepted{"CheckAll", {"check"}, Command::Check, "", {}},
        Accepted{"CheckNamed", {"--account", "a@b.c", "check", "x", "y"}, Command::Check, "a@b.c",
                 {"x", "y"}}),
    [](const testing::TestParamInfo<Accepted>& info) { return info.param.title; });

// -v, before the command word of any command, shows the diagnostics on standard error.
TEST(VerboseCommandLineTest, IsTakenBeforeAnyCommandWordAndOnlyThere) {
    // Without the flag, verbose stays false.
    EXPECT_FALSE(CommandLine::Parse({"ls"}).verbose);
    // The flag is placed before the command word in each case, both before and after --account;
    // only arguments.front() is streamed, to tell cases apart.
    for (const Arguments& arguments : {Arguments{"-v", "ls"}, Arguments{"--verbose", "account", "list"},
                                       Arguments{"-v", "--account", "a@b.c", "get", "x"},
                                       Arguments{"--account=a@b.c", "-v", "rm", "x"}}) {
        const CommandLine line = CommandLine::Parse(arguments);
        EXPECT_FALSE(line.IsUsageError()) << arguments.front() << ": " << line.error;
        EXPECT_TRUE(line.verbose) << arguments.front();
    }
    // After the command word the same flag is refused instead of being read as verbose.
    EXPECT_TRUE(CommandLine::Parse({"ls", "-v"}).IsUsageError()) << "a command's own options stay its own";
}

// ls -l is ls's own option: not before the command word, not another command's.
TEST(LongListingCommandLineTest, BelongsToLsAlone) {
    EXPECT_FALSE(CommandLine::Parse({"ls"}).longListing);
    // --account before the command word does not stop ls from taking its own -l.
    const CommandLine line = CommandLine::Parse({"--account", "a@b.c", "ls", "-l"});
    EXPECT_FALSE(line.IsUsageError()) << line.error;
    EXPECT_TRUE(line.longListing);
    // -l before the command word, or on a command other than ls, is a usage error.
    for (const Arguments& arguments : {Arguments{"-l", "ls"}, Arguments{"rm", "-l", "x"}}) {
        EXPECT_TRUE(CommandLine::Parse(arguments).IsUsageError()) << arguments.front();
    }
}

// One refused command line and a piece of the message its usage error must contain, so the test
// does not depend on the full wording.
struct Refused {
    const char* title;
    Arguments arguments;
    std::string errorPart;
};

void PrintTo(const Refused& row, std::ostream* os) {
    *os << row.title;
}

class RefusedCommandLineTest : public testing::TestWithParam<Refused> {};

TEST_P(RefusedCommandLineTest, IsAUsageErrorSayingWhy) {
    const Refused& row = GetParam();
    const CommandLine line = CommandLine::Parse(row.arguments);
    ASSERT_TRUE(line.IsUsageError());
    // A fragment that is absent makes find return npos; the whole message is streamed on failure.
    EXPECT_NE(line.error.find(row.errorPart), std::string::npos) << line.error;
}

// The rows cover missing or unknown commands, options and operands, and missing option values.
// They cover duplicated or conflicting options, and options on the wrong command. They also cover
// malformed values: addresses with no '@', starting with '@', or containing '/' or a CR LF break;
// ports outside 1 to 65535, non-numeric or empty; empty hosts; block sizes 0, -5 and 4096 (4096 MB
// is 2^32 bytes); short or non-hex fingerprints; and bad proxy settings.
INSTANTIATE_TEST_SUITE_P(
    Forms, RefusedCommandLineTest,
    testing::Values(
        Refused{"Nothing", {}, "缺少命令"}, Refused{"UnknownCommand", {"copy"}, "未知命令：copy"},
        Refused{"UnknownOption", {"ls", "--all"}, "未知选项：--all"},
        Refused{"UnknownGlobalOption", {"-q", "ls"}, "未知选项：-q"},
        Refused{"ListTakesNoOperand", {"ls", "x"}, "多余的参数：x"},
        Refused{"PutWithoutPath", {"put", "--encrypt"}, "缺少要上传"},
        Refused{"GetWithoutName", {"get", "--dest", "/tmp"}, "缺少要下载"},
        Refused{"RemoveWithoutName", {"rm"}, "缺少要删除"},
        Refused{"CheckTakesNoOption", {"check", "-l"}, "未知选项：-l"},
        Refused{"MissingValue", {"get", "x", "--dest"}, "--dest 需要一个值"},
        Refused{"OverwriteAndSkip", {"get", "x", "--overwrite", "--skip-existing"}, "只能选一个"},
        Refused{"OverwriteOnPut", {"put", "--overwrite", "x"}, "未知选项：--overwrite"},
        Refused{"AccountWithoutValue", {"--account"}, "--account 需要一个值"},
        Refused{"AccountEmpty", {"--account=", "ls"}, "--account 需要一个值"},
        Refused{
            "AccountTwice", {"--account", "a@b.c", "ls", "--account", "d@e.f"}, "--account 重复"},
        Refused{"AccountNotAnAddress", {"--account", "nobody", "ls"}, "邮箱格式有误"},
        Refused{"AccountOnAccountCommand",
                {"--account", "a@b.c", "account", "list"},
                "--account 只用于"},
        Refused{"RepeatedOption", {"put", "--to", "a@b.c", "--to", "d@e.f", "x"}, "--to 重复"},
        Refused{"FlagWithValue", {"put", "--encrypt=yes", "x"}, "--encrypt 不接受值"},
        Refused{"FriendsWithoutAt", {"put", "--to", "friend", "x"}, "邮箱格式有误，请重新输入！"},
        Refused{"OneFriendWithoutAt",
                {"put", "--to", "a@b.c;friend", "x"},
                "邮箱格式有误，请重新输入！"},
        Refused{"AccountWithoutSubcommand", {"account"}, "缺少 account 的子命令"},
        Refused{"AccountAddWithoutAddress", {"account", "add"}, "缺少邮箱地址"},
        Refused{
            "AccountAddTwoAddresses", {"account", "add", "a@b.c", "d@e.f"}, "多余的参数：d@e.f"},
        Refused{"AddressWithoutAt", {"account", "add", "abc"}, "邮箱格式有误"},
        Refused{"AddressBeginningWithAt", {"account", "add", "@b.c"}, "邮箱格式有误"},
        Refused{"AddressWithSlash", {"account", "add", "a/b@c.d"}, "邮箱格式有误"},
        Refused{"AddressWithLineBreak", {"account", "add", "a@b.c\r\nRCPT"}, "邮箱格式有误"},
        Refused{"PortZero", {"account", "add", "a@b.c", "--pop3", "h:0"}, "服务器地址有误"},
        Refused{"PortTooLarge", {"account", "add", "a@b.c", "--smtp", "h:65536"}, "服务器地址有误"},
        Refused{"PortNotANumber", {"account", "add", "a@b.c", "--pop3", "h:99x"}, "服务器地址有误"},
        Refused{"EmptyPort", {"account", "add", "a@b.c", "--pop3", "h:"}, "服务器地址有误"},
        Refused{"EmptyHost", {"account", "add", "a@b.c", "--pop3", ":995"}, "服务器地址有误"},
        Refused{"BlockSizeZero", {"account", "add", "a@b.c", "--block-mb", "0"}, "分块大小"},
        Refused{"BlockSizeNegative", {"account", "add", "a@b.c", "--block-mb", "-5"}, "分块大小"},
        Refused{
            "BlockSizeBeyond32Bits", {"account", "add", "a@b.c", "--block-mb", "4096"}, "分块大小"},
        Refused{"ShortFingerprint", {"account", "add", "a@b.c", "--trust", "abcd"}, "证书指纹"},
        Refused{"FingerprintNotHex",
                {"account", "add", "a@b.c", "--trust", std::string(64, 'g')},
                "证书指纹"},
        Refused{"SslAndPlain", {"account", "add", "a@b.c", "--ssl", "--plain"}, "只能选一个"},
        Refused{"AccountListWithOperand", {"account", "list", "x"}, "多余的参数：x"},
        Refused{"ProxyWithoutSet", {"proxy", "http"}, "proxy 只有子命令 set"},
        Refused{"ProxyUnknownType", {"proxy", "set", "socks6"}, "代理类型应为"},
        Refused{
            "ProxyWithoutServer", {"proxy", "set", "http", "--port", "8080"}, "--server 和 --port"},
        Refused{
            "ProxyBadPort", {"proxy", "set", "http", "--server", "h", "--port", "0"}, "端口有误"},
        Refused{"ProxyNoneWithServer", {"proxy", "set", "none", "--server", "h"}, "none 不接受"}),
    [](const testing::TestParamInfo<Refused>& info) { return info.param.title; });

TEST(CommandLineTest, AccountAddReadsEverySetting) {
    // Given as 65 characters with upper case and a colon; the parser must reduce it to the 64
    // lower-case hex digits "abcd" plus 60 'e'.
    const std::string fingerprint = "AB:CD" + std::string(60, 'e');
    // Options come both as separate values and joined with '=', and the POP3 host is a bracketed
    // IPv6 address.
    const CommandLine line = CommandLine::Parse(
        {"account", "add", "me@mail.example", "--pop3", "[::1]:1995", "--smtp=smtp.example",
         "--ssl", "--block-mb", "10", "--no-compress", "--trust", fingerprint});
    ASSERT_FALSE(line.IsUsageError()) << line.error;
    EXPECT_EQ(line.command, Command::AccountAdd);
    EXPECT_EQ(line.address, "me@mail.example");
    // The brackets are stripped from "[::1]:1995", leaving host "::1" and port 1995.
    EXPECT_EQ(line.pop3, (CommandLine::Server{"::1", 1995}));
    // A server without a port is read with port 0; RecordFor chooses the port later, as the
    // AccountDefaults rows show.
    EXPECT_EQ(line.smtp, (CommandLine::Server{"smtp.example", 0}));
    EXPECT_TRUE(line.ssl);
    EXPECT_EQ(line.blockMegabytes, 10);
    EXPECT_TRUE(line.noCompress);
    EXPECT_EQ(line.trustedFingerprint, "abcd" + std::string(60, 'e'))
        << "kept in the form connections compare";
}

// Logins in the clear only where asked for, and never beside TLS from the first byte.
TEST(CommandLineTest, PlainLoginOnlyWithPlain) {
    // Parses, expects no usage error, and returns the record RecordFor builds, so each check below
    // covers one command line end to end.
    const auto record = [](Arguments arguments) {
        const CommandLine line = CommandLine::Parse(arguments);
        EXPECT_FALSE(line.IsUsageError()) << line.error;
        return AccountCommand::RecordFor(line);
    };
    // plainLogin is off by default. --plain turns it on and leaves ssl at 0. For the domain whose
    // defaults use TLS (as in ProviderThatSpeaksTls), plainLogin stays 0 even with --plain.
    EXPECT_EQ(record({"account", "add", "me@example.org"}).plainLogin, 0);
    EXPECT_EQ(record({"account", "add", "me@example.org", "--plain"}).plainLogin, 1);
    EXPECT_EQ(record({"account", "add", "me@example.org", "--plain"}).ssl, 0);
    EXPECT_EQ(record({"account", "add", "me@qq.com", "--plain"}).plainLogin, 0);
}

TEST(CommandLineTest, GetTakesWhatToDoWithTakenNames) {
    const CommandLine plain = CommandLine::Parse({"get", "x"});
    // With neither flag, both fields stay false.
    EXPECT_FALSE(plain.overwrite || plain.skipExisting) << "asked or refused by default";
    EXPECT_TRUE(CommandLine::Parse({"get", "--overwrite", "x"}).overwrite);
    EXPECT_TRUE(CommandLine::Parse({"get", "x", "--skip-existing"}).skipExisting);
}

TEST(CommandLineTest, PutSplitsItsRecipients) {
    const CommandLine line =
        CommandLine::Parse({"put", "--to", " a@b.c ; d@e.f;;a@b.c;", "--encrypt", "x"});
    ASSERT_FALSE(line.IsUsageError()) << line.error;
    EXPECT_EQ(line.recipients, (std::vector<std::string>{"a@b.c", "d@e.f"}));
    EXPECT_TRUE(line.encrypt);
}

TEST(CommandLineTest, ProxySetReadsServerPortAndUser) {
    const CommandLine line = CommandLine::Parse(
        {"proxy", "set", "socks5", "--server", "127.0.0.1", "--port", "1081", "--user", "u"});
    ASSERT_FALSE(line.IsUsageError()) << line.error;
    // The type word socks5 maps to ProxySettings::kSocks5, and --port is read as the number 1081.
    EXPECT_EQ(line.proxyType, ProxySettings::kSocks5);
    EXPECT_EQ(line.proxyServer, "127.0.0.1");
    EXPECT_EQ(line.proxyPort, 1081);
    EXPECT_EQ(line.proxyUser, "u");
}

// What `account add` stores when options are left out: the servers the address suggests,
// and ports that go with the SSL choice.
struct AccountDefaults {
    const char* title;
    Arguments arguments;
    std::string pop3Server;
    int32_t pop3Port;
    std::string smtpServer;
    int32_t smtpPort;
    // The stored SSL choice as 0 or 1, like the record's other int32_t fields.
    int32_t ssl;
};

void PrintTo(const AccountDefaults& row, std::ostream* os) {
    *os << row.title;
}

class AccountDefaultsTest : public testing::TestWithParam<AccountDefaults> {};

// Besides the table's columns, every row must get block size 5, compression 1 and no trusted
// fingerprint, since no row gives those options.
TEST_P(AccountDefaultsTest, FillsWhatWasNotGiven) {
    const AccountDefaults& row = GetParam();
    const CommandLine line = CommandLine::Parse(row.arguments);
    ASSERT_FALSE(line.IsUsageError()) << line.error;
    const AccountRecord record = AccountCommand::RecordFor(line);
    EXPECT_EQ(record.pop3Server, row.pop3Server);
    EXPECT_EQ(record.pop3Port, row.pop3Port);
    EXPECT_EQ(record.smtpServer, row.smtpServer);
    EXPECT_EQ(record.smtpPort, row.smtpPort);
    EXPECT_EQ(record.ssl, row.ssl);
    EXPECT_EQ(record.blockSize, 5);
    EXPECT_EQ(record.compress, 1);
    EXPECT_EQ(record.trustedFingerprint, "");
}

// An unknown domain gets "pop3." and "smtp." plus the domain, on ports 110 and 25, or 995 and 465
// with --ssl. A known provider domain gets its own hosts, with TLS on 995 and 465. A POP3 host
// without a port takes the port that goes with the SSL choice, while SMTP is still derived from
// the domain. Ports given with the hosts are kept.
INSTANTIATE_TEST_SUITE_P(
    Addresses, AccountDefaultsTest,
    testing::Values(AccountDefaults{"UnknownDomain",
                                    {"account", "add", "me@example.org"},
                                    "pop3.example.org",
                                    110,
                                    "smtp.example.org",
                                    25,
                                    0},
                    AccountDefaults{"UnknownDomainWithSsl",
                                    {"account", "add", "me@example.org", "--ssl"},
                                    "pop3.example.org",
                                    995,
                                    "smtp.example.org",
                                    465,
                                    1},
                    AccountDefaults{"ProviderThatSpeaksTls",
                                    {"account", "add", "me@qq.com"},
                                    "pop.qq.com",
                                    995,
                                    "smtp.qq.com",
                                    465,
                                    1},
                    AccountDefaults{"HostWithoutPort",
                                    {"account", "add", "me@x.org", "--ssl", "--pop3", "mail.x.org"},
                                    "mail.x.org",
                                    995,
                                    "smtp.x.org",
                                    465,
                                    1},
                    AccountDefaults{
                        "GivenPortsStay",
                        {"account", "add", "me@x.org", "--pop3", "p:1110", "--smtp", "s:2525"},
                        "p",
                        1110,
                        "s",
                        2525,
                        0}),
    [](const testing::TestParamInfo<AccountDefaults>& info) { return info.param.title; });

}  // namespace
}  // namespace harbolinth
