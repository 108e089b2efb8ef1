/*
 * Tests the local drive fetching files stored as mails, using a real POP3 client against a test
 * mail server. Each test delivers mails whose subjects take the form name/count/k/mode, lists the
 * mailbox, and builds an ItemInfo that maps part indexes to message numbers. It then writes each
 * part through the drive and completes the item. The checks cover exact bytes, the permissions of
 * part files and their folder, choosing among duplicate copies by SHA-256, and failures for a mail
 * with no attachment, a hash mismatch and a message the server lacks.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mail/mime/MimeDecoder.h"
#include "mail/mime/Sha256.h"
#include "mail/pop3/MailIndex.h"
#include "mail/pop3/POP3.h"
#include "tests/mail/pop3/Pop3MailEnvFixture.h"
#include "tests/store/local/TransferFixture.h"

namespace harbolinth {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDate = "Tue, 08 Dec 26 14:08:30 +0800";

// Downloads through the real POP3 client from the servers of tests/mailenv/mailenv.sh.
class LocalTransferMailTest : public test::Pop3MailEnvFixture<TransferFixture> {
protected:
    using MailFixture = test::Pop3MailEnvFixture<TransferFixture>;

    // TransferFixture must be ready before the mail fixture builds on it, and its fatal failure
    // skips the mail setup.
    void SetUp() override {
        TransferFixture::SetUp();
        if (HasFatalFailure()) return;
        MailFixture::SetUp();
    }

    void TearDown() override {
        drive_.reset();  // before the POP3 client of the test goes
        // The fixtures are torn down in the reverse order of SetUp.
        MailFixture::TearDown();
        TransferFixture::TearDown();
    }

    // The download target for a stored file whose mails carry subjects name/count/k/mode.
    ItemInfo StoredFile(const POP3& pop3, const std::string& target, const std::string& name,
                        int32_t count, int32_t mode) {
        // Mode 1 and mode 2 both pass 1 as the third Download argument, and only mode 2 also as
        // the fourth. For example, a name with count 1 and mode 0 looks up the subject
        // "name/1/0/0". A missing subject fails the check and leaves that part out of parts.
        ItemInfo item = Download(target, 0, mode != 0 ? 1 : 0, mode == 2 ? 1 : 0);
        const auto own = Own(pop3);
        for (int32_t k = 0; k < count; ++k) {
            const std::string subject = name + "/" + std::to_string(count) + "/" +
                                        std::to_string(k) + "/" + std::to_string(mode);
            const auto found = own.find(subject);
            EXPECT_NE(found, own.end()) << subject;
            if (found != own.end()) item.parts[k] = found->second.number;
        }
        return item;
    }

    // The drive fetches through pop3, listed afresh; downloads go to the desktop's "got".
    void ListMailboxInto(POP3& pop3) {
        // The refresh lists the mailbox, so subjects and message numbers are known before the
        // drive is given the client.
        ASSERT_EQ(ConfigureDirect(pop3, true, password_), 0);
        ASSERT_EQ(pop3.Refresh(), 0);
        Drive().SetPop3Client(&pop3);
        MakeFolder(desktop_ + "/got");
    }

    void Fetch(const ItemInfo& item) {
        for (const auto& [part, number] : item.parts) {
            // Parts are written in ascending index order. An ASSERT failure returns only from
            // Fetch, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
            ASSERT_EQ(WriteItem(item, part), S_OK) << "part " << part;
        }
    }
};

TEST_F(LocalTransferMailTest, FetchedMailsBecomeTheFilesByteExact) {
    const std::string plainName = "plain-" + tag_ + ".txt";
    const std::string plain = SampleBytes(200000, 11);
    AddMail(plainName + "/1/0/0", kDate, plain);

    Drive().SetVolumeSize(1);
    const std::string lockName = "vault-" + tag_ + ".lock";
    const std::string secret = SampleBytes(2500000, 12);
    // The password-protected source opened with a volume size of 1 splits into three volumes. Each
    // volume is mailed as part k of 3 in mode 2.
    ItemInfo source = DesktopFile(lockName, secret);
    source.password = "Carol's pw";
    std::vector<std::string> volumes;
    ASSERT_EQ(OpenItem(source, volumes), S_OK);
    ASSERT_EQ(volumes.size(), 3u);
    for (size_t k = 0; k < volumes.size(); ++k) {
        AddMail(lockName + "/3/" + std::to_string(k) + "/2", kDate, Read(volumes[k]));
    }
    Drive().EmptyWorkingFolder();
    ASSERT_NO_FATAL_FAILURE(Deliver());

    POP3 pop3;
    ASSERT_NO_FATAL_FAILURE(ListMailboxInto(pop3));

    const ItemInfo plainItem = StoredFile(pop3, "got/" + plainName, plainName, 1, 0);
    ASSERT_NO_FATAL_FAILURE(Fetch(plainItem));
    const std::string partFile = PartFile("got/" + plainName, plainItem, 0);
    EXPECT_EQ(Read(partFile), plain) << "decoded as it arrived; the mail is not kept";
    struct stat status {};
    ASSERT_EQ(::stat(partFile.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "the part is the user's alone";
    ASSERT_EQ(::stat(fs::path(partFile).parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    // Not beside the destination, where others may write: nothing there before completion.
    EXPECT_EQ(Entries(desktop_ + "/got"), std::vector<std::string>{});
    ASSERT_EQ(CompleteItem(plainItem), S_OK);
    EXPECT_EQ(Read(DesktopPath("got/" + plainName)), plain);

    const ItemInfo lockItem = StoredFile(pop3, "got/" + lockName, lockName, 3, 2);
    ASSERT_NO_FATAL_FAILURE(Fetch(lockItem));
    // The first scripted password is wrong and the second right, so completion asks twice.
    ScriptPasswords({"not it", "Carol's pw"});
    ASSERT_EQ(CompleteItem(lockItem), S_OK);
    EXPECT_EQ(Read(DesktopPath("got/" + lockName)), secret);
    EXPECT_EQ(Asked().size(), 2u);

    // After both completions only the two finished files are in "got", and the temp folder holds
    // nothing left over.
    EXPECT_EQ(Entries(desktop_ + "/got"), (std::vector<std::string>{plainName, lockName}));
    EXPECT_EQ(Entries(temp_), std::vector<std::string>{});
    pop3.Quit();
}

// A part mailed twice, one copy altered: the download takes the copy whose hash matches,
// whichever of the two comes first, and refuses the file when none does.
TEST_F(LocalTransferMailTest, PartMailedTwiceIsTakenFromTheCopyThatMatchesItsHash) {
    const std::string first = SampleBytes(3000, 21);
    const std::string second = SampleBytes(2000, 22);
    std::string altered = second;
    // Flipping one bit keeps the size but changes the hash.
    altered[1000] = static_cast<char>(altered[1000] ^ 0x20);
    struct Case {
        const char* label;
        std::vector<std::string> secondCopies;  // the attachments of part 1's mails, in order
        HRESULT expected;
    };
    const Case cases[] = {
        {"AlteredCopyFirst", {altered, second}, S_OK},
        {"AlteredCopyLast", {second, altered}, S_OK},
        {"EveryCopyAltered", {altered, altered}, E_CONTENT_MISMATCH},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.label) + "-" + tag_ + ".txt";
        AddMail(name + "/2/0/0", kDate, first);
        for (const std::string& copy : c.secondCopies) AddMail(name + "/2/1/0", kDate, copy);
    }
    ASSERT_NO_FATAL_FAILURE(Deliver());

    POP3 pop3;
    ASSERT_NO_FATAL_FAILURE(ListMailboxInto(pop3));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string name = std::string(c.label) + "-" + tag_ + ".txt";
        // Mailbox order, as the listing gives the copies.
        std::map<std::string, std::vector<int32_t>> numbers;
        MailIndex index;
        pop3.GetIndex(index);
        for (const MailRecord& mail : index) {
            // Message numbers are grouped by subject in index order, so the two copies of part 1
            // come out as earlier and later.
            if (mail.Name().starts_with(name + "/")) numbers[std::string(mail.Name())].push_back(mail.Number());
        }
        const auto& zero = numbers[name + "/2/0/0"];
        const auto& one = numbers[name + "/2/1/0"];
        ASSERT_EQ(zero.size(), 1u);
        ASSERT_EQ(one.size(), 2u);
        ASSERT_LT(one[0], one[1]);
        ItemInfo item = Download("got/" + name, 0);
        item.parts = {{0, zero[0]}, {1, one[0]}};
        // The earlier copy is the part and the later one its spare, each checked against the hash
        // of the unaltered bytes. With the altered copy first the spare is taken; with both
        // altered the part is refused.
        item.spareParts = {{1, {one[1]}}};
        item.partSha256 = {{0, Sha256::Of(first)}, {1, Sha256::Of(second)}};
        item.fileSha256 = Sha256::Of(first + second);
        // The part whose copies are all altered fails at its fetch and leaves nothing.
        ASSERT_EQ(WriteItem(item, 0), S_OK);
        EXPECT_EQ(WriteItem(item, 1), c.expected);
        if (c.expected == S_OK) {
            ASSERT_EQ(CompleteItem(item), S_OK);
            EXPECT_EQ(Read(DesktopPath("got/" + name)), first + second);
        } else {
            EXPECT_FALSE(Exists(PartFile("got/" + name, item, 1))) << "no part taken";
            EXPECT_FALSE(Exists(DesktopPath("got/" + name))) << "nothing placed";
        }
    }
    pop3.Quit();
}

// A part is decoded and checked while its mail arrives: a mail that gives no whole part, or
// one whose attachment does not match the SHA-256 the mail carries, fails the fetch and
// leaves no part (nor its pending file) behind, so completion never takes it.
TEST_F(LocalTransferMailTest, FetchThatGivesNoSoundPartLeavesNone) {
    const std::string bytes = SampleBytes(300000, 21);
    const std::string rightHash = Sha256::Of(bytes);
    const std::string otherHash = Sha256::Of("something else");
    struct Case {
        const char* label;
        bool withAttachment;
        std::string partHash;
        HRESULT expected;
    };
    const Case cases[] = {
        {"NoAttachment", false, "", E_MIME_NO_ATTACHMENT},
        {"AlteredOnTheServer", true, otherHash, E_CONTENT_MISMATCH},
        {"Matching", true, rightHash, S_OK},
        {"WithoutHash", true, "", S_OK},
    };
    for (const Case& c : cases) {
        AddMail(std::string(c.label) + "-" + tag_ + ".bin/1/0/0", kDate,
                c.withAttachment ? bytes : std::string());
    }
    ASSERT_NO_FATAL_FAILURE(Deliver());
    POP3 pop3;
    ASSERT_EQ(ConfigureDirect(pop3, true, password_), 0);
    ASSERT_EQ(pop3.Refresh(), 0);
    Drive().SetPop3Client(&pop3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string name = std::string(c.label) + "-" + tag_ + ".bin";
        ItemInfo item = StoredFile(pop3, name, name, 1, 0);
        // An empty hash leaves partSha256 unset, so the WithoutHash case is written without a hash
        // check.
        if (!c.partHash.empty()) item.partSha256[0] = c.partHash;
        EXPECT_EQ(WriteItem(item, 0), c.expected);
        const std::string partFile = PartFile(name, item, 0);
        if (Succeeded(c.expected)) {
            EXPECT_EQ(Read(partFile), bytes);
        } else {
            // On failure the part's folder is empty, holding neither the part nor a pending file.
            EXPECT_EQ(Entries(fs::path(partFile).parent_path()), std::vector<std::string>{});
        }
    }
    pop3.Quit();
}

TEST_F(LocalTransferMailTest, MessageTheServerRefusesFailsTheWrite) {
    POP3 pop3;
    ASSERT_EQ(ConfigureDirect(pop3, true, password_), 0);
    Drive().SetPop3Client(&pop3);
    // The mailbox is never refreshed, and message 999999 is not on the server.
    ItemInfo item = Download("gone.txt", 0);
    item.parts[0] = 999999;
    EXPECT_EQ(WriteItem(item, 0), E_MAIL_FAILED);
    EXPECT_FALSE(Exists(PartFile("gone.txt", 0)));
    pop3.Quit();
}

}  // namespace
}  // namespace harbolinth
