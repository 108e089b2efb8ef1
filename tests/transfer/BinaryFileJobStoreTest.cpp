#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "transfer/BinaryFileJobStore.h"
#include "transfer/DirectoryJob.h"
#include "transfer/FileJob.h"
#include "transfer/JobFamily.h"

namespace harbolinth {
namespace {

namespace fs = std::filesystem;

class BinaryFileJobStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("harbolinth-jobs-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        store_.emplace(root_.string(), "Harbolinth job store passphrase #1");
        store_->Open("me@example.org");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path Jobs() const { return root_ / "me@example.org" / "Jobs"; }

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
    ASSERT_EQ(bytes.size(), 1364u);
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
    EXPECT_EQ(back.source, local()) << "an upload reads from the local store";
    EXPECT_EQ(back.destination, mailbox());

    family->totalBytes = 500;
    store_->SaveFamily(*family);
    loaded.clear();
    store_->Load(loaded, mailbox(), local());
    ASSERT_TRUE(loaded[7]->totalBytes.has_value());
    EXPECT_EQ(*loaded[7]->totalBytes, 500u);
}

TEST_F(BinaryFileJobStoreTest, JobsRoundTripInQueueOrder) {
    auto family = Upload();
    ContainerInfo source, parent;
    source.path = u"/home/报告/sub/";
    parent.path = u"/me@example.org/";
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
    upload.blocks = {{0, 1}, {1, 0}, {2, 0}};
    upload.destinationItem.path = u"/me@example.org/a.bin";
    upload.destinationItem.sequence = 2;
    store_->SaveFamily(*family);
    store_->SaveJob(upload);
    store_->SaveJob(folder);
    EXPECT_EQ(fs::file_size(Jobs() / "7.12.jsk"), 2417u + 4 * 3) << "an upload has no parts map";
    EXPECT_EQ(fs::file_size(Jobs() / "7.11.jsk"), 1610u);

    JobStore::FamilyMap loaded;
    store_->Load(loaded, mailbox(), local());
    ASSERT_EQ(loaded[7]->jobs.size(), 2u);
    const auto& first = static_cast<const DirectoryJob&>(*loaded[7]->jobs.front());
    ASSERT_EQ(first.Kind(), JobKind::Directory) << "folder jobs go to the front";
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

    upload.destinationItem.parts = {{0, 5}, {1, 8}};  // a download carries its mail numbers
    store_->SaveJob(upload);
    loaded.clear();
    store_->Load(loaded, mailbox(), local());
    EXPECT_EQ(static_cast<const FileJob&>(*loaded[7]->jobs.back()).destinationItem.parts, upload.destinationItem.parts);
}

TEST_F(BinaryFileJobStoreTest, DamagedFilesAreSkipped) {
    auto family = Upload();
    store_->SaveFamily(*family);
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
    wrongSize[0] = 0x55;
    std::vector<uint8_t> negativeParts = jobRecord;
    negativeParts[2409] = 9;  // more blocks than the record holds
    std::vector<uint8_t> negativeBlocks = jobRecord;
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
    EXPECT_EQ(loaded.size(), 1u) << "only 7.jsf is whole";
    ASSERT_EQ(loaded.count(7), 1u);
    EXPECT_TRUE(loaded[7]->jobs.empty());
}

TEST_F(BinaryFileJobStoreTest, RemovalsDeleteOnlyTheirOwnFiles) {
    auto family = Upload();
    ItemInfo file;
    file.path = u"/f";
    FileJob job(12, family.get(), file, ContainerInfo(), 100);
    store_->SaveFamily(*family);
    store_->SaveJob(job);
    store_->RemoveFamily(7);
    EXPECT_FALSE(fs::exists(Jobs() / "7.jsf"));
    EXPECT_TRUE(fs::exists(Jobs() / "7.12.jsk"));
    store_->RemoveJob(7, 12);
    EXPECT_FALSE(fs::exists(Jobs() / "7.12.jsk"));
}

TEST_F(BinaryFileJobStoreTest, AccountNamesThatLeaveTheDataFolderGetNoJobsFolder) {
    for (const char* name : {"..", "a/../../x", ""}) {
        BinaryFileJobStore store(root_.string(), "p");
        store.Open(name);
        EXPECT_TRUE(store.JobsFolder().empty()) << name;
        auto family = Upload();
        store.SaveFamily(*family);  // fails quietly into the log
    }
    EXPECT_FALSE(fs::exists("/7.jsf")) << "no folder means no file, not a file at the top";
}

}  // namespace
}  // namespace harbolinth
