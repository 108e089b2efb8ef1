/*
 * Tests that AtomicFile::Replace swaps a file's content in one step. Each test gets a fresh
 * folder. The interrupted cases run the replace in a forked child whose file-size limit stops it
 * at a chosen byte, and the parent then reads what is left. Results are checked by content, by the
 * number of entries in the folder and by the file's permission bits.
 */
#include "platform/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/platform/InterruptedSave.h"

namespace harbolinth::platform {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public testing::Test {
protected:
    void SetUp() override {
        // The folder name joins the process id and the test name, so concurrent test processes and
        // each test get their own. remove_all first clears anything an aborted earlier run left.
        dir_ = fs::temp_directory_path() /
               ("harbolinth-atomic-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "file").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    size_t FilesInFolder() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
    }

    fs::path dir_;
    std::string path_;
};

// Killed after any number of bytes, the save leaves the old file or the new one.
TEST_F(AtomicFileTest, ASaveKilledAtAnyByteLeavesTheOldOrTheNewFile) {
    const std::string before(1000, 'o');
    const std::string after = std::string(3000, 'n') + "end";
    // The cuts fall at the first byte, inside the old size (999 of 1000), beyond it, one byte
    // short of the new 3003 bytes, and at exactly 3003. Only the last one lets the child finish.
    for (const size_t cut : {size_t{0}, size_t{1}, size_t{999}, size_t{1500}, after.size() - 1,
                             after.size()}) {
        // Runs in the parent with no limit, so every cut starts from the 1000-byte old file.
        ASSERT_EQ(AtomicFile::Replace(path_, before), 0);
        const bool finished = test::SaveCutAt(cut, [&] { AtomicFile::Replace(path_, after); });
        const std::string left = Read(path_);
        EXPECT_TRUE(left == before || left == after) << "cut at " << cut << ": " << left.size();
        EXPECT_EQ(finished, cut >= after.size()) << cut;
        if (finished) {
            EXPECT_EQ(left, after) << cut;
        }
    }
}

// A write that fails (disk full) keeps the old file and leaves no temporary file behind.
TEST_F(AtomicFileTest, AFailedWriteKeepsTheOldFileAndCleansUp) {
    ASSERT_EQ(AtomicFile::Replace(path_, "old"), 0);
    const std::string path = path_;
    // keepRunning makes the 10-byte limit fail the 100-byte write with EFBIG instead of killing
    // the child. The replace runs inside check, whose result becomes the child's exit status.
    const bool failedCleanly = test::SaveCutAt(
        10, [] {}, true, [&] {
            return AtomicFile::Replace(path, std::string(100, 'x')) == EFBIG;
        });
    EXPECT_TRUE(failedCleanly);
    EXPECT_EQ(Read(path_), "old");
    EXPECT_EQ(FilesInFolder(), 1u);
    EXPECT_EQ(AtomicFile::Replace((dir_ / "missing" / "file").string(), "x"), ENOENT);
}

TEST_F(AtomicFileTest, BeforeRenameSeesTheOldFileAndTheNewOneIsPrivate) {
    ASSERT_EQ(AtomicFile::Replace(path_, "old"), 0);
    std::string seen;
    // The third argument runs just before the rename. Seeing "old" there shows that the new
    // content was not yet visible at the path.
    ASSERT_EQ(AtomicFile::Replace(path_, "new", [&] { seen = Read(path_); }), 0);
    EXPECT_EQ(seen, "old");
    EXPECT_EQ(Read(path_), "new");
    struct stat status {};
    ASSERT_EQ(::stat(path_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(FilesInFolder(), 1u);
}

}  // namespace
}  // namespace harbolinth::platform
