/*
 * Runs the whole program against real mail servers on one test account. Each test logs in, uploads
 * through the job manager, lists the mailbox and downloads into the desktop's "dl" folder, then
 * compares bytes, names, flags and file times with the originals. Some tests first put whole mails
 * into the mailbox with an outside script, as another mail program would, to check what listing
 * and download make of mail this program did not write. The fixture gives every test a fresh home
 * folder and an emptied mailbox, so each one starts with no stored files.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mail/mime/Sha256.h"
#include "mail/pop3/POP3.h"
#include "mailstore/MailDate.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "tests/app/session/SessionFixture.h"
#include "tests/mail/pop3/MailText.h"
#include "transfer/BinaryFileJobStore.h"

namespace harbolinth {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::SameBytes;

// The program against the real servers on the account erin.
class SessionTest : public test::SessionFixture {
protected:
    // The address and password come from HARBOLINTH_TEST_ERIN_ADDRESS and
    // HARBOLINTH_TEST_ERIN_PASSWORD, built by the fixture from this name in upper case.
    SessionTest() : SessionFixture("erin") {}
};

TEST_F(SessionTest, LoginRemovesWhatAnEarlierRunLeftInTheJobStore) {
    const fs::path jobs = home_ / ".local/share/Harbolinth" / account_.userName / "Jobs";
    {
        // Same data folder and passphrase as the session's own store, so the file lands exactly
        // where the session looks at login; the scope closes the store first.
        BinaryFileJobStore earlierRun(SettingsFolders::FromEnvironment().GetDataFolder(), "Harbolinth job store passphrase #1");
        earlierRun.Open(account_.userName);
        // Family 5 with no trees stands for a leftover of an earlier run; saving it writes "5.jsf"
        // under Jobs.
        JobFamily family(5, nullptr, nullptr, false);
        earlierRun.SaveFamily(family);
    }
    ASSERT_TRUE(fs::exists(jobs / "5.jsf"));
    ASSERT_EQ(session_->Login(account_), 0);
    EXPECT_TRUE(session_->IsLoggedIn());
    EXPECT_FALSE(fs::exists(jobs / "5.jsf")) << "not resumed: removed";
    ContainerInfo folder;
    EXPECT_TRUE(session_->MailboxTree().GetContainerInfo(session_->AccountFolderPath(), folder));
    // Temp must be open to its owner alone: masked to the permission bits, it must be exactly rwx
    // for the owner.
    EXPECT_EQ(fs::status(Temp()).permissions() & fs::perms::all, fs::perms::owner_all);
    // With expectedFiles 0 the listing loop stops at the first complete listing; an empty result
    // confirms the fixture emptied the mailbox.
    EXPECT_TRUE(ListMailbox(0).empty());
}

TEST_F(SessionTest, PackedUploadComesBackByteForByte) {
    ASSERT_EQ(session_->Login(account_), 0);
    // 12 MiB of random bytes barely shrinks when packed and is more than one 5 MiB block, so the
    // file is packed and three parts are expected: 5 + 5 + 2 MiB.
    const std::string original = MakeFile("报告.bin", 12 * 1024 * 1024);
    ASSERT_EQ(Upload("报告.bin", original.size()), FamilyState::Completed) << std::hex << waiter_.LastError();
    // The pieces made for sending are deleted from Temp once the upload completes.
    EXPECT_TRUE(fs::is_empty(Temp())) << "the sent parts do not stay behind";

    const auto stored = ListMailbox();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, u"报告.bin");
    EXPECT_EQ(stored[0].packed, 1) << "larger than a block: packed";
    EXPECT_EQ(stored[0].parts.size(), 3u);
    EXPECT_FALSE(stored[0].incomplete);

    // The download fetches every part and unpacks them into "dl"; Temp must be empty again
    // afterwards.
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

    // The prompt answers "wrong" first; the download must still complete, with exactly two
    // prompts, so a wrong password leads to another prompt, not a failed job.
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
    // 5000 bytes is less than one block, so the file goes unpacked (packed 0) and comes back as it
    // is.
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
    // The password is passed as the name of the environment variable holding it, not as its value,
    // so it never shows in the command printed on failure.
    std::string command = std::string("'") + HARBOLINTH_PYTHON3 + "' '" + HARBOLINTH_MAILBOX_SCRIPT + "' deliver '" + std::getenv("HARBOLINTH_TEST_MAIL_HOST") +
                          "' '" + std::getenv("HARBOLINTH_TEST_SMTP_PORT") + "' '" +
                          std::getenv("HARBOLINTH_TEST_POP3S_PORT") + "' '" +
                          std::getenv("HARBOLINTH_TEST_ERIN_ADDRESS") + "' HARBOLINTH_TEST_ERIN_PASSWORD";
    // Each mail gets its own indexed .eml file under `folder` and is added as one quoted argument,
    // so one call delivers them all.
    for (size_t i = 0; i < mails.size(); ++i) {
        const fs::path path = folder / ("stranger-" + std::to_string(i) + ".eml");
        std::ofstream(path, std::ios::binary) << mails[i];
        command += " '" + path.string() + "'";
    }
    // A fatal assertion here only leaves this helper; callers wrap it in ASSERT_NO_FATAL_FAILURE
    // so the test stops too.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// One part's mail laid out byte for byte as the Windows version sends it: the Subject and
// the Date in the system's code page (GB18030 there), the fixed boundary, an empty text
// part. The Message-ID is the one a server would add anyway.
std::string WindowsVersionMail(const std::string& address, const std::string& subject,
                               const std::string& date, const std::string& attachmentName,
                               const std::string& content, const std::string& messageId) {
    // Header lines end in CRLF, the file name appears as both the part's name and its filename,
    // and the content is base64 in lines of 76 characters.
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
    // The Subject is the file name followed by "/1/0/0", the same suffix that every mail delivered
    // in these tests carries.
    ASSERT_NO_FATAL_FAILURE(DeliverAsStranger(
        home_, {WindowsVersionMail(account_.userName, gbName + "/1/0/0", gbDate, gbName, content,
                                   "<windows-1@harbolinth.test>")}));
    ASSERT_EQ(session_->Login(account_), 0);
    const auto stored = ListMailbox();
    ASSERT_EQ(stored.size(), 1u);
    // The listing must turn the Subject's code-page bytes into this UTF-16 name.
    EXPECT_EQ(stored[0].name, u"年度报告 第3版.txt");
    EXPECT_FALSE(stored[0].incomplete);
    EXPECT_EQ(stored[0].packed, 0);
    EXPECT_EQ(stored[0].parts.size(), 1u);
    // For a file kept in one plain mail, the listed size is that of the whole mail, which base64
    // and headers make larger than the 100000 content bytes.
    EXPECT_GT(stored[0].size, content.size()) << "the size of the whole mail";
    // The localized date must parse to the same time as its English form; the nonzero check rules
    // out both sides failing to 0.
    EXPECT_EQ(stored[0].modifiedTime, ParseMailDate("Tue, 08 Dec 26 14:08:30 +0800"));
    EXPECT_NE(stored[0].modifiedTime, 0u);

    ASSERT_EQ(Download(stored[0]), FamilyState::Completed) << std::hex << waiter_.LastError();
    const fs::path back = Desktop() / "dl" / "年度报告 第3版.txt";
    EXPECT_TRUE(SameBytes(back, content));
    struct stat status {};
    ASSERT_EQ(::stat(back.c_str(), &status), 0);
    // The downloaded file's modification time must equal the stored time converted to Unix
    // seconds.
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
    // Two mails are delivered, and only the one whose name is ".." may become a listed file.
    ASSERT_EQ(session_->Login(account_), 0);
    const auto stored = ListMailbox();
    ASSERT_EQ(stored.size(), 1u);
    // The ".." name is listed as "__" instead.
    EXPECT_EQ(stored[0].name, u"__");
    ASSERT_EQ(Download(stored[0]), FamilyState::Completed) << std::hex << waiter_.LastError();
    EXPECT_TRUE(SameBytes(Desktop() / "dl" / "__", content));
    std::vector<std::string> inDownloads;
    // Everything in "dl" is collected so that any stray entry shows up in the comparison.
    for (const auto& entry : fs::directory_iterator(Desktop() / "dl")) {
        inDownloads.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(inDownloads, std::vector<std::string>{"__"});
    // From "dl", ".." reaches the desktop and "../.." the home, so neither may hold an x or __.
    for (const fs::path& outside : {Desktop() / "x", Desktop() / "__", home_ / "x", home_ / "__"}) {
        EXPECT_FALSE(fs::exists(outside)) << outside;
    }
}

// A folder goes as one archive and comes back as the same tree.
TEST_F(SessionTest, FolderTravelsAsOneArchive) {
    ASSERT_EQ(session_->Login(account_), 0);
    fs::create_directories(Desktop() / "album" / "inner" / "deeper");
    const std::string a = MakeFile("album/a.jpg", 3000);
    // 6 MiB is more than the 5 MiB block size passed to Transfer below, so the folder's archive is
    // larger than a block.
    const std::string b = MakeFile("album/inner/b.jpg", 6u << 20);
    // Nested folders and a name with a space and non-ASCII characters check that paths survive the
    // archive.
    const std::string c = MakeFile("album/inner/deeper/c 文件.txt", 10);
    ItemInfo folder;
    folder.name = u"album";
    folder.path = u"/album/";
    // The source is given as a folder: its path ends in "/" and isFolder is set.
    folder.isFolder = 1;
    ContainerInfo account;
    ASSERT_TRUE(session_->MailboxTree().GetContainerInfo(session_->AccountFolderPath(), account));
    ASSERT_EQ(Transfer(session_->LocalTree(), session_->MailboxTree(), false, folder, account, 5 << 20),
              FamilyState::Completed)
        << std::hex << waiter_.LastError();
    const auto stored = ListMailbox();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, u"album");
    // The whole tree is listed as one packed item named after the folder.
    EXPECT_EQ(stored[0].packed, 1);

    ASSERT_EQ(Download(stored[0]), FamilyState::Completed) << std::hex << waiter_.LastError();
    const fs::path back = Desktop() / "dl" / "album";
    EXPECT_TRUE(SameBytes(back / "a.jpg", a));
    EXPECT_TRUE(SameBytes(back / "inner" / "b.jpg", b));
    EXPECT_TRUE(SameBytes(back / "inner" / "deeper" / "c 文件.txt", c));
    EXPECT_TRUE(fs::is_empty(Temp()));
}

// What this program stores can be had back without it: curl, Python's email package and
// 7-Zip are enough, and hashlib checks every part against the SHA-256 its mail carries.
TEST_F(SessionTest, StoredFilesAreRecoverableWithOrdinaryTools) {
    ASSERT_EQ(session_->Login(account_), 0);
    // The encrypted 12 MiB file and the plain 3000-byte file cover both a packed file and one sent
    // as it is.
    const std::string packed = MakeFile("three.bin", 12u << 20);
    ASSERT_EQ(Upload("three.bin", packed.size(), "pass word 1"), FamilyState::Completed);
    const std::string plain = MakeFile("年度 报告.txt", 3000);
    ASSERT_EQ(Upload("年度 报告.txt", plain.size()), FamilyState::Completed);
    ASSERT_EQ(ListMailbox(2).size(), 2u);

    const fs::path output = home_ / "recovered";
    // The script gets the account and archive passwords through the environment, not on its
    // command line.
    fs::create_directories(output);
    ::setenv("HARBOLINTH_RECOVER_PASSWORD", account_.password.c_str(), 1);
    ::setenv("HARBOLINTH_RECOVER_ARCHIVE_PASSWORD", "pass word 1", 1);
    ::setenv("HARBOLINTH_RECOVER_REQUIRE_HASHES", "1", 1);
    // One run of recover.py per stored name, with the POP3S host and port, the address, the name
    // and the output folder.
    for (const char* name : {"three.bin", "年度 报告.txt"}) {
        const std::string command = std::string("'") + HARBOLINTH_PYTHON3 + "' '" + HARBOLINTH_SESSION_TEST_DATA +
                                    "/recover.py' '" + env_.host + "' '" + std::to_string(env_.pop3sPort) +
                                    "' '" + account_.userName + "' '" + name + "' '" + output.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    EXPECT_TRUE(SameBytes(output / "three.bin", packed));
    EXPECT_TRUE(SameBytes(output / "年度 报告.txt", plain));
}

// Another mail program deletes mail between the listing and the download, and the server
// numbers every later mail anew: the parts are found by their UIDL, and a file whose mail
// is gone is reported as gone, never made from another mail.
TEST_F(SessionTest, DownloadFindsItsPartsAfterAnotherClientRenumberedTheMailbox) {
    ASSERT_EQ(session_->Login(account_), 0);
    const std::string first = MakeFile("first.txt", 1000);
    ASSERT_EQ(Upload("first.txt", first.size()), FamilyState::Completed);
    ASSERT_EQ(ListMailbox(1).size(), 1u);
    const std::string second = MakeFile("second.bin", 12u << 20);
    ASSERT_EQ(Upload("second.bin", second.size()), FamilyState::Completed);
    const auto stored = ListMailbox(2);
    ASSERT_EQ(stored.size(), 2u);
    // The listing's order is not relied on: each item is chosen by its name.
    const ItemInfo& firstItem = stored[0].name == u"first.txt" ? stored[0] : stored[1];
    const ItemInfo& secondItem = stored[0].name == u"second.bin" ? stored[0] : stored[1];
    // second.bin's three mails were sent after first.txt's, so deleting first.txt's mail shifts
    // each of their message numbers.
    ASSERT_EQ(secondItem.parts.size(), 3u);

    // A separate client with its own index file deletes first.txt's only mail; under POP3 the
    // deletion takes effect at Quit.
    POP3 elsewhere;
    ASSERT_EQ(elsewhere.Configure(account_.pop3Server, account_.pop3Port, account_.userName, account_.password,
                                  (home_ / "elsewhere.xml").string(), account_.ssl, nullptr),
              0);
    ASSERT_EQ(elsewhere.Refresh(), 0);
    ASSERT_EQ(elsewhere.Delete(firstItem.parts.at(0)), 1);
    ASSERT_EQ(elsewhere.Quit(), 0);

    // second.bin must still come back whole, found by UIDL despite the new numbers.
    ASSERT_EQ(Download(secondItem), FamilyState::Completed) << std::hex << waiter_.LastError();
    EXPECT_TRUE(SameBytes(Desktop() / "dl" / "second.bin", second));
    // first.txt must end Stopped with E_MAIL_GONE and leave no file behind.
    EXPECT_EQ(Download(firstItem), FamilyState::Stopped);
    EXPECT_EQ(waiter_.LastError(), E_MAIL_GONE);
    EXPECT_FALSE(fs::exists(Desktop() / "dl" / "first.txt"));
}

// One upload-and-download case; title becomes the test name.
struct RoundTrip {
    const char* title;
    std::string name;
    size_t size;
    std::string password;  // non-empty: encrypted, and the first answer is wrong
    int32_t uploadProxy;    // ProxySettings type for the upload
    int32_t downloadProxy;  // and for the download
};

void PrintTo(const RoundTrip& trip, std::ostream* os) { *os << trip.title; }

// The fixture comes from SessionTest, so every case runs on erin's account with a fresh home.
class SessionRoundTripTest : public SessionTest, public testing::WithParamInterface<RoundTrip> {};

// Every kind of file there and back: the bytes and the file time come back.
TEST_P(SessionRoundTripTest, FileComesBackWithItsBytesAndTime) {
    const RoundTrip& trip = GetParam();
    // Through fills in the environment's password-protected proxy; SOCKS5 uses its SOCKS port, any
    // other type the HTTP proxy's port.
    ASSERT_EQ(session_->Login(Through(trip.uploadProxy)), 0);
    const std::string original = MakeFile(trip.name, trip.size);
    ASSERT_EQ(Upload(trip.name, original.size(), trip.password), FamilyState::Completed)
        << std::hex << waiter_.LastError();
    const auto stored = ListMailbox();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, platform::Utf8ToUtf16(trip.name));
    EXPECT_FALSE(stored[0].incomplete);
    Sha256 originalHash;
    originalHash.Update(original);
    // A file without a password is listed with its original's SHA-256, even when packed into
    // volumes.
    if (trip.password.empty()) {
        EXPECT_EQ(stored[0].fileSha256, originalHash.HexDigest())
            << "every kind of file is told by its original's hash, a packed one's not by its volumes'";
    } else {
        EXPECT_EQ(stored[0].fileSha256, "") << "an encrypted file's headers give nothing of its content away";
    }

    int asked = 0;
    // The first answer is wrong, so an encrypted case must prompt twice, while a plain case must
    // not prompt at all.
    session_->SetPasswordPrompt([&](const std::u16string&, std::string& password) {
        password = ++asked == 1 ? "not it" : trip.password;
        return true;
    });
    // Logging in again on the same session switches to the download's proxy before the download.
    ASSERT_EQ(session_->Login(Through(trip.downloadProxy)), 0);
    ASSERT_EQ(Download(stored[0]), FamilyState::Completed) << std::hex << waiter_.LastError();
    const fs::path back = Desktop() / "dl" / trip.name;
    EXPECT_TRUE(SameBytes(back, original));
    EXPECT_EQ(asked, trip.password.empty() ? 0 : 2);
    struct stat status {};
    ASSERT_EQ(::stat(back.c_str(), &status), 0);
    EXPECT_EQ(status.st_mtime, platform::UnixFromFileTime(stored[0].modifiedTime).tv_sec)
        << "the download carries the stored file's time";
    // Temp must be empty again after the download.
    EXPECT_TRUE(fs::is_empty(Temp()));
}

// Sizes bracket the block boundary: 1 byte, exactly 5 MiB, and 5242881 bytes, one past it. Further
// cases: 12 MiB encrypted, a name with spaces and Chinese characters, and a file uploaded through
// SOCKS5 and downloaded through HTTP.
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
