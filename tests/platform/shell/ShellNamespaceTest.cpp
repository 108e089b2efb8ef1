/*
 * Tests ShellNamespace. ForHome chooses the desktop and documents folders from parsed user-dirs
 * text and from the folders that exist below a scratch home. DocumentsName gives the last
 * component of the documents path, and Drives turns the mount table at mountInfoPath into a list
 * of browsable drives.
 */
#include <gtest/gtest.h>

#include "platform/shell/ShellNamespace.h"
#include "tests/platform/shell/ScratchFolder.h"

namespace harbolinth::platform {
namespace {

struct FolderCase {
    const char* label;
    std::vector<std::string> folders;  // made below home first
    const char* userDirs;
    const char* desktop;    // expected, relative to home ("" = home itself)
    const char* documents;  // expected, relative to home; nullptr = none
};

class ShellNamespaceFoldersTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ShellNamespaceFoldersTest, FallsBackLikeTheDesktop) {
    const FolderCase& c = GetParam();
    ScratchFolder home;
    // The folders are made before the namespace is built, because the fallbacks depend on which
    // folders exist.
    for (const auto& folder : c.folders) home.MakeFolder(folder);
    const ShellNamespace shell =
        ShellNamespace::ForHome(home.Path(), XdgUserDirs::Parse(c.userDirs, home.Path()));
    // An empty expected desktop stands for home itself, so it maps to home.Path() rather than home
    // plus a trailing slash.
    const std::string desktop = *c.desktop ? home / c.desktop : home.Path();
    EXPECT_EQ(shell.home, home.Path());
    EXPECT_EQ(shell.desktop, desktop);
    EXPECT_EQ(shell.documents, c.documents ? home / c.documents : std::string());
}

// Configured uses both set folders even though a Desktop folder also exists. In
// ConfiguredButMissing the set folders are absent, so the existing Desktop and Documents below
// home are used. With NothingAtAll, the desktop becomes home and there is no documents folder.
const FolderCase kFolderCases[] = {
    {"Configured",
     {"桌面", "文档", "Desktop"},
     "XDG_DESKTOP_DIR=\"$HOME/桌面\"\nXDG_DOCUMENTS_DIR=\"$HOME/文档\"",
     "桌面",
     "文档"},
    {"ConfiguredButMissing",
     {"Desktop", "Documents"},
     "XDG_DESKTOP_DIR=\"$HOME/gone\"\nXDG_DOCUMENTS_DIR=\"$HOME/gone2\"",
     "Desktop",
     "Documents"},
    {"NothingAtAll", {}, "", "", nullptr},
    // xdg-user-dirs points an unwanted folder at home itself; home is shown already.
    {"DocumentsAreHome", {"Desktop"}, "XDG_DOCUMENTS_DIR=\"$HOME/\"", "Desktop", nullptr},
};

// Each label becomes the test name suffix, so labels must stay valid gtest names made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Cases, ShellNamespaceFoldersTest, ::testing::ValuesIn(kFolderCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ShellNamespaceTest, DocumentsAreNamedByTheirFolder) {
    ShellNamespace shell;
    shell.documents = "/home/u/我的文档";
    EXPECT_EQ(shell.DocumentsName(), "我的文档");
}

TEST(ShellNamespaceTest, DrivesAreTheBrowsableMountsRootFirst) {
    ScratchFolder scratch;
    const std::string data = scratch.MakeFolder("mnt/data");
    const std::string spaced = scratch.MakeFolder("mnt/my disk");
    // A file bind-mounted over a file is no folder to browse, so Drives must leave it out.
    const std::string file = scratch.Write("hosts");  // a file bind-mounted over a file
    ShellNamespace shell;
    // Seven lines: /proc; data mounted twice, with id 43 stacked on id 40; the root; the escaped
    // "my disk" path; the file mount; and a mount point that does not exist on disk.
    shell.mountInfoPath = scratch.Write("mountinfo",
                                        "22 28 0:21 / /proc rw - proc proc rw\n"
                                        "40 28 8:1 / " +
                                            data +
                                            " rw - ext4 /dev/sdb1 rw\n"
                                            "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
                                            "41 28 8:2 / " +
                                            scratch.Path() +
                                            "/mnt/my\\040disk rw - vfat /dev/sdc1 rw\n"
                                            "42 28 254:0 /etc/hosts " +
                                            file +
                                            " rw - ext4 /dev/vda rw\n"
                                            "43 40 8:3 / " +
                                            data +
                                            " rw - ext4 /dev/sdd1 rw\n"
                                            "44 28 0:30 / " +
                                            scratch.Path() + "/mnt/gone rw - ext4 /dev/sde1 rw\n");
    // The test expects /proc, the file mount, the missing folder and the repeated data mount to be
    // dropped, and the root to come first although it is listed third.
    const auto drives = shell.Drives();
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[0].path, "/");
    // The root gets a fixed display name; the other drives are named by the last component of
    // their decoded mount point.
    EXPECT_EQ(drives[0].displayName, "文件系统");
    EXPECT_EQ(drives[1].path, data);
    EXPECT_EQ(drives[1].displayName, "data");
    EXPECT_EQ(drives[2].path, spaced);
    EXPECT_EQ(drives[2].displayName, "my disk");
}

TEST(ShellNamespaceTest, NoMountTableMeansNoDrives) {
    ShellNamespace shell;
    shell.mountInfoPath = "/nonexistent/mountinfo";
    // A mount table that cannot be read gives an empty list rather than an error.
    EXPECT_TRUE(shell.Drives().empty());
}

}  // namespace
}  // namespace harbolinth::platform
