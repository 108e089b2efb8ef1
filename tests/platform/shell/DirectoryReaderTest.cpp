/*
 * Checks DirectoryReader against a scratch folder: Open returns 0 or an errno value, Next hands
 * out one entry name and type per call until it returns false, Error reports why listing stopped,
 * and Stat looks up a name relative to the opened folder.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "platform/shell/DirectoryReader.h"
#include "tests/platform/shell/ScratchFolder.h"

namespace harbolinth::platform {
namespace {

namespace fs = std::filesystem;

TEST(DirectoryReaderTest, TellsFoldersLinksAndFilesApart) {
    ScratchFolder scratch;
    scratch.MakeFolder("dir");
    scratch.Write("file.txt", "12345");
    scratch.Write(".hidden");
    fs::create_directory_symlink(scratch / "dir", scratch / "link-to-dir");
    // A link to a path that does not exist: Next must still list it, while Stat through it must
    // fail.
    fs::create_symlink(scratch / "nowhere", scratch / "dangling");

    DirectoryReader reader;
    ASSERT_EQ(reader.Open(scratch.Path()), 0);
    std::map<std::string, EntryType> seen;
    std::string_view name;
    EntryType type;
    while (reader.Next(name, type)) seen.emplace(name, type);
    EXPECT_EQ(reader.Error(), 0);
    const std::map<std::string, EntryType> expected = {{"dir", EntryType::Directory},
                                                       {"file.txt", EntryType::File},
                                                       {".hidden", EntryType::File},
                                                       {"link-to-dir", EntryType::Link},
                                                       {"dangling", EntryType::Link}};
    // The test expects "." and ".." never to be listed.
    EXPECT_EQ(seen, expected) << "no \".\" or \"..\", and a link to a folder stays a link";

    FileStatus status;
    ASSERT_EQ(reader.Stat("file.txt", status), 0);
    EXPECT_TRUE(status.regular);
    EXPECT_EQ(status.size, 5u);
    ASSERT_EQ(reader.Stat("link-to-dir", status), 0);
    EXPECT_TRUE(status.directory) << "Stat follows links";
    // Stat follows the dangling link to its missing target, so the result is ENOENT rather than 0.
    EXPECT_EQ(reader.Stat("dangling", status), ENOENT);
}

TEST(DirectoryReaderTest, ReportsWhyAFolderCannotBeOpened) {
    ScratchFolder scratch;
    DirectoryReader reader;
    EXPECT_EQ(reader.Open(scratch / "missing"), ENOENT);
    // Write creates an empty regular file and returns its path, so opening it as a folder fails
    // with ENOTDIR.
    EXPECT_EQ(reader.Open(scratch.Write("file")), ENOTDIR);
    std::string_view name;
    EntryType type;
    // After two failed opens, Next has no entry to return.
    EXPECT_FALSE(reader.Next(name, type));
}

}  // namespace
}  // namespace harbolinth::platform
