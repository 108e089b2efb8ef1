/*
 * Integration tests that run the mailbox drive against live mail servers, reached through a
 * TreeStore that owns the drive. The fixture fills in an account from the environment and empties
 * its mailbox. It then hands the drive to a TreeStore that holds that account's single container.
 * Uploads go straight to the drive: CreateItem, then one WriteItem per part, then CompleteItem.
 * Listings instead go through the store, which is told to forget its cached children before each
 * count so it asks the server again. Tests fetch parts over POP3, delete through the store, and
 * check mode flags, error codes, proxy use and mails from other senders.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "mail/mime/MimeDecoder.h"
#include "mail/mime/Sha256.h"
#include "mail/pop3/POP3.h"
#include "mailstore/HarbolinthStoreRemote.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "store/ItemListing.h"
#include "store/TreeStore.h"
#include "tests/mail/net/MailEnv.h"
#include "tests/mailstore/MailboxCleaner.h"
#include "tests/mailstore/StrangerMail.h"
#include "transform/ArchiverDriver.h"

namespace harbolinth {
namespace {

namespace fs = std::filesystem;

// The file is read in binary mode so that part bytes compare exactly; a path that cannot be opened
// gives an empty string.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The mailbox drive against the real servers, on an account no other test uses ("dave"):
// each test starts from an empty mailbox.
class MailboxDriveTest : public test::MailEnvTest<> {
protected:
    void SetUp() override {
        MailEnvTest::SetUp();
        // When the environment skips the test, or the base setup failed, nothing is built, and
        // TearDown then finds an empty dir_ and removes nothing.
        if (IsSkipped() || HasFatalFailure()) return;
        const char* address = std::getenv("HARBOLINTH_TEST_DAVE_ADDRESS");
        const char* password = std::getenv("HARBOLINTH_TEST_DAVE_PASSWORD");
        ASSERT_TRUE(address && password) << "the mail environment has no account dave";
        account_.userName = address;
        account_.password = password;
        account_.pop3Server = env_.host;
        account_.pop3Port = env_.pop3sPort;
        account_.smtpServer = env_.host;
        account_.smtpPort = env_.smtpsPort;
        account_.ssl = 1;
        // The process id and the test name keep concurrent runs, and the tests in one run, from
        // sharing a directory; remove_all first clears what an earlier crashed run left behind.
        dir_ = fs::temp_directory_path() /
               ("harbolinth-mailbox-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        account_.fileListPath = (dir_ / "FileList.xml").string();
        // The mailbox is emptied before the drive is created, so every test sees only the mails it
        // sends itself.
        test::EmptyMailbox(account_, (dir_ / "empty-index.xml").string());
        auto drive = std::make_unique<HarbolinthStoreRemote>();
        // The raw pointer is taken before ownership moves into the store; it stays valid only
        // while store_ lives.
        drive_ = drive.get();
        drive_->SetArchiver(&archiver_);
        ASSERT_EQ(drive_->SetAccount(account_), 0);
        store_ = std::make_unique<TreeStore>(std::move(drive), 1);
        store_->AddAccountContainer(platform::Utf8ToUtf16(address),
                                    u"/" + platform::Utf8ToUtf16(address) + u"/", 1, 0,
                                    kContainerKindOrdinary);
        // folder_ is read back from the container just added, with path "/<address>/", and every
        // helper lists or uploads into it.
        ASSERT_TRUE(store_->GetContainerInfo(u"/" + platform::Utf8ToUtf16(address) + u"/", folder_));
    }
    void TearDown() override {
        // Resetting the store destroys the drive it owns, and only after that is the directory
        // removed.
        store_.reset();
        if (!dir_.empty()) fs::remove_all(dir_);
    }


    // Part files of random bytes, one per size.
    std::vector<std::string> MakeParts(const std::string& stem, std::initializer_list<size_t> sizes) {
        // A fixed seed makes the bytes the same on every run; each call starts again from the
        // seed, and files are named stem plus index, so a second call with the same stem
        // overwrites the first.
        std::mt19937 random(42);
        std::vector<std::string> files;
        for (size_t size : sizes) {
            const fs::path path = dir_ / (stem + std::to_string(files.size()));
            std::string bytes(size, '\0');
            for (char& c : bytes) c = static_cast<char>(random());
            // The temporary stream is closed at the end of this statement, so the bytes are on
            // disk before the path is returned.
            std::ofstream(path, std::ios::binary) << bytes;
            files.push_back(path.string());
        }
        return files;
    }

    // CreateItem, one WriteItem per part, CompleteItem: the steps of an upload job.
    void Upload(const std::u16string& name, const std::vector<std::string>& parts, int32_t encrypted = 0) {
        ItemInfo item;
        item.name = name;
        item.partFiles = parts;
        item.encrypted = encrypted;
        Upload(item);
    }
    void Upload(const ItemInfo& item) {
        const std::u16string& name = item.name;
        const std::vector<std::string>& parts = item.partFiles;
        ITreeStoreRemote::Out call;
        ASSERT_EQ(drive_->CreateItem(folder_, item, 0, call), S_OK);
        // CreateItem is expected to hand back a call that is already completed, not one still
        // pending.
        ASSERT_TRUE(call && call->State() == AsyncState::Completed);
        for (size_t n = 0; n < parts.size(); ++n) {
            // The label is name/count/index, for example "报告.bin/3/0" for the first of three
            // parts.
            const std::u16string label = name + u"/" + platform::Utf8ToUtf16(std::to_string(parts.size())) +
                                         u"/" + platform::Utf8ToUtf16(std::to_string(n));
            // The same out handle is reused, so it is reset before each call fills it again.
            call.Reset();
            ASSERT_EQ(drive_->WriteItem(item, label, static_cast<int64_t>(n), 0, call), S_OK) << n;
        }
        call.Reset();
        ASSERT_EQ(drive_->CompleteItem(item, 0, call), S_OK);
        EXPECT_EQ(call->PayloadCode(), 0);
    }

    std::vector<ItemInfo> ListFiles() {
        // Without forgetting the cached children, a listing taken before an upload or a delete
        // could be returned again.
        EXPECT_EQ(store_->ForgetChildren(folder_), S_OK);
        const auto counts = store_->GetChildCounts(folder_, false);
        EXPECT_EQ(counts.result, S_OK);
        std::vector<ItemInfo> items;
        // A failed count returns an empty list, so callers asserting a size fail there and not on
        // an index.
        if (Failed(counts.result)) return items;
        EXPECT_EQ(store_->LoadAndSortItems(folder_, counts.items, false), S_OK);
        for (int32_t i = 0; i < counts.items; ++i) {
            auto child = store_->GetChildInfo(folder_, i, false, false);
            EXPECT_EQ(child.result, S_OK);
            // Children that come back without info are skipped, so the result can be shorter than
            // counts.items.
            if (child.info) items.push_back(static_cast<ItemInfo&>(*child.info));
        }
        return items;
    }

    // The first part of a file of `count` parts, as an upload that was cut off after it
    // leaves it.
    void UploadFirstPartOnly(const std::u16string& name, int count) {
        // The label announces count parts but only part 0 is written, so the listing should show
        // the file as incomplete.
        ItemInfo item;
        item.name = name;
        item.partFiles = MakeParts("first", {100});
        ITreeStoreRemote::Out call;
        ASSERT_EQ(drive_->CreateItem(folder_, item, 0, call), S_OK);
        call.Reset();
        const std::u16string label = name + u"/" + platform::Utf8ToUtf16(std::to_string(count)) + u"/0";
        ASSERT_EQ(drive_->WriteItem(item, label, 0, 0, call), S_OK);
        call.Reset();
        ASSERT_EQ(drive_->CompleteItem(item, 0, call), S_OK);
    }

    // The listing once `count` files are there: the server hands a mail to the mailbox a
    // moment after it took it.
    std::vector<ItemInfo> ListWhenThere(size_t count) {
        std::vector<ItemInfo> files;
        // 300 tries 200 ms apart wait up to about a minute; if the count is never reached, the
        // last listing is returned and the caller's size check fails.
        for (int attempt = 0; attempt < 300; ++attempt) {
            files = ListFiles();
            if (files.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return files;
    }

    AccountRecord account_;
    ArchiverDriver archiver_;
    HarbolinthStoreRemote* drive_ = nullptr;
    std::unique_ptr<TreeStore> store_;
    ContainerInfo folder_;
    fs::path dir_;
};

TEST_F(MailboxDriveTest, UploadedPartsAreListedFetchedAndDeleted) {
    // Sizes 5700, 10000 and 1 give three parts, including a part of a single byte.
    const auto parts = MakeParts("part", {57 * 100, 10000, 1});
    Upload(u"报告.bin", parts);
    const auto files = ListFiles();
    ASSERT_EQ(files.size(), 1u);
    const ItemInfo& file = files[0];
    EXPECT_EQ(file.name, u"报告.bin");
    EXPECT_EQ(file.path, folder_.path + u"报告.bin");
    EXPECT_FALSE(file.incomplete);
    EXPECT_EQ(file.packed, 0);
    EXPECT_EQ(file.parts.size(), 3u);
    EXPECT_FALSE(file.remoteKey.empty());
    EXPECT_GT(file.modifiedTime, 0u);

    // Every part's mail carries that part's bytes.
    for (const auto& [index, number] : file.parts) {
        const std::string mail = (dir_ / ("mail" + std::to_string(index))).string();
        const std::string extracted = (dir_ / ("out" + std::to_string(index))).string();
        ASSERT_EQ(drive_->GetPop3().Retrieve(mail, number), 0);
        ASSERT_EQ(MimeDecoder::ExtractAttachment(mail, extracted), S_OK);
        EXPECT_EQ(ReadAll(extracted), ReadAll(parts[index])) << "part " << index;
    }
    // The POP3 session used for the fetches is closed before the store deletes the file.
    drive_->GetPop3().Quit();

    EXPECT_EQ(store_->DeleteItem(file), S_OK);
    EXPECT_TRUE(ListFiles().empty());
}

// Every part's mail tells its attachment's SHA-256 and the file's size and time; a plain
// file of one part is its own whole-file hash, a folder's is that of its set of volumes.
TEST_F(MailboxDriveTest, PartMailsTellTheListingTheirHashesAndTheFilesSizeAndTime) {
    // Both items carry the same time so that each listed fileTime can be checked against one
    // value.
    const uint64_t fileTime = platform::FileTimeFromUnix(1700000000, 500000000);
    ItemInfo plain;
    plain.name = u"six.txt";
    plain.partFiles = MakeParts("six", {6});
    plain.size = 6;
    plain.modifiedTime = fileTime;
    Upload(plain);
    ItemInfo folder;
    folder.name = u"照片";
    folder.isFolder = 1;
    folder.partFiles = MakeParts("set", {4000, 1000});
    folder.modifiedTime = fileTime;
    Upload(folder);

    const auto files = ListWhenThere(2);
    ASSERT_EQ(files.size(), 2u);
    for (const ItemInfo& file : files) {
        // The listing order is not assumed, so each listed file is matched to what was sent by its
        // name.
        const ItemInfo& sent = file.name == plain.name ? plain : folder;
        SCOPED_TRACE(platform::Utf16ToUtf8(file.name));
        EXPECT_TRUE(file.originalSize);
        EXPECT_EQ(file.fileTime, fileTime);
        ASSERT_EQ(file.partSha256.size(), sent.partFiles.size());
        for (const auto& [index, hash] : file.partSha256) {
            EXPECT_EQ(hash, Sha256::OfFile(sent.partFiles[static_cast<size_t>(index)])) << index;
        }
    }
    const ItemInfo& six = files[0].name == plain.name ? files[0] : files[1];
    const ItemInfo& set = files[0].name == plain.name ? files[1] : files[0];
    EXPECT_EQ(six.size, 6u) << "the file's own size, not the mail's";
    EXPECT_EQ(six.fileSha256, Sha256::OfFile(plain.partFiles[0]));
    // 5000 is the two volumes together, 4000 + 1000.
    EXPECT_EQ(set.size, 5000u);
    EXPECT_EQ(set.fileSha256, Sha256::OfFiles(folder.partFiles));
    for (const ItemInfo& file : files) EXPECT_EQ(store_->DeleteItem(file), S_OK);
}

TEST_F(MailboxDriveTest, ModeDigitFollowsEncryptionAndTheArchiverFlag) {
    // The archiver flag is read at upload time: both .7z uploads happen while it is on, and
    // plain.txt after it is turned off.
    archiver_.SetUseArchiver(1);
    Upload(u"packed.7z", MakeParts("p", {100}));
    Upload(u"secret.7z", MakeParts("s", {100}), 1);
    archiver_.SetUseArchiver(0);
    Upload(u"plain.txt", MakeParts("t", {100}));
    std::map<std::u16string, std::pair<int32_t, int32_t>> modes;
    for (const ItemInfo& item : ListFiles()) modes[item.name] = {item.packed, item.encrypted};
    EXPECT_EQ(modes[u"packed.7z"], std::make_pair(1, 0));
    EXPECT_EQ(modes[u"secret.7z"], std::make_pair(1, 1));
    EXPECT_EQ(modes[u"plain.txt"], std::make_pair(0, 0));
}

TEST_F(MailboxDriveTest, RootAndLaterWindowsHaveNothingToList) {
    ITreeStoreRemote::Out call;
    // The root is no account container, so the drive reports S_FALSE and creates no call.
    EXPECT_EQ(drive_->ListSubContainersAndItemCount(store_->GetRootInfo(), call), S_FALSE);
    EXPECT_FALSE(call);
    Upload(u"f", MakeParts("f", {10}));
    // Counting first makes the store load the folder, so the single item is there before a later
    // window is asked for.
    ASSERT_EQ(store_->GetChildCounts(folder_, false).items, 1);
    ASSERT_EQ(drive_->ListSubItems(folder_, 31, 31, 1, call), S_OK);
    auto listing = call->TakePayload<ItemListing>();
    ASSERT_TRUE(listing);
    EXPECT_TRUE(listing->items.empty());
}

TEST_F(MailboxDriveTest, AnItemWithoutPartsDeletesNothingAndReportsFailure) {
    Upload(u"kept", MakeParts("k", {10}));
    auto files = ListFiles();
    ASSERT_EQ(files.size(), 1u);
    ItemInfo noParts = files[0];
    noParts.parts.clear();
    ITreeStoreRemote::Out call;
    // The call itself succeeds; the failure to delete is told by payload code 1, and the file
    // stays listed.
    ASSERT_EQ(drive_->DeleteItem(noParts, call), S_OK);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->PayloadCode(), 1);
    EXPECT_EQ(ListFiles().size(), 1u);
}

TEST_F(MailboxDriveTest, WrongPasswordIsReportedAsSuch) {
    account_.password = "not the password";
    // SetAccount still returns 0 with the wrong password, so the refusal only shows on first use:
    // a logon error from listing, an SMTP connect error from creating.
    ASSERT_EQ(drive_->SetAccount(account_), 0);
    EXPECT_EQ(store_->GetChildCounts(folder_, false).result, E_MAIL_LOGON_REFUSED);
    ItemInfo item;
    item.name = u"f";
    ITreeStoreRemote::Out call;
    EXPECT_EQ(drive_->CreateItem(folder_, item, 0, call), E_SMTP_CONNECT_FAILED);
}

TEST_F(MailboxDriveTest, WorksThroughAProxyWithTheAccountsProxyPassword) {
    // A SOCKS5 proxy with its own user and password is set on the account, and SetAccount is
    // called again so the drive picks it up.
    account_.proxy.type = ProxySettings::kSocks5;
    account_.proxy.server = env_.proxyHost;
    account_.proxy.port = env_.socksAuthPort;
    account_.proxy.userName = env_.proxyUser;
    account_.proxy.password = env_.proxyPassword;
    ASSERT_EQ(drive_->SetAccount(account_), 0);
    Upload(u"via-proxy.bin", MakeParts("v", {3000}));
    const auto files = ListFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, u"via-proxy.bin");
}

TEST_F(MailboxDriveTest, DeletionUsesTheCurrentMessageNumbers) {
    Upload(u"first", MakeParts("a", {10}));
    Upload(u"second", MakeParts("b", {10}));
    auto files = ListFiles();
    ASSERT_EQ(files.size(), 2u);
    // second is copied from the listing before first is deleted, so its message numbers are the
    // ones from before the renumbering.
    const ItemInfo second = files[0].name == u"second" ? files[0] : files[1];
    // Another client deletes the first file's mail: the second file's number moves down.
    const ItemInfo first = files[0].name == u"first" ? files[0] : files[1];
    ASSERT_EQ(store_->DeleteItem(first), S_OK);
    EXPECT_EQ(store_->DeleteItem(second), S_OK) << "listed before the renumbering";
    EXPECT_TRUE(ListFiles().empty());
}

// Anyone can mail the account a Subject in the storage layout. A stranger's part must not
// complete the account's own file of that name, nor may a stranger's complete copy hide
// the account's file; both stay listed, marked as another sender's.
TEST_F(MailboxDriveTest, AStrangersMailsNeitherJoinNorHideTheAccountsFiles) {
    // The order mixes senders: the stranger's part follows the account's partial notes.txt, and
    // the stranger's complete report.pdf comes before the account's partial copy.
    UploadFirstPartOnly(u"notes.txt", 2);
    test::MailFromStranger(env_, account_.userName, "notes.txt/2/1/0", "not yours",
                           (dir_ / "stranger-part").string());
    test::MailFromStranger(env_, account_.userName, "report.pdf/1/0/0", "fake report",
                           (dir_ / "stranger-copy").string());
    UploadFirstPartOnly(u"report.pdf", 2);

    // Four entries are expected, one from each sender for each of the two names.
    const auto files = ListWhenThere(4);
    ASSERT_EQ(files.size(), 4u);
    std::map<std::pair<std::u16string, bool>, const ItemInfo*> byNameAndOrigin;
    // Keying on name and origin keeps a stranger's entry from overwriting the account's entry of
    // the same name.
    for (const ItemInfo& file : files) byNameAndOrigin[{file.name, file.foreignSender}] = &file;
    for (const std::u16string& name : {std::u16string(u"notes.txt"), std::u16string(u"report.pdf")}) {
        const ItemInfo* own = byNameAndOrigin[{name, false}];
        const ItemInfo* strangers = byNameAndOrigin[{name, true}];
        ASSERT_TRUE(own && strangers) << platform::Utf16ToUtf8(name);
        EXPECT_TRUE(own->incomplete) << "only its first part is the account's own";
        EXPECT_EQ(own->parts.size(), 1u);
        EXPECT_EQ(own->sender, account_.userName);
        EXPECT_EQ(strangers->sender, test::StrangerAddress());
        EXPECT_EQ(strangers->parts.size(), 1u);
    }
    const ItemInfo* strangersCopy = byNameAndOrigin[{u"report.pdf", true}];
    // The stranger's report.pdf was a whole file of one part, so it lists as complete even though
    // the account's own copy is not.
    EXPECT_FALSE(strangersCopy->incomplete);

    // Deleting the account's file leaves the stranger's mail of that name alone.
    const ItemInfo ownNotes = *byNameAndOrigin[{u"notes.txt", false}];
    EXPECT_EQ(store_->DeleteItem(ownNotes), S_OK);
    const auto left = ListFiles();
    ASSERT_EQ(left.size(), 3u);
    for (const ItemInfo& file : left) {
        // Only the account's notes.txt may be gone; the stranger's notes.txt and both report.pdf
        // entries must remain.
        EXPECT_FALSE((file.name == u"notes.txt" && !file.foreignSender));
    }
}

}  // namespace
}  // namespace harbolinth
