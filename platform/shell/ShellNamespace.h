#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/XdgUserDirs.h"

namespace harbolinth::platform {

// The parsing name of the computer node; it is no file-system path.
inline constexpr std::string_view kComputerParseName = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";

// One mounted file system as the computer node shows it.
struct ShellDrive {
    std::string displayName;  // "文件系统" for "/", else the mount point's last name
    std::string path;         // the mount point
};

// The top of the local namespace, in place of the desktop the Windows shell shows: the
// desktop folder as the root, and beside the desktop's own entries a computer node whose
// children are the mounted file systems, the home folder and the documents folder.
// Paths are byte strings as the file system has them.
struct ShellNamespace {
    static constexpr std::string_view kComputerName = "计算机";
    static constexpr std::string_view kHomeName = "主文件夹";
    static constexpr std::string_view kRootFileSystemName = "文件系统";

    std::string desktop;  // XDG desktop folder, else ~/Desktop, else home
    std::string home;
    std::string documents;  // XDG documents folder, else ~/Documents; empty when none
    std::string mountInfoPath = "/proc/self/mountinfo";

    // From $HOME (or the password database) and the user's user-dirs.dirs.
    static ShellNamespace FromEnvironment();
    // The same rules for a given home and user-dirs; folders that do not exist are passed over.
    static ShellNamespace ForHome(const std::string& home, const XdgUserDirs& userDirs);

    // The documents folder's display name: its last name.
    std::string DocumentsName() const;

    // The mounted file systems a user browses, read from the mount table now: "/" first,
    // then the others in mount order, each mount point once and only when it is a folder.
    std::vector<ShellDrive> Drives() const;
};

}  // namespace harbolinth::platform
