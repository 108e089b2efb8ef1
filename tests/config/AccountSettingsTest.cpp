/*
 * Tests AccountSettings, which saves an AccountMap to Config.xml in the settings folder and loads
 * it back. The checks cover the exact bytes written: CR LF line breaks, tab indents, XML escaping,
 * and optional elements that appear only when set. They also cover forgiving reads of hand-edited
 * values and partial loads of damaged files, where LoadAccounts returns 1 for a partial load and
 * -1 when nothing is readable. The remaining checks cover GB18030 reading of legacy bytes and the
 * backup kept when a damaged file is saved over. Each test gets a fresh ScratchFolder through the
 * fixture, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "config/AccountSettings.h"
#include "tests/config/ScratchFolder.h"

namespace harbolinth {
namespace {

// Builds a record from its eight stored values; plainLogin and trustedFingerprint keep
// AccountRecord's own defaults, and tests that need them set them afterwards.
AccountRecord Account(std::string name, std::string pop3, int32_t pop3Port, std::string smtp,
                      int32_t smtpPort, int32_t ssl, int32_t blockSize, int32_t compress) {
    AccountRecord record;
    record.userName = std::move(name);
    record.pop3Server = std::move(pop3);
    record.pop3Port = pop3Port;
    record.smtpServer = std::move(smtp);
    record.smtpPort = smtpPort;
    record.ssl = ssl;
    record.blockSize = blockSize;
    record.compress = compress;
    return record;
}

// The fields Config.xml holds.
void ExpectSameAccount(const AccountRecord& actual, const AccountRecord& expected) {
    EXPECT_EQ(actual.userName, expected.userName);
    EXPECT_EQ(actual.pop3Server, expected.pop3Server);
    EXPECT_EQ(actual.pop3Port, expected.pop3Port);
    EXPECT_EQ(actual.smtpServer, expected.smtpServer);
    EXPECT_EQ(actual.smtpPort, expected.smtpPort);
    EXPECT_EQ(actual.ssl, expected.ssl);
    EXPECT_EQ(actual.blockSize, expected.blockSize);
    EXPECT_EQ(actual.compress, expected.compress);
    // trustedFingerprint is not compared here; the tests that set it compare it on its own.
    EXPECT_EQ(actual.plainLogin, expected.plainLogin);
}

class AccountSettingsTest : public ::testing::Test {
protected:
    std::string ConfigPath() const { return scratch_.Folders().ConfigFile("Config.xml"); }

    ScratchFolder scratch_;
    // scratch_ is declared before settings_, so it is constructed first and its folders exist by
    // the time settings_ is built from them.
    AccountSettings settings_{scratch_.Folders()};
};

TEST_F(AccountSettingsTest, TwoAccountsWithMarkupInValuesRoundTrip) {
    AccountMap accounts;
    accounts["zed@example.org"] =
        Account("zed@example.org", "pop.example.org", 995, "smtp.example.org", 465, 1, 10, 0);
    // The values carry &, <, >, " and ', one of each character XML must escape.
    accounts["amy&co@example.org"] =
        Account("amy&co@example.org", "pop<1>.example.org", 110, "a&b\"'", 25, 0, 5, 1);
    ASSERT_EQ(settings_.SaveAccounts(accounts), 0);

    const std::string bytes = ScratchFolder::Read(ConfigPath());
    // The first 17 bytes are "<root>" (6) + CR LF (2) + a tab (1) + "<User>" (6) + CR LF (2).
    EXPECT_EQ(bytes.substr(0, 17), "<root>\r\n\t<User>\r\n") << "line breaks are CR LF";
    // The space and seven tabs before SMTPServer are part of the written layout and must match
    // byte for byte.
    EXPECT_NE(bytes.find("<Name>amy&amp;co@example.org</Name>"
                         "<POP3Server>pop&lt;1&gt;.example.org</POP3Server><POP3Port>110</POP3Port>"
                         " \t\t\t\t\t\t\t<SMTPServer>a&amp;b&quot;&apos;</SMTPServer>"
                         "<SMTPPort>25</SMTPPort><SSL>0</SSL><FileBlockSize>5</FileBlockSize>"
                         "<Compress>1</Compress>\r\n\t</User>\r\n"),
              std::string::npos)
        << bytes;
    // The file ends with "</root>", its last 7 bytes, and no line break follows it.
    EXPECT_EQ(bytes.substr(bytes.size() - 7), "</root>");

    AccountMap loaded;
    ASSERT_EQ(settings_.LoadAccounts(loaded), 0);
    ASSERT_EQ(loaded.size(), 2u);
    // The map orders names by bytes, so "amy&co…" comes before "zed…".
    EXPECT_EQ(loaded.begin()->first, "amy&co@example.org") << "byte order of the names";
    ExpectSameAccount(loaded["amy&co@example.org"], accounts["amy&co@example.org"]);
    ExpectSameAccount(loaded["zed@example.org"], accounts["zed@example.org"]);
}

// A trusted certificate travels with its account as an element of its own, written only
// when there is one, so files without one keep the form every reader knows.
TEST_F(AccountSettingsTest, TrustedFingerprintIsKeptOnlyWhereSet) {
    const std::string fingerprint(64, 'a');
    AccountMap accounts;
    accounts["plain@example.org"] =
        Account("plain@example.org", "pop.example.org", 110, "smtp.example.org", 25, 0, 5, 1);
    accounts["self@example.org"] =
        Account("self@example.org", "mail.example.org", 995, "mail.example.org", 465, 1, 5, 1);
    accounts["self@example.org"].trustedFingerprint = fingerprint;
    ASSERT_EQ(settings_.SaveAccounts(accounts), 0);

    const std::string bytes = ScratchFolder::Read(ConfigPath());
    // "plain" sorts before "self", so the plain record is written first and its Compress is
    // followed directly by the end of its User element; the next User's Name starts a line with no
    // tab.
    EXPECT_NE(bytes.find("<Compress>1</Compress>\r\n\t</User>\r\n\t<User>\r\n<Name>self@"),
              std::string::npos)
        << "no element for the account without one: " << bytes;
    EXPECT_NE(bytes.find("<Compress>1</Compress><TrustedFingerprint>" + fingerprint +
                         "</TrustedFingerprint>\r\n\t</User>"),
              std::string::npos)
        << bytes;

    AccountMap loaded;
    ASSERT_EQ(settings_.LoadAccounts(loaded), 0);
    EXPECT_EQ(loaded["self@example.org"].trustedFingerprint, fingerprint);
    // An account with no such element loads with an empty fingerprint.
    EXPECT_EQ(loaded["plain@example.org"].trustedFingerprint, "");
    ExpectSameAccount(loaded["self@example.org"], accounts["self@example.org"]);
}

// Logins in the clear are the user's choice, kept as an element of its own that only such
// an account has; an account written without it (by an earlier version) requires TLS.
TEST_F(AccountSettingsTest, PlainLoginIsKeptOnlyWhereChosen) {
    AccountMap accounts;
    accounts["old@example.org"] =
        Account("old@example.org", "pop.example.org", 110, "smtp.example.org", 25, 0, 5, 1);
    accounts["lan@example.org"] =
        Account("lan@example.org", "192.168.1.2", 110, "192.168.1.2", 25, 0, 5, 1);
    accounts["lan@example.org"].plainLogin = 1;
    ASSERT_EQ(settings_.SaveAccounts(accounts), 0);

    const std::string bytes = ScratchFolder::Read(ConfigPath());
    // "lan" sorts before "old", so the lan record comes first in the file, with PlainLogin
    // directly after Compress.
    EXPECT_NE(bytes.find("<Compress>1</Compress><PlainLogin>1</PlainLogin>\r\n\t</User>"),
              std::string::npos)
        << bytes;
    // Searching from the start of old's Name to the end of the file shows old's record has no
    // PlainLogin.
    EXPECT_EQ(bytes.find("PlainLogin", bytes.find("<Name>old@")), std::string::npos) << bytes;

    AccountMap loaded;
    ASSERT_EQ(settings_.LoadAccounts(loaded), 0);
    EXPECT_EQ(loaded["lan@example.org"].plainLogin, 1);
    EXPECT_EQ(loaded["old@example.org"].plainLogin, 0);
}

TEST_F(AccountSettingsTest, HandEditedValuesAreReadTheForgivingWay) {
    AccountMap accounts;
    // ParseAccounts takes the text directly, with no file. The child of root named Account still
    // counts as a record, because it has element children.
    ASSERT_EQ(AccountSettings::ParseAccounts(
                  "<root>\n"
                  "<Version>3</Version>\n"  // no element children: not an account
                  "<Account><Name>min@x</Name></Account>\n"
                  "<User><Name>odd@x</Name><POP3Port> 995abc</POP3Port>"
                  "<SMTPPort>99999999999</SMTPPort><SSL>2</SSL><Compress>0</Compress>"
                  "<FileBlockSize>-3</FileBlockSize><Extra>ignored</Extra></User>\n"
                  "<User><Name>min@x</Name><POP3Server>second</POP3Server></User>\n"
                  "</root>",
                  accounts),
              0);
    ASSERT_EQ(accounts.size(), 2u);
    // Missing values take the login dialog's defaults; the first record of a name stays.
    ExpectSameAccount(accounts["min@x"], Account("min@x", "", 110, "", 25, 0, 5, 1));
    // " 995abc" reads as 995, 99999999999 is clamped to the int32 maximum, SSL 2 comes back as 1,
    // -3 is kept, and Extra is skipped. The second min@x record, with POP3Server "second", is
    // dropped.
    ExpectSameAccount(accounts["odd@x"], Account("odd@x", "", 995, "",
                                                 std::numeric_limits<int32_t>::max(), 1, -3, 0));
}

// One damaged Config.xml: name labels the test, content is the file's bytes, result is what
// LoadAccounts must return, and users lists the loaded names in map order.
struct DamagedFile {
    const char* name;
    std::string content;
    int result;
    std::vector<std::string> users;
};

class DamagedConfigTest : public AccountSettingsTest,
                          public ::testing::WithParamInterface<DamagedFile> {};

TEST_P(DamagedConfigTest, LoadsTheAccountsBeforeTheDamage) {
    ScratchFolder::Write(ConfigPath(), GetParam().content);
    AccountMap accounts;
    EXPECT_EQ(settings_.LoadAccounts(accounts), GetParam().result);
    std::vector<std::string> users;
    // Map iteration yields names in byte order, so the vector can be compared to the expected list
    // directly.
    for (const auto& [name, record] : accounts) users.push_back(name);
    EXPECT_EQ(users, GetParam().users);
}

// A whole two-user file in the saved layout; the cases below cut or vary it.
const std::string kTwoUsers =
    "<root>\r\n\t<User>\r\n<Name>a@x</Name><POP3Server>pop.x</POP3Server><POP3Port>110</POP3Port>"
    " \t<SMTPServer>smtp.x</SMTPServer>\r\n\t</User>\r\n\t<User>\r\n<Name>b@y</Name>"
    "<POP3Server>pop.y</POP3Server>\r\n\t</User>\r\n</root>";

// CutInSecondUser ends right after "pop" of "pop.y", so b@y is dropped even though its Name was
// read. CutBeforeRootEnd drops only "</root>": both users load but the result is still 1. Binary
// has zero bytes inside, so its length of 12 is passed explicitly, since a char pointer alone
// would stop at the first zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedConfigTest,
    ::testing::Values(
        DamagedFile{"Whole", kTwoUsers, 0, {"a@x", "b@y"}},
        DamagedFile{
            "CutInSecondUser", kTwoUsers.substr(0, kTwoUsers.find("pop.y") + 3), 1, {"a@x"}},
        DamagedFile{
            "CutBeforeRootEnd", kTwoUsers.substr(0, kTwoUsers.size() - 7), 1, {"a@x", "b@y"}},
        DamagedFile{"BrokenTagInSecondUser",
                    "<root><User><Name>a@x</Name></User><User><Name>b@y</Nme></User></root>",
                    1,
                    {"a@x"}},
        DamagedFile{"NotXml", "user=a@x", -1, {}}, DamagedFile{"Empty", "", -1, {}},
        DamagedFile{"Binary", std::string("\xff\xfe<\0r\0o\0o\0t\0>", 12), -1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountSettingsTest, LegacyBytesAreReadAsGb18030) {
    // "张" in GBK, and bytes that are no characters in any encoding.
    ScratchFolder::Write(ConfigPath(),
                         "<root><User><Name>\xD5\xC5@x</Name></User>"
                         "<User><Name>b@y\xFF\xFFz</Name></User></root>");
    AccountMap accounts;
    ASSERT_EQ(settings_.LoadAccounts(accounts), 0);
    // The GBK bytes come back converted to the UTF-8 name.
    EXPECT_EQ(accounts.count("张@x"), 1u);
    // Each byte that is no character becomes one U+FFFD replacement character.
    EXPECT_EQ(accounts.count("b@y\uFFFD\uFFFDz"), 1u);
    ASSERT_EQ(settings_.SaveAccounts(accounts), 0);
    AccountMap reloaded;
    ASSERT_EQ(settings_.LoadAccounts(reloaded), 0);
    // The converted name survives a save and a reload unchanged.
    EXPECT_EQ(reloaded.count("张@x"), 1u);
}

TEST_F(AccountSettingsTest, AMissingFileGivesNoAccounts) {
    AccountMap accounts;
    // A missing file gives -1 and leaves the map empty.
    EXPECT_EQ(settings_.LoadAccounts(accounts), -1);
    EXPECT_TRUE(accounts.empty());
}

TEST_F(AccountSettingsTest, SavingOverADamagedFileKeepsItAsBackup) {
    const std::string damaged = kTwoUsers.substr(0, kTwoUsers.find("pop.y") + 3);
    ScratchFolder::Write(ConfigPath(), damaged);
    AccountMap accounts;
    // The cut file yields a@x and result 1; c@z is then added to it.
    ASSERT_EQ(settings_.LoadAccounts(accounts), 1);
    accounts["c@z"] = Account("c@z", "pop.z", 110, "smtp.z", 25, 0, 5, 1);
    ASSERT_EQ(settings_.SaveAccounts(accounts), 0);

    // Saving over the damaged file first keeps its exact bytes in Config.xml.bak.
    EXPECT_EQ(ScratchFolder::Read(ConfigPath() + ".bak"), damaged);
    AccountMap reloaded;
    ASSERT_EQ(settings_.LoadAccounts(reloaded), 0);
    // The new file holds a@x and c@z, and it loads with result 0.
    EXPECT_EQ(reloaded.size(), 2u);

    // A whole file is simply replaced.
    ASSERT_EQ(settings_.SaveAccounts(reloaded), 0);
    // The backup still holds the damaged bytes, because a whole file is not copied over it.
    EXPECT_EQ(ScratchFolder::Read(ConfigPath() + ".bak"), damaged);
    std::vector<std::string> names;
    // Lists the config folder to show the save leaves only the file and its backup.
    for (const auto& entry :
         std::filesystem::directory_iterator(scratch_.Folders().GetConfigFolder())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Config.xml", "Config.xml.bak"}))
        << "no temporary file is left";
}

TEST_F(AccountSettingsTest, AFileThatCannotBeWrittenGivesMinusOne) {
    // The settings folder's place is taken by a file.
    ScratchFolder::Write(scratch_.Folders().GetConfigFolder(), "in the way");
    // With a file where the folder should be, Config.xml cannot be created, and even an empty map
    // fails with -1.
    EXPECT_EQ(settings_.SaveAccounts({}), -1);
}

}  // namespace
}  // namespace harbolinth
