#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace harbolinth::platform {

struct MountEntry {
    std::string mountPoint;
    std::string fsType;
};

// The mounted file systems as /proc/self/mountinfo lists them.
class MountTable {
public:
    // Every well-formed line, in the table's order (a parent before what is mounted on
    // it). Octal escapes in mount points ("\040" for a space) are decoded.
    static std::vector<MountEntry> Parse(std::string_view mountInfo);

    // False for what a user never browses as a drive: kernel and virtual file systems
    // (proc, sysfs, cgroup, devpts, tmpfs, ...) and anything mounted below /proc, /sys,
    // /dev, /run (except /run/media) or the private stores of container engines and snaps.
    static bool IsUserVisible(const MountEntry& entry);
};

}  // namespace harbolinth::platform
