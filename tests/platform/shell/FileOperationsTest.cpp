/*
 * Exercises the free file functions and ReadOnlyFile on a scratch folder, comparing each return
 * value directly with 0 or an errno value. RemoveTree must delete links without following them,
 * RenameNoReplace must refuse an existing target, MakeDirectory accepts a folder that is already
 * there, and ReadOnlyFile reads at offsets and refuses anything that is not a regular file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "platform/shell/FileOperations.h"
#include "platform/shell/ReadOnlyFile.h"
#include "tests/platform/shell/ScratchFolder.h"

namespace harbolinth::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileOperationsTest, RemoveTreeRemovesLinksButNotWhatTheyPointAt) {
    ScratchFolder scratch;
    const std::string outside = scratch.Write("outside/keep.txt", "precious");
    scratch.Write("tree/a/b/c.txt", "x");
    scratch.Write("tree/.hidden", "x");
    // Both a folder link and a file link inside the tree point at outside, so following either one
    // during removal would delete keep.txt.
    fs::create_directory_symlink(scratch / "outside", scratch / "tree/a/link-to-outside");
    fs::create_symlink(outside, scratch / "tree/file-link");

    EXPECT_EQ(RemoveTree(scratch / "tree"), 0);
    // symlink_status is used instead of status, so even a leftover link named tree would count as
    // still existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "tree")));
    EXPECT_EQ(ReadFile(outside), "precious");
    // A second removal finds nothing and reports ENOENT instead of 0.
    EXPECT_EQ(RemoveTree(scratch / "tree"), ENOENT);
}

TEST(FileOperationsTest, RemoveTreeOfALinkRemovesOnlyTheLink) {
    ScratchFolder scratch;
    const std::string kept = scratch.Write("real/kept.txt", "k");
    fs::create_directory_symlink(scratch / "real", scratch / "link");
    // Removing the link must not descend into the folder it points at.
    EXPECT_EQ(RemoveTree(scratch / "link"), 0);
    EXPECT_EQ(ReadFile(kept), "k");
}

TEST(FileOperationsTest, RenameNeverReplaces) {
    ScratchFolder scratch;
    const std::string from = scratch.Write("a.txt", "a");
    const std::string to = scratch.Write("b.txt", "b");
    // The refused rename must leave both files with their old contents.
    EXPECT_EQ(RenameNoReplace(from, to), EEXIST);
    EXPECT_EQ(ReadFile(from), "a");
    EXPECT_EQ(ReadFile(to), "b");
    EXPECT_EQ(RenameNoReplace(from, scratch / "c.txt"), 0);
    EXPECT_EQ(ReadFile(scratch / "c.txt"), "a");
}

TEST(FileOperationsTest, MakeDirectoryAcceptsAFolderButNotAFile) {
    ScratchFolder scratch;
    EXPECT_EQ(MakeDirectory(scratch / "new"), 0);
    // A second call on the folder that now exists still returns 0.
    EXPECT_EQ(MakeDirectory(scratch / "new"), 0);
    EXPECT_EQ(MakeDirectory(scratch.Write("file")), EEXIST);
    // Parents are not created: the missing intermediate folder gives ENOENT.
    EXPECT_EQ(MakeDirectory(scratch / "missing/new"), ENOENT);
}

TEST(ReadOnlyFileTest, ReadsRangesAndStopsShortAtTheEnd) {
    ScratchFolder scratch;
    ReadOnlyFile file;
    ASSERT_EQ(file.Open(scratch.Write("f", "0123456789")), 0);
    EXPECT_EQ(file.Size(), 10u);
    unsigned char buffer[8];
    size_t got = 0;
    ASSERT_EQ(file.ReadAt(3, buffer, 4, got), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "3456");
    // Eight bytes asked for at offset 8 of a 10-byte file return 0 with got set to 2, a short read
    // rather than an error.
    ASSERT_EQ(file.ReadAt(8, buffer, 8, got), 0);
    EXPECT_EQ(got, 2u);
    // At this offset, offset plus 8 would wrap past the top of the 64-bit range; the call must
    // fail with EINVAL instead of reading.
    EXPECT_EQ(file.ReadAt(~0ULL - 1, buffer, 8, got), EINVAL);
}

TEST(ReadOnlyFileTest, RefusesWhatIsNoRegularFileWithoutBlocking) {
    ScratchFolder scratch;
    const std::string pipe = scratch / "pipe";
    // A FIFO: a plain blocking open for reading waits until some process opens the write end, so a
    // blocking Open would hang this test.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ReadOnlyFile file;
    EXPECT_EQ(file.Open(pipe), EINVAL) << "opening a pipe must not wait for a writer";
    // A folder is refused with EISDIR, a missing path with ENOENT.
    EXPECT_EQ(file.Open(scratch.Path()), EISDIR);
    EXPECT_EQ(file.Open(scratch / "missing"), ENOENT);
}

}  // namespace
}  // namespace harbolinth::platform
