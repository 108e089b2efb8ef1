/*
 * Checks that BinaryFileJobStore writes a transfer family as one fixed-size binary record
 * "<family>.jsf", and each folder or file job as "<family>.<job>.jsk", in the account's Jobs
 * folder, and that Load rebuilds the families with their jobs. Each test gets a fresh root under
 * the system temp folder and opens the store for one account. Records are built through
 * SaveFamily/SaveJob or the static record builders, then read back with Load, written raw to plant
 * damaged files, or compared byte by byte against an expected layout. Load is always given the
 * mailbox store first and the local store second.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "transfer/BinaryFileJobStore.h"
#include "transfer/DirectoryJob.h"
#include "transfer/FileJob.h"
#include "transfer/JobFamily.h"
#include "transform/CryptoAPI.h"
#include "tests/platform/InterruptedSave.h"

namespace harbolinth {
namespace {

namespace fs = std::filesystem;

class BinaryFileJobStoreTest : public ::testing::Test {
protected:
    // The root name holds the process id and the test name, so concurrent test processes and
    // separate tests never share files. Removing it first clears whatever an earlier run left
    // behind.
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("harbolinth-jobs-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        // RecordsHoldEveryFieldAtItsOffset enciphers the expected password with this same
        // passphrase, so the two must change together.
        store_.emplace(root_.string(), "Harbolinth job store passphrase #1");
        store_->Open("me@example.org");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path Jobs() const { return root_ / "me@example.org" / "Jobs"; }

    // Family 7 copies from local() to mailbox() with the download flag false. Every field gets a
    // value that differs from its default, so a round trip that drops a field shows up. totalBytes
    // stays unset on purpose.
    std::unique_ptr<JobFamily> Upload() {
        auto family = std::make_unique<JobFamily>(7, local(), mailbox(), false);
        family->sourcePath = u"/home/报告/";
        family->destinationPath = u"/me@example.org/";
        family->state = FamilyState::Stopped;
        family->error = E_ABORT;
        family->overwrite = OverwriteDecision::SkipAll;
        family->bytesDone = 12345;
        family->creationTime = 133000000000000000ULL;
        family->accumulatedRunTime = 99;
        family->SetPasswordText("s3cret pass");
        return family;
    }

    static void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
        // Writes the bytes as given, replacing any file already there; the tests use it to plant
        // records that SaveFamily or SaveJob would never write.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    static std::string ReadAll(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Stand-ins for the two stores: only their identity matters to the store.
    TreeStore* local() { return reinterpret_cast<TreeStore*>(&localTag_); }
    TreeStore* mailbox() { return reinterpret_cast<TreeStore*>(&mailTag_); }

    fs::path root_;
    std::optional<BinaryFileJobStore> store_;
    int localTag_ = 0;
    int mailTag_ = 0;
};

TEST_F(BinaryFileJobStoreTest, FamilyRoundTripsWithAbsentTotalAndHiddenPassword) {
    auto family = Upload();
    store_->SaveFamily(*family);
    const std::string bytes = ReadAll(Jobs() / "7.jsf");
    // 1364 is the fixed family record size: 32 header bytes, two 522-byte paths, 256 password
    // bytes and four 8-byte counters.
    ASSERT_EQ(bytes.size(), 1364u);
    // Offset 1332 is the 8-byte total field, the same offset RecordsHoldEveryFieldAtItsOffset
    // checks.
    EXPECT_EQ(bytes.substr(1332, 8), std::string(8, '\xFF')) << "absent total: all bits set";
    EXPECT_EQ(bytes.find("s3cret"), std::string::npos) << "password field is enciphered";

    JobStore::FamilyMap loaded;
    store_->Load(loaded, mailbox(), local());
    ASSERT_EQ(loaded.count(7), 1u);
    const JobFamily& back = *loaded[7];
    EXPECT_FALSE(back.totalBytes.has_value());
    EXPECT_EQ(back.PasswordText(), "s3cret pass");
    EXPECT_EQ(back.sourcePath, u"/home/报告/");
    EXPECT_EQ(back.destinationPath, u"/me@example.org/");
    EXPECT_EQ(back.state, FamilyState::Stopped);
    EXPECT_EQ(back.error, E_ABORT);
    EXPECT_EQ(back.overwrite, OverwriteDecision::SkipAll);
    EXPECT_EQ(back.bytesDone, 12345u);
    EXPECT_EQ(back.creationTime, 133000000000000000ULL);
    EXPECT_EQ(back.accumulatedRunTime, 99u);
    // The family was built with the download flag false, so Load has to put the local store back
    // as the source, even though it receives the mailbox store first.
    EXPECT_EQ(back.source, local()) << "an upload reads from the local store";
    EXPECT_EQ(back.destination, mailbox());

    // A second save of the same family overwrites 7.jsf, and the total that is now set replaces
    // the all-ones marker.
    family->totalBytes = 500;
    store_->SaveFamily(*family);
    loaded.clear();
    store_->Load(loaded, mailbox(), local());
    ASSERT_TRUE(loaded[7]->totalBytes.has_value());
    EXPECT_EQ(*loaded[7]->totalBytes, 500u);
}

// A family file cut short by a crash would be dropped at the next login, and the family
// with it: a save killed at any byte leaves the last whole record.
TEST_F(BinaryFileJobStoreTest, ASaveCutShortLeavesTheLastWholeRecord) {
    auto family = Upload();
    // The cuts are at the first byte, after one byte, in the middle, and one byte short of the
    // 1364-byte record. In each round a whole save of bytesDone 1 comes first, then a save of
    // bytesDone 2 is cut short, and Load must still return 1.
    for (const size_t cut : {size_t{0}, size_t{1}, size_t{700}, size_t{1363}}) {
        family->bytesDone = 1;
        store_->SaveFamily(*family);
        family->bytesDone = 2;
        EXPECT_FALSE(test::SaveCutAt(cut, [&] { store_->SaveFamily(*family); })) << cut;
        JobStore::FamilyMap loaded;
        store_->Load(loaded, mailbox(), local());
        ASSERT_EQ(loaded.count(7), 1u) << "cut at " << cut;
        EXPECT_EQ(loaded[7]->bytesDone, 1u) << "cut at " << cut;
    }
    // Only 7.jsf remains, so none of the cut-short saves left a partly written file behind in the
    // folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(Jobs()), {}), 1) << "no temporary file stays";
}

TEST_F(BinaryFileJobStoreTest, JobsRoundTripInQueueOrder) {
    auto family = Upload();
    ContainerInfo source, parent;
    source.path = u"/home/报告/sub/";
    parent.path = u"/me@example.org/";
    // reserved1 is set to a non-zero value so that the check after Load proves it was stored.
    parent.reserved1 = 1;
    DirectoryJob folder(11, family.get(), source, parent);
    folder.stage = 1;
    folder.createdContainer.path = u"/me@example.org/sub/";
    ItemInfo file;
    file.path = u"/home/报告/a.bin";
    file.name = u"a.bin";
    file.size = 250;
    file.modifiedTime = 42;
    file.remoteKey = "000000016b1def07";
    FileJob upload(12, family.get(), file, parent, 100);
    upload.stage = 2;
    // Pairs of block index and done flag; the file record stores the flags after the block count.
    upload.blocks = {{0, 1}, {1, 0}, {2, 0}};
    upload.destinationItem.path = u"/me@example.org/a.bin";
    upload.destinationItem.sequence = 2;
    store_->SaveFamily(*family);
    store_->SaveJob(upload);
    // The upload is saved before the folder job, yet Load returns the folder job first, so the
    // order comes from Load and not from the order of the saves.
    store_->SaveJob(folder);
    // A file job record is 2417 fixed bytes plus 4 per block, so 3 blocks give 2429. With
    // destinationItem.parts empty it carries no mail numbers.
    EXPECT_EQ(fs::file_size(Jobs() / "7.12.jsk"), 2417u + 4 * 3) << "an upload has no parts map";
    EXPECT_EQ(fs::file_size(Jobs() / "7.11.jsk"), 1610u);

    JobStore::FamilyMap loaded;
    store_->Load(loaded, mailbox(), local());
    ASSERT_EQ(loaded[7]->jobs.size(), 2u);
    const auto& first = static_cast<const DirectoryJob&>(*loaded[7]->jobs.front());
    ASSERT_EQ(first.Kind(), JobKind::Directory) << "folder jobs go to the front";
    // Only the path was set. Load derives the name from it: "/home/报告/sub/" gives "sub".
    EXPECT_EQ(first.sourceContainer.name, u"sub");
    EXPECT_EQ(first.destinationParent.reserved1, 1);
    EXPECT_EQ(first.createdContainer.path, u"/me@example.org/sub/");
    EXPECT_EQ(first.stage, 1u);
    const auto& second = static_cast<const FileJob&>(*loaded[7]->jobs.back());
    EXPECT_EQ(second.sourceItem.name, u"a.bin");
    EXPECT_EQ(second.sourceItem.size, 250u);
    EXPECT_EQ(second.sourceItem.remoteKey, "000000016b1def07");
    EXPECT_EQ(second.blocks, upload.blocks);
    EXPECT_EQ(second.blockSize, 100u);
    EXPECT_EQ(second.stage, 2u);
    EXPECT_EQ(second.destinationItem.sequence, 2);
    EXPECT_TRUE(second.destinationItem.parts.empty());

    // With two parts set, the record grows by 4 bytes per part, and the part map comes back whole.
    upload.destinationItem.parts = {{0, 5}, {1, 8}};  // a download carries its mail numbers
    store_->SaveJob(upload);
    loaded.clear();
    store_->Load(loaded, mailbox(), local());
    EXPECT_EQ(static_cast<const FileJob&>(*loaded[7]->jobs.back()).destinationItem.parts, upload.destinationItem.parts);
}

TEST_F(BinaryFileJobStoreTest, DamagedFilesAreSkipped) {
    auto family = Upload();
    store_->SaveFamily(*family);
    // FamilyRecord returns the bytes that SaveFamily writes, so each variant below differs from a
    // valid record in one respect.
    const std::vector<uint8_t> good = store_->FamilyRecord(*family);
    ItemInfo file;
    file.path = u"/f";
    FileJob job(12, family.get(), file, ContainerInfo(), 100);
    job.blocks = {{0, 0}};
    const std::vector<uint8_t> jobRecord = BinaryFileJobStore::FileJobRecord(job);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool familyFile;
    };
    std::vector<uint8_t> shortFamily(good.begin(), good.end() - 1);
    std::vector<uint8_t> longFamily = good;
    longFamily.push_back(0);
    std::vector<uint8_t> wrongSize = good;
    // Byte 0 is the low byte of the size field, so the record now claims a size other than its own
    // length.
    wrongSize[0] = 0x55;
    std::vector<uint8_t> negativeParts = jobRecord;
    // Offset 2409 is the block count. The job has one block, so its record is 2421 bytes, too
    // short for the 9 blocks the count now claims.
    negativeParts[2409] = 9;  // more blocks than the record holds
    std::vector<uint8_t> negativeBlocks = jobRecord;
    // Offset 2412 is the high byte of the block count, so the count reads as negative. The file
    // name, with its "12x" job part, is also not a valid name.
    negativeBlocks[2412] = 0xFF;
    const Case cases[] = {
        {"8.jsf", shortFamily, true},     {"9.jsf", longFamily, true},
        {"10.jsf", wrongSize, true},      {"7.13.jsk", jobRecord, false},  // ids differ from the name
        {"7.12.jsk", negativeParts, false}, {"x7.12.jsk", jobRecord, false},
        {"7.12x.jsk", negativeBlocks, false},
    };
    for (const auto& c : cases) WriteBytes(Jobs() / c.name, c.bytes);
    JobStore::FamilyMap loaded;
    store_->Load(loaded, mailbox(), local());
    // Families 8, 9 and 10 are all rejected: one byte short, one byte long, and a size field that
    // disagrees with the length.
    EXPECT_EQ(loaded.size(), 1u) << "only 7.jsf is whole";
    ASSERT_EQ(loaded.count(7), 1u);
    // None of the job files is attached to family 7: the ids don't match the name, the counts are
    // wrong, or the names can't be parsed.
    EXPECT_TRUE(loaded[7]->jobs.empty());
}

// What a login does (load, then remove every loaded family) must leave nothing to load
// again, even for a family file whose record names another family.
TEST_F(BinaryFileJobStoreTest, AFamilyFiledUnderAnotherIdIsNotLoaded) {
    auto family = Upload();
    // The record names family 7 but is filed as 12.jsf. Loading it as 7 would make RemoveFamily(7)
    // miss the file, so it would be found again at every login.
    WriteBytes(Jobs() / "12.jsf", store_->FamilyRecord(*family));  // the record says 7
    JobStore::FamilyMap loaded;
    store_->Load(loaded, mailbox(), local());
    EXPECT_TRUE(loaded.empty());
    // This repeats what a login does. Since nothing was loaded nothing is removed, and the second
    // Load shows the misfiled record is still ignored.
    for (const auto& [id, loadedFamily] : loaded) store_->RemoveFamily(id);
    JobStore::FamilyMap again;
    store_->Load(again, mailbox(), local());
    EXPECT_TRUE(again.empty());
}

// Expected bytes of one field of a record.
struct Field {
    const char* name;
    size_t offset;
    std::vector<uint8_t> bytes;
};

// Little-endian, low byte first: Le(0x1234, 4) gives 34 12 00 00.
std::vector<uint8_t> Le(uint64_t value, size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
}
// Taking int64_t lets negative fields be expected as two's complement: Le32(-2) gives FE FF FF FF.
std::vector<uint8_t> Le32(int64_t value) { return Le(static_cast<uint64_t>(value), 4); }
std::vector<uint8_t> Le64(uint64_t value) { return Le(value, 8); }
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// A text field: UTF-16LE or bytes, zero-filled to 261 characters.
std::vector<uint8_t> Wide(const std::u16string& text) {
    std::vector<uint8_t> bytes(522, 0);
    for (size_t i = 0; i < text.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(text[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
    return bytes;
}
std::vector<uint8_t> Narrow(const std::string& text) {
    // A narrow field is 261 single bytes, with zeros after the text.
    std::vector<uint8_t> bytes(261, 0);
    std::copy(text.begin(), text.end(), bytes.begin());
    return bytes;
}

// A text field that fills all its 261 characters (no zero at the end) reads as the 260 a
// save holds, so a loaded family or job saves and loads back the same.
TEST_F(BinaryFileJobStoreTest, TextFieldsWithoutTheirZeroReadAsMuchAsASaveHolds) {
    auto family = Upload();
    std::vector<uint8_t> familyRecord = store_->FamilyRecord(*family);
    const std::vector<uint8_t> path = Wide(std::u16string(261, u'A'));  // the source path
    // Offset 32 is the source path field. 261 'A's fill every unit, so no terminating zero is
    // left.
    std::copy(path.begin(), path.end(), familyRecord.begin() + 32);
    WriteBytes(Jobs() / "7.jsf", familyRecord);
    ItemInfo file;
    file.path = u"/f";
    FileJob job(12, family.get(), file, ContainerInfo(), 100);
    std::vector<uint8_t> jobRecord = BinaryFileJobStore::FileJobRecord(job);
    // Offset 2148 is the 261-byte remote key field, filled with 'k' so that it too has no zero.
    std::fill_n(jobRecord.begin() + 2148, 261, 'k');  // the remote key
    WriteBytes(Jobs() / "7.12.jsk", jobRecord);

    JobStore::FamilyMap loaded;
    store_->Load(loaded, mailbox(), local());
    ASSERT_EQ(loaded.count(7), 1u);
    // Only 260 characters are kept, the most a save writes, so saving the loaded family again
    // yields a valid record.
    EXPECT_EQ(loaded[7]->sourcePath, std::u16string(260, u'A'));
    ASSERT_EQ(loaded[7]->jobs.size(), 1u);
    const auto& loadedJob = static_cast<const FileJob&>(*loaded[7]->jobs.front());
    EXPECT_EQ(loadedJob.sourceItem.remoteKey, std::string(260, 'k'));
}

// The fields must cover the record without gap or overlap, each holding exactly its bytes.
void ExpectLayout(const std::vector<uint8_t>& record, const std::vector<Field>& fields) {
    // end is where the previous field stopped. Each field must start exactly there, so a gap or an
    // overlap fails the first check.
    size_t end = 0;
    for (const Field& field : fields) {
        EXPECT_EQ(field.offset, end) << field.name << " follows the field before it";
        // This stops the test before reading past the record when a field's expected bytes run
        // beyond it.
        ASSERT_LE(field.offset + field.bytes.size(), record.size()) << field.name;
        const std::vector<uint8_t> actual(record.begin() + field.offset,
                                          record.begin() + field.offset + field.bytes.size());
        EXPECT_EQ(actual, field.bytes) << field.name << " at " << field.offset;
        end = field.offset + field.bytes.size();
    }
    EXPECT_EQ(end, record.size()) << "every byte is some field's";
}

// The three records byte by byte, with every field at its offset; text fields take 260
// characters whole (the zero after them is the field's last one).
TEST_F(BinaryFileJobStoreTest, RecordsHoldEveryFieldAtItsOffset) {
    // A slash, 258 characters and a slash make 260 units, the longest text that still leaves the
    // field's final zero.
    const std::u16string longest = u"/" + std::u16string(258, u'报') + u"/";  // 260 characters
    // Family 9 goes from the mailbox to local with the download flag true, the mirror image of
    // Upload(), so the download flag is checked set.
    JobFamily family(9, mailbox(), local(), true);
    family.state = FamilyState::Completed;
    family.cancel = 1;
    family.error = E_MAIL_FAILED;
    family.overwrite = OverwriteDecision::OverwriteAll;
    family.sourcePath = u"/me@example.org/a.bin";
    family.destinationPath = longest;
    family.SetPasswordText("pw");
    // 0x123456789A needs more than 32 bits, so the test checks all 8 bytes of the total field.
    family.totalBytes = 0x123456789AULL;
    family.bytesDone = 77;
    family.creationTime = 133000000000000001ULL;
    family.accumulatedRunTime = 5;
    // The expected password bytes are the family's 256-byte password buffer, enciphered in place
    // with the store's passphrase. length goes in and comes back as 256.
    std::vector<uint8_t> password(family.password.begin(), family.password.end());
    CryptoAPI cipher;
    ASSERT_EQ(cipher.SetPassword("Harbolinth job store passphrase #1"), S_OK);
    uint32_t length = 256;
    ASSERT_EQ(cipher.Encrypt(password.data(), length, 256, true), S_OK);
    // Offsets add up field by field: 32 + 522 = 554, + 522 = 1076, + 256 = 1332, then 8 bytes each
    // for total, done, created and running, ending at 1364.
    ExpectLayout(store_->FamilyRecord(family),
                 {{"size", 0, Le32(1364)}, {"id", 4, Le32(9)}, {"state", 8, Le32(5)}, {"cancel", 12, Le32(1)},
                  {"error", 16, Le32(0x804F0000)}, {"overwrite", 20, Le32(2)}, {"zero", 24, Le32(0)},
                  {"download", 28, Le32(1)}, {"source", 32, Wide(family.sourcePath)},
                  {"destination", 554, Wide(longest)}, {"password", 1076, password},
                  {"total", 1332, Le64(0x123456789AULL)}, {"done", 1340, Le64(77)},
                  {"created", 1348, Le64(133000000000000001ULL)}, {"running", 1356, Le64(5)}});

    ContainerInfo source, parent;
    source.name = u"sub";
    source.path = u"/home/sub/";
    source.reserved1 = 1;
    // A negative reserved value checks that these fields are stored as signed 32-bit values.
    source.reserved2 = -2;
    parent.path = u"/me@example.org/";
    parent.reserved1 = 3;
    parent.reserved2 = 4;
    DirectoryJob folder(21, &family, source, parent);
    folder.createdContainer.path = longest;
    folder.createdContainer.reserved1 = 5;
    folder.createdContainer.reserved2 = 6;
    folder.stage = 1;
    // Three 522-byte paths after the 16-byte header end at 1582. Three pairs of 4-byte reserved
    // values end at 1606, and the stage makes the total 1610.
    ExpectLayout(BinaryFileJobStore::DirectoryJobRecord(folder),
                 {{"size", 0, Le32(1610)}, {"family", 4, Le32(9)}, {"job", 8, Le32(21)}, {"kind", 12, Le32(1)},
                  {"source", 16, Wide(source.path)}, {"parent", 538, Wide(parent.path)},
                  {"created", 1060, Wide(longest)}, {"source reserved", 1582, Concat(Le32(1), Le32(-2))},
                  {"parent reserved", 1590, Concat(Le32(3), Le32(4))},
                  {"created reserved", 1598, Concat(Le32(5), Le32(6))}, {"stage", 1606, Le32(1)}});

    ItemInfo stored;
    stored.name = u"a.bin";
    stored.path = u"/me@example.org/a.bin";
    // The size 0x100000002 has bits above 32, so the 8-byte source size field is checked in full.
    stored.size = 0x100000002ULL;
    stored.modifiedTime = 133000000000000002ULL;
    stored.sequence = 12;
    stored.remoteKey = "000000016b1def07";
    ContainerInfo home;
    home.path = u"/home/";
    home.reserved1 = 7;
    home.reserved2 = 8;
    FileJob download(22, &family, stored, home, 1048576);
    download.stage = 2;
    download.blocks = {{0, 1}, {1, 0}, {2, 1}};
    download.destinationItem.path = u"/home/a.bin";
    download.destinationItem.sequence = 2;
    download.destinationItem.parts = {{0, 12}, {1, 15}, {2, 13}};
    // 2417 fixed bytes, then 4 per done flag and 4 per mail number: three blocks and three parts
    // add 24 bytes. The mail numbers follow the order of the part map.
    ExpectLayout(BinaryFileJobStore::FileJobRecord(download),
                 {{"size", 0, Le32(2417 + 4 * 6)}, {"family", 4, Le32(9)}, {"job", 8, Le32(22)},
                  {"kind", 12, Le32(2)}, {"source size", 16, Le64(0x100000002ULL)},
                  {"source time", 24, Le64(133000000000000002ULL)}, {"source", 32, Wide(stored.path)},
                  {"destination folder", 554, Wide(u"/home/")}, {"destination", 1076, Wide(u"/home/a.bin")},
                  {"source sequence", 1598, Le64(12)}, {"folder reserved", 1606, Concat(Le32(7), Le32(8))},
                  {"destination sequence", 1614, Le64(2)}, {"stage", 1622, Le32(2)},
                  {"reserved", 1626, std::vector<uint8_t>(522, 0)}, {"remote key", 2148, Narrow(stored.remoteKey)},
                  {"blocks", 2409, Le32(3)}, {"block size", 2413, Le32(1048576)},
                  {"done flags", 2417, Concat(Concat(Le32(1), Le32(0)), Le32(1))},
                  {"mail numbers", 2429, Concat(Concat(Le32(12), Le32(15)), Le32(13))}});
}

// What Load must pass over besides the damaged files of DamagedFilesAreSkipped: each file
// alone next to a whole family 7 and nothing else.
TEST_F(BinaryFileJobStoreTest, RecordsThatDoNotFitTheirNameOrKindAreIgnored) {
    auto family = Upload();
    store_->SaveFamily(*family);
    // Family 8 is saved next to family 7 in every case, to show that a job file is never attached
    // to the wrong family.
    JobFamily other(8, local(), mailbox(), false);
    ContainerInfo source;
    source.path = u"/a/";
    DirectoryJob folder(12, family.get(), source, ContainerInfo());
    ItemInfo file;
    file.path = u"/f";
    FileJob job(12, family.get(), file, ContainerInfo(), 100);
    const std::vector<uint8_t> folderRecord = BinaryFileJobStore::DirectoryJobRecord(folder);
    // FileJob with one block would add 4 bytes, but this job has none, so its record is the bare
    // 2417 bytes.
    const std::vector<uint8_t> fileRecord = BinaryFileJobStore::FileJobRecord(job);  // 2417 bytes

    struct Case {
        const char* name;
        std::string file;
        std::vector<uint8_t> bytes;
        size_t loadedJobs;
    };
    // Resized; the size field says the new size unless keepSizeField.
    auto resized = [](std::vector<uint8_t> bytes, size_t size, bool keepSizeField = false) {
        bytes.resize(size, 0);
        if (!keepSizeField) std::copy_n(Le32(static_cast<int64_t>(size)).begin(), 4, bytes.begin());
        return bytes;
    };
    // Offset 12 is the kind field: 1 for a folder job and 2 for a file job.
    auto ofKind = [](std::vector<uint8_t> bytes, uint8_t kind) {
        bytes[12] = kind;
        return bytes;
    };
    const Case cases[] = {
        {"FolderRecordIsWhole", "7.12.jsk", folderRecord, 1},
        {"FileRecordIsWhole", "7.12.jsk", fileRecord, 1},
        {"FamilyIdOfTheNameDiffers", "8.12.jsk", fileRecord, 0},
        {"FolderRecordOneByteLonger", "7.12.jsk", resized(folderRecord, 1611), 0},
        {"FileRecordOneByteShort", "7.12.jsk", resized(fileRecord, 2416), 0},
        {"SizeFieldDiffersFromTheFile", "7.12.jsk", resized(fileRecord, 2421, true), 0},
        {"UnknownKind", "7.12.jsk", ofKind(fileRecord, 3), 0},
        {"FolderKindInAFileRecord", "7.12.jsk", ofKind(fileRecord, 1), 0},
    };
    // Family 8 is saved once, before the loop, and stays for every case.
    store_->SaveFamily(other);
    for (const auto& c : cases) {
        WriteBytes(Jobs() / c.file, c.bytes);
        JobStore::FamilyMap loaded;
        store_->Load(loaded, mailbox(), local());
        ASSERT_EQ(loaded.count(7), 1u) << c.name;
        ASSERT_EQ(loaded.count(8), 1u) << c.name;
        EXPECT_EQ(loaded[7]->jobs.size(), c.loadedJobs) << c.name;
        EXPECT_TRUE(loaded[8]->jobs.empty()) << c.name;
        // Each planted file is removed after its case, so every case is loaded alone with the two
        // families.
        fs::remove(Jobs() / c.file);
    }
}

TEST_F(BinaryFileJobStoreTest, RemovalsDeleteOnlyTheirOwnFiles) {
    auto family = Upload();
    ItemInfo file;
    file.path = u"/f";
    FileJob job(12, family.get(), file, ContainerInfo(), 100);
    store_->SaveFamily(*family);
    store_->SaveJob(job);
    // Removing a family deletes only its .jsf. Its job files stay until RemoveJob is called for
    // each of them.
    store_->RemoveFamily(7);
    EXPECT_FALSE(fs::exists(Jobs() / "7.jsf"));
    EXPECT_TRUE(fs::exists(Jobs() / "7.12.jsk"));
    store_->RemoveJob(7, 12);
    EXPECT_FALSE(fs::exists(Jobs() / "7.12.jsk"));
}

TEST_F(BinaryFileJobStoreTest, AccountNamesThatLeaveTheDataFolderGetNoJobsFolder) {
    // "..", a path that climbs above the root, and the empty name would each point at the data
    // folder itself or somewhere outside it.
    for (const char* name : {"..", "a/../../x", ""}) {
        BinaryFileJobStore store(root_.string(), "p");
        store.Open(name);
        EXPECT_TRUE(store.JobsFolder().empty()) << name;
        auto family = Upload();
        // The store has no Jobs folder, so this save must write nothing.
        store.SaveFamily(*family);  // fails quietly into the log
    }
    // An empty folder joined with the file name would give "/7.jsf" at the top of the filesystem,
    // so the test checks that no such file was written.
    EXPECT_FALSE(fs::exists("/7.jsf")) << "no folder means no file, not a file at the top";
}

}  // namespace
}  // namespace harbolinth
