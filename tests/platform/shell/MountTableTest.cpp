/*
 * Tests MountTable on text in the kernel's mountinfo layout. Parse keeps the mount point, which is
 * the fifth field, and the filesystem type, which is the first field after the lone "-" separator.
 * IsUserVisible then decides for one entry whether the mount is shown.
 */
#include <gtest/gtest.h>

#include "platform/shell/MountTable.h"

namespace harbolinth::platform {
namespace {

TEST(MountTableTest, ParsesMountPointsAndTypes) {
    const auto entries = MountTable::Parse(
        "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
        "28 1 254:0 / / rw,relatime shared:1 master:2 - ext4 /dev/vda rw\n"
        "50 28 8:17 / /media/u/My\\040Disk rw,nosuid shared:9 - vfat /dev/sdb1 rw\n"
        "garbage line\n"
        "51 28 8:18 / /mnt/no-type rw\n"
        "52 28 8:19 / /mnt/back\\134slash rw - ext4 /dev/sdc rw");
    // Six lines give four entries: "garbage line" has too few fields and the /mnt/no-type line has
    // no "-" separator, so both are dropped.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].mountPoint, "/proc");
    EXPECT_EQ(entries[0].fsType, "proc");
    EXPECT_EQ(entries[1].mountPoint, "/");
    EXPECT_EQ(entries[1].fsType, "ext4") << "optional fields before the separator are skipped";
    // The octal escape \040 in the mount point is decoded to a space.
    EXPECT_EQ(entries[2].mountPoint, "/media/u/My Disk");
    EXPECT_EQ(entries[2].fsType, "vfat");
    // \134 decodes to a single backslash, written here with C++ escaping.
    EXPECT_EQ(entries[3].mountPoint, "/mnt/back\\slash");
}

struct VisibilityCase {
    const char* mountPoint;
    const char* fsType;
    bool visible;
};

class MountVisibilityTest : public ::testing::TestWithParam<VisibilityCase> {};

TEST_P(MountVisibilityTest, LeavesOutPseudoAndPrivateMounts) {
    const VisibilityCase& c = GetParam();
    // The entry is built from just a mount point and a type; the streamed text names the failing
    // case.
    EXPECT_EQ(MountTable::IsUserVisible({c.mountPoint, c.fsType}), c.visible)
        << c.mountPoint << " " << c.fsType;
}

// /run/lock and /run/user are hidden while /run/media is shown; an overlay counts as a container's
// root but is hidden below Docker's storage folder; and /snapshots shows that the /snap check goes
// by path component, not by string prefix.
INSTANTIATE_TEST_SUITE_P(
    Cases, MountVisibilityTest,
    ::testing::Values(
        VisibilityCase{"/", "ext4", true},
        VisibilityCase{"/", "overlay", true},  // a container's own root
        VisibilityCase{"/home", "btrfs", true}, VisibilityCase{"/boot/efi", "vfat", true},
        VisibilityCase{"/run/media/u/USB", "exfat", true}, VisibilityCase{"/proc", "proc", false},
        VisibilityCase{"/sys/fs/cgroup", "cgroup2", false},
        VisibilityCase{"/dev/pts", "devpts", false}, VisibilityCase{"/tmp", "tmpfs", false},
        VisibilityCase{"/run/user/1000", "tmpfs", false},
        VisibilityCase{"/run/lock", "ext4", false},
        VisibilityCase{"/var/lib/docker/overlay2/abc/merged", "overlay", false},
        VisibilityCase{"/snap/core/17", "squashfs", false},
        VisibilityCase{"/snapshots", "ext4", true},  // not below /snap
        VisibilityCase{"relative", "ext4", false}));

}  // namespace
}  // namespace harbolinth::platform
