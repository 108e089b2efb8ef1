/*
 * Path operations over POSIX calls, each returning 0 or an errno. RemoveTree hands its work to
 * RemoveTreeAt, which walks the tree depth first through open directory descriptors.
 * RenameNoReplace falls back from renameat2 to link-then-unlink, or to check-then-rename, where
 * the no-replace flag is refused.
 */
#include "platform/shell/FileOperations.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace harbolinth::platform {
namespace {

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

int UnlinkAt(int dirFd, const char* name, int flags) {
    return ::unlinkat(dirFd, name, flags) == 0 ? 0 : errno;
}

// Works below an open directory descriptor, so that a directory swapped for a link
// while the delete runs cannot redirect it.
int RemoveTreeAt(int parentFd, const char* name) {
    // O_NOFOLLOW makes a link fail with ELOOP, and O_DIRECTORY makes any other non-directory fail
    // with ENOTDIR. Either way the entry itself is unlinked, never what a link points at.
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOTDIR || errno == ELOOP) return UnlinkAt(parentFd, name, 0);
        return errno;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    int firstError = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0 && firstError == 0) firstError = errno;
            break;
        }
        if (IsDotOrDotDot(entry->d_name)) continue;
        // DT_UNKNOWN takes the recursive path too. Its openat then decides between descending into
        // the entry and unlinking it.
        const bool maybeDirectory = entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
        int error = maybeDirectory ? RemoveTreeAt(::dirfd(dir), entry->d_name)
                                   : UnlinkAt(::dirfd(dir), entry->d_name, 0);
        if (error == ENOENT) error = 0;  // someone else removed it meanwhile
        // Only the first error is kept, and the walk goes on, so as much as possible is removed.
        if (error != 0 && firstError == 0) firstError = error;
    }
    ::closedir(dir);
    // The directory itself goes last. If an entry could not be removed this fails too, but the
    // earlier error is the one reported.
    const int error = UnlinkAt(parentFd, name, AT_REMOVEDIR);
    return firstError != 0 ? firstError : error;
}

}  // namespace

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    // "a/" and "b" give "a/b", and "a" and "b" give the same. An empty folder gives "/b".
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}

int StatPath(const std::string& path, FileStatus& status) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    status.regular = S_ISREG(st.st_mode);
    status.directory = S_ISDIR(st.st_mode);
    status.size = static_cast<uint64_t>(st.st_size);
    status.modifiedSeconds = st.st_mtim.tv_sec;
    status.modifiedNanoseconds = st.st_mtim.tv_nsec;
    return 0;
}

bool IsDirectory(const std::string& path) {
    FileStatus status;
    return !path.empty() && StatPath(path, status) == 0 && status.directory;
}

int MakeDirectory(const std::string& path) {
    // The 0777 mode is narrowed by the process umask.
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    const int error = errno;
    // IsDirectory follows links, so an existing link to a directory also counts as success.
    if (error == EEXIST && IsDirectory(path)) return 0;
    return error;
}

int RemoveTree(const std::string& path) {
    struct stat st {};
    // lstat first gives ENOENT for a missing path without following a final link. A link then
    // fails the O_NOFOLLOW open and is unlinked.
    if (::lstat(path.c_str(), &st) != 0) return errno;
    return RemoveTreeAt(AT_FDCWD, path.c_str());
}

int RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the no-replace flag. A file gets a second name, which never
    // replaces, and loses its first; where there are no hard links (or for a folder) the
    // target is checked first, accepting the small race.
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) {
        // The new name appears only if nothing holds it yet, so no target is replaced. If the
        // unlink fails, the file keeps both names.
        if (::link(from.c_str(), to.c_str()) == 0) return ::unlink(from.c_str()) == 0 ? 0 : errno;
        if (errno == EEXIST) return EEXIST;
    }
    // Also reached when link fails for a reason other than EEXIST.
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int ReadWholeFile(const std::string& path, std::string& contents) {
    contents.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char buffer[8192];
    int error = 0;
    for (;;) {
        // EINTR retries the read. On any other error, contents keeps what was read before it.
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            contents.append(buffer, static_cast<size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            error = errno;
            break;
        }
    }
    ::close(fd);
    return error;
}

}  // namespace harbolinth::platform
