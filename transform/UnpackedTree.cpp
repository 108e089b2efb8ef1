/*
 * Walks a tree through folder descriptors with fstatat and openat, never following a link, and
 * calls a visitor for each entry before going into it. Secure uses the walk to refuse links and
 * special files and to strip risky mode bits; Size uses it to add up regular file sizes.
 */
#include "transform/UnpackedTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/process/UniqueFd.h"

namespace harbolinth {
namespace {

constexpr mode_t kDroppedBits = S_ISUID | S_ISGID | S_IWOTH;

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Calls visit(folder, name, status) for every entry below the folder open as fd, depth
// first, never through a link. Stops at the first non-zero answer and gives it, or an errno.
using Visitor = std::function<int(int folder, const char* name, const struct stat& status)>;

int Walk(int fd, const Visitor& visit) {
    // fdopendir takes ownership of the descriptor it is given, so a duplicate is handed over and
    // closedir leaves the caller's fd open.
    const int duplicate = ::dup(fd);
    if (duplicate < 0) return errno;
    DIR* dir = ::fdopendir(duplicate);
    if (!dir) {
        const int error = errno;
        ::close(duplicate);
        return error;
    }
    int result = 0;
    for (;;) {
        // readdir gives null both at the end and on error; clearing errno first tells them apart,
        // with 0 meaning the end.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            result = errno;
            break;
        }
        if (IsDotOrDotDot(entry->d_name)) continue;
        struct stat status {};
        if (::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            result = errno;
            break;
        }
        // The visitor sees a folder before it is entered, so Secure can refuse it or change its
        // mode before reading what is inside.
        if ((result = visit(fd, entry->d_name, status)) != 0) break;
        if (!S_ISDIR(status.st_mode)) continue;
        const platform::UniqueFd child(
            ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child.IsValid()) {
            result = errno;
            break;
        }
        if ((result = Walk(child.Get(), visit)) != 0) break;
    }
    ::closedir(dir);
    return result;
}

int WalkFrom(const std::string& root, const Visitor& visit) {
    const platform::UniqueFd fd(
        ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.IsValid()) return errno;
    return Walk(fd.Get(), visit);
}

// A Visitor's answer for an entry that must not be unpacked; no errno has this value.
constexpr int kUnsafeEntry = -1;

bool IsSafeKind(const struct stat& status) {
    if (S_ISDIR(status.st_mode)) return true;
    // A regular file with st_nlink above 1 has another name, so it is treated as a hard link.
    return S_ISREG(status.st_mode) && status.st_nlink == 1;
}

}  // namespace

HRESULT UnpackedTree::Secure(const std::string& root) {
    const int result = WalkFrom(root, [](int folder, const char* name, const struct stat& status) {
        if (!IsSafeKind(status)) return kUnsafeEntry;
        if ((status.st_mode & kDroppedBits) == 0) return 0;
        // For example, mode 04777 becomes 0775: setuid and world-write are cleared, and the 07777
        // mask drops the file-type bits.
        const mode_t mode = status.st_mode & 07777 & ~kDroppedBits;
        return ::fchmodat(folder, name, mode, 0) == 0 ? 0 : errno;
    });
    if (result == kUnsafeEntry) return E_UNSAFE_ARCHIVE;
    return HResultFromSystemError(result);
}

uint64_t UnpackedTree::Size(const std::string& root) {
    uint64_t total = 0;
    // The walk's result is ignored, so a failure gives the total of the entries visited before it.
    WalkFrom(root, [&total](int, const char*, const struct stat& status) {
        if (S_ISREG(status.st_mode)) total += static_cast<uint64_t>(status.st_size);
        return 0;
    });
    return total;
}

}  // namespace harbolinth
