/*
 * Wraps readdir so that callers learn each entry's type without a stat wherever the directory
 * records it. Open opens the path with O_DIRECTORY and hands the descriptor to a DIR. Next skips
 * "." and "..", maps d_type, and falls back to fstatat only for DT_UNKNOWN. Stat looks names up
 * relative to the same open directory.
 */
#include "platform/shell/DirectoryReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace harbolinth::platform {
namespace {

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

EntryType TypeFromMode(mode_t mode) {
    if (S_ISDIR(mode)) return EntryType::Directory;
    if (S_ISLNK(mode)) return EntryType::Link;
    return EntryType::File;
}

}  // namespace

DirectoryReader::~DirectoryReader() {
    if (dir_) ::closedir(dir_);
}

int DirectoryReader::Open(const std::string& path) {
    // Opening again drops the previous directory and clears its error.
    if (dir_) {
        ::closedir(dir_);
        dir_ = nullptr;
    }
    error_ = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    // On success the DIR owns fd and closedir closes it. On failure the descriptor must be closed
    // here.
    dir_ = ::fdopendir(fd);
    if (!dir_) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    return 0;
}

bool DirectoryReader::Next(std::string_view& name, EntryType& type) {
    if (!dir_) return false;
    for (;;) {
        // readdir returns null both at the end and on an error. Clearing errno first tells the two
        // apart, leaving error_ at 0 at the end.
        errno = 0;
        const dirent* entry = ::readdir(dir_);
        if (!entry) {
            error_ = errno;
            return false;
        }
        if (IsDotOrDotDot(entry->d_name)) continue;
        switch (entry->d_type) {
            case DT_DIR: type = EntryType::Directory; break;
            case DT_LNK: type = EntryType::Link; break;
            case DT_UNKNOWN: {
                struct stat st {};
                // The lookup does not follow links, so a link is reported as Link even when it
                // points at a directory.
                if (::fstatat(::dirfd(dir_), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    continue;  // gone since the directory was read
                }
                type = TypeFromMode(st.st_mode);
                break;
            }
            default: type = EntryType::File; break;
        }
        name = entry->d_name;
        return true;
    }
}

int DirectoryReader::Stat(const char* name, FileStatus& status) const {
    if (!dir_) return EBADF;
    struct stat st {};
    if (::fstatat(::dirfd(dir_), name, &st, 0) != 0) return errno;
    status.regular = S_ISREG(st.st_mode);
    status.directory = S_ISDIR(st.st_mode);
    status.size = static_cast<uint64_t>(st.st_size);
    status.modifiedSeconds = st.st_mtim.tv_sec;
    status.modifiedNanoseconds = st.st_mtim.tv_nsec;
    return 0;
}

}  // namespace harbolinth::platform
