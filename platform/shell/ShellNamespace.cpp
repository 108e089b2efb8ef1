/*
 * Builds the shell's top folders and lists its drives. FromEnvironment finds home and passes it,
 * with the user-dirs loaded for it, to ForHome, which takes the first existing candidate for
 * desktop and documents. Drives reads the mount table file on each call, keeps what MountTable
 * calls user-visible, drops repeats and non-folders, and moves "/" to the front.
 */
#include "platform/shell/ShellNamespace.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/shell/FileOperations.h"
#include "platform/shell/MountTable.h"

namespace harbolinth::platform {
namespace {

std::string HomeFromEnvironment() {
    const char* home = std::getenv("HOME");
    // An empty or relative HOME falls through to the password database, and then to "/".
    if (home && home[0] == '/') return home;
    passwd entry{};
    passwd* found = nullptr;
    // When the entry does not fit this buffer, getpwuid_r returns an error and "/" is used.
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return "/";
}

// Trailing slashes go but "/" is kept: "/media/usb/" gives "usb", and "/" gives "/".
std::string LastName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Tried in the order given; empty when IsDirectory accepts none of them.
std::string FirstFolder(std::initializer_list<std::string> candidates) {
    for (const auto& candidate : candidates) {
        if (IsDirectory(candidate)) return candidate;
    }
    return {};
}

}  // namespace

ShellNamespace ShellNamespace::FromEnvironment() {
    const std::string home = HomeFromEnvironment();
    return ForHome(home, XdgUserDirs::Load(home));
}

ShellNamespace ShellNamespace::ForHome(const std::string& home, const XdgUserDirs& userDirs) {
    ShellNamespace shell;
    shell.home = home;
    shell.desktop = FirstFolder({userDirs.Find("DESKTOP"), home + "/Desktop"});
    // The desktop never stays empty: home stands in for it.
    if (shell.desktop.empty()) shell.desktop = home;
    shell.documents = FirstFolder({userDirs.Find("DOCUMENTS"), home + "/Documents"});
    // xdg-user-dirs points a folder the user does not want at home itself; home is
    // shown already.
    if (shell.documents == home) shell.documents.clear();
    return shell;
}

std::string ShellNamespace::DocumentsName() const {
    return LastName(documents);
}

std::vector<ShellDrive> ShellNamespace::Drives() const {
    std::string table;
    if (ReadWholeFile(mountInfoPath, table) != 0) return {};
    std::vector<ShellDrive> drives;
    for (const MountEntry& entry : MountTable::Parse(table)) {
        if (!MountTable::IsUserVisible(entry)) continue;
        // A mount point listed twice (one file system mounted over another) keeps only its first
        // entry.
        const bool known = std::any_of(drives.begin(), drives.end(), [&](const ShellDrive& d) {
            return d.path == entry.mountPoint;
        });
        if (known || !IsDirectory(entry.mountPoint)) continue;
        ShellDrive drive;
        drive.path = entry.mountPoint;
        drive.displayName =
            entry.mountPoint == "/" ? std::string(kRootFileSystemName) : LastName(entry.mountPoint);
        drives.push_back(std::move(drive));
    }
    // stable_partition moves "/" ahead while the other drives keep their mount order.
    std::stable_partition(drives.begin(), drives.end(),
                          [](const ShellDrive& d) { return d.path == "/"; });
    return drives;
}

}  // namespace harbolinth::platform
