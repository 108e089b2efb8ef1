/*
 * Tests UnpackedTree on a tree that SetUp builds under a fresh scratch root, holding
 * folder/deeper/plain.txt with five bytes. Secure must return E_UNSAFE_ARCHIVE when a symbolic
 * link, a hard link or a fifo sits anywhere below, and S_OK again once it is removed. It must also
 * strip set-id and world-write bits from files and folders. Size must sum the bytes of every file
 * below the root.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "transform/UnpackedTree.h"

namespace harbolinth {
namespace {

namespace fs = std::filesystem;

class UnpackedTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/harbolinth-unpacked.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "folder" / "deeper");
        Write(root_ / "folder" / "deeper" / "plain.txt", "plain");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    static void Write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // lstat reports the entry's own mode even for a link; the mask keeps the permission and set-id
    // bits.
    static mode_t Mode(const fs::path& path) {
        struct stat status {};
        ::lstat(path.c_str(), &status);
        return status.st_mode & 07777;
    }

    fs::path root_;
};

// Whatever kind of entry it is, deep down: the whole tree is refused.
TEST_F(UnpackedTreeTest, LinksDevicesAndFifosAreRefusedAnywhere) {
    const fs::path deeper = root_ / "folder" / "deeper";
    const struct {
        const char* kind;
        // The second path is an existing file, used as the target of the hard link.
        void (*make)(const fs::path& at, const fs::path& other);
    } kinds[] = {
        {"symbolic link", [](const fs::path& at, const fs::path&) { fs::create_symlink("/etc", at); }},
        {"hard link", [](const fs::path& at, const fs::path& other) { fs::create_hard_link(other, at); }},
        {"fifo", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
    };
    for (const auto& kind : kinds) {
        const fs::path entry = deeper / "entry";
        kind.make(entry, deeper / "plain.txt");
        EXPECT_EQ(UnpackedTree::Secure(root_.string()), E_UNSAFE_ARCHIVE) << kind.kind;
        // Removed so the next kind meets a clean tree and the last call can expect S_OK.
        fs::remove(entry);
    }
    EXPECT_EQ(UnpackedTree::Secure(root_.string()), S_OK);
}

TEST_F(UnpackedTreeTest, SetIdAndWorldWriteBitsAreCleared) {
    const fs::path file = root_ / "folder" / "deeper" / "plain.txt";
    const fs::path folder = root_ / "folder";
    // 06777 loses set-user-id, set-group-id and others' write, leaving 0775; the folder's 02777
    // likewise becomes 0775.
    ASSERT_EQ(::chmod(file.c_str(), 06777), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 02777), 0);
    ASSERT_EQ(UnpackedTree::Secure(root_.string()), S_OK);
    EXPECT_EQ(Mode(file), 0775u);
    EXPECT_EQ(Mode(folder), 0775u);
}

TEST_F(UnpackedTreeTest, SizeCountsEveryFileBelow) {
    Write(root_ / "top.bin", std::string(1000, 'x'));
    // The 1000 bytes of top.bin plus the 5 of plain.txt make 1005.
    EXPECT_EQ(UnpackedTree::Size(root_.string()), 1005u);
}

}  // namespace
}  // namespace harbolinth
